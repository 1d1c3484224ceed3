// `json::Codec<SecretString>`: secret text held in a field of a record (a token in its hex form,
// a ticket key). Read and written like any string; a record names the member's type and needs no
// codec in its declaration.
//
// Reading copies the text straight into the zeroing string. The reader's own copy, which exists
// only for a string that holds an escape, is wiped right after (and on a failed read as well).
// Reading from a parsed `json::Value` copies out of the value's tree, which is the caller's to
// protect.
#pragma once

#include "json/codec.hpp"
#include "secret.hpp"

#include <string_view>

namespace launcher_core::json {

template <>
struct Codec<SecretString> {
    template <class Source>
    static bool read(Source& in, SecretString& out) {
        std::string_view text;
        const bool ok = in.read_string_view(text);
        if (ok) out.assign(text);
        if constexpr (Source::kFromBytes) in.wipe_scratch();
        return ok;
    }
    static void write(Writer& out, const SecretString& value) { out.string(value.view()); }
};

}  // namespace launcher_core::json
