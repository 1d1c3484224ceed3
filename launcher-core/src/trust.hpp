// The trust module's toolbox: everything that decides whether signed update metadata may be
// believed. Each operation works only on its arguments (no file, network or clock access; the
// caller passes the current time), keeps no state and stops at the first failure.
//
//   trust/canonical.hpp        the canonical bytes that signatures are made over
//   trust/ed25519.hpp          public keys and strict ed25519 verification
//   trust/signatures.hpp       threshold verification of a role document
//   trust/root.hpp             root verification, root format rules, key rotation and floors
//   trust/checks.hpp           expiry and issue time with clock skew, size and hash of a reference
//   trust/hex.hpp              hex decoding and the lowercase hex rule
//   trust/manifest_checks.hpp  consistency of a release manifest and its file entries
#pragma once

#include "trust/canonical.hpp"
#include "trust/checks.hpp"
#include "trust/ed25519.hpp"
#include "trust/hex.hpp"
#include "trust/manifest_checks.hpp"
#include "trust/root.hpp"
#include "trust/signatures.hpp"
