// Included first into the Qt layer's tests built for Windows: <windows.h> defines `near` and
// `far` as empty macros (from 16-bit Windows), which would swallow the tests' own names.
#pragma once

#include <winsock2.h>  // before <windows.h>, as asio needs
#include <windows.h>

#undef near
#undef far
