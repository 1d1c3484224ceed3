// The public root certificate authorities the launcher trusts, as one PEM text compiled into the
// program (with the build's extra test authority appended in test and demo builds).
#pragma once

#include <string_view>

namespace launcher_core::http {

extern const std::string_view kEmbeddedCaBundle;

}  // namespace launcher_core::http
