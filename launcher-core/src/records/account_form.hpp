// The account file's content before it is sealed (the sealing is the account store's).
//
// Read from the whole unsealed bytes (one JSON document, whitespace around it allowed) and strict:
// a key that names no field fails the read. Texts are held exactly as read.
#pragma once

#include "error.hpp"
#include "json/record.hpp"
#include "json/secret_codec.hpp"
#include "secret.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace launcher_core {

// The account file's content before sealing: the device's identifier and, when signed in, the
// session. Written compactly; `display_name` is left out when there is none. The two hex texts
// are secrets and live in zeroing strings; so does the written text.
struct StoredForm {
    SecretString device_id;  // 32 bytes as 64 hex characters
    std::optional<std::string> account;
    std::optional<std::string> display_name;
    std::optional<SecretString> device_token;  // 32 bytes as 64 hex characters
    std::optional<std::int64_t> expires_at;   // as the website gave it, kept unchanged

    bool operator==(const StoredForm&) const = default;

    static constexpr auto json_record() {
        // `display_name` is never written as null, so the array form also lets it be missing
        // and goes on to the next element.
        return json::strict_record("StoredForm",
                                   json::required("device_id", &StoredForm::device_id),
                                   json::optional("account", &StoredForm::account),
                                   json::optional_defaulted("display_name", &StoredForm::display_name)
                                       .omitted_when_none(),
                                   json::optional("device_token", &StoredForm::device_token),
                                   json::optional("expires_at", &StoredForm::expires_at));
    }

    // The unsealed bytes of the account file; CoreError::Json with the reader's message on failure.
    static Result<StoredForm> from_json(std::string_view text);
    // Written into one buffer sized up front, which is wiped once the text is copied out.
    Result<SecretString> to_compact_json() const;
};

}  // namespace launcher_core
