#include "records/account_form.hpp"

#include "json/writer.hpp"

#include <cstddef>
#include <string>

namespace launcher_core {

Result<StoredForm> StoredForm::from_json(std::string_view text) { return json::from_json<StoredForm>(text); }

Result<SecretString> StoredForm::to_compact_json() const {
    // Every byte of a text may take six when escaped; the rest is keys, punctuation and a number.
    constexpr std::size_t kFixedPart = 128;
    constexpr std::size_t kWorstEscape = 6;
    std::size_t texts = device_id.size();
    if (account) texts += account->size();
    if (display_name) texts += display_name->size();
    if (device_token) texts += device_token->size();

    json::Writer out(json::Writer::Style::compact);
    out.reserve(kFixedPart + kWorstEscape * texts);
    json::Codec<StoredForm>::write(out, *this);
    std::string text = out.take();
    SecretString result(text);
    wipe_string(text);
    return result;
}

}  // namespace launcher_core
