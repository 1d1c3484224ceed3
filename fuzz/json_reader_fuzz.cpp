// Arbitrary bytes into the JSON reader: as a parsed value and as each kind of record, from text and
// from the parsed value. Nothing may crash, hang or trip a sanitizer, and whatever reads must
// survive being written and read again:
//   - a parsed value, written compact or pretty, reads back equal, and its canonical text is stable;
//   - a record read from text, written pretty and compact, reads back equal;
//   - a record that reads from text also reads, equal, from the parsed value of the same text;
//   - the canonical text made straight from the text, into a new string and over the text
//     itself, is the canonical text of the parsed value, and fails with the same error.
#include "json/canonical.hpp"
#include "json/canonical_reference.hpp"
#include "json/record.hpp"
#include "records/account_form.hpp"
#include "records/file_entry.hpp"
#include "records/installed_state.hpp"
#include "records/journal.hpp"
#include "records/release_manifest.hpp"
#include "records/signed_metadata.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace {

using namespace launcher_core;

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "json_reader_fuzz: %s\n", what);
        std::abort();
    }
}

void check_value(const std::optional<json::Value>& value) {
    if (!value) return;
    const auto compact = json::from_json<json::Value>(json::to_compact_json(*value));
    require(compact.has_value() && *compact == *value, "value: compact text does not read back equal");
    const auto pretty = json::from_json<json::Value>(json::to_pretty_json(*value));
    require(pretty.has_value() && *pretty == *value, "value: pretty text does not read back equal");
    const std::string canonical = json::canonical_json(*value);
    const auto reread = json::from_json<json::Value>(canonical);
    require(reread.has_value() && json::canonical_json(*reread) == canonical, "value: canonical text is not stable");
}

void check_canonical_from_text(std::string_view text, const std::optional<json::Value>& value) {
    const auto from_text = json::canonical_json_of_text(text);
    if (!value) {
        require(!from_text.has_value() &&
                    core_error_to_string(from_text.error()) ==
                        core_error_to_string(json::from_json<json::Value>(text).error()),
                "canonical: text that is not JSON fails otherwise than the value reader");
        return;
    }
    const std::string canonical = json::canonical_json(*value);
    require(from_text.has_value() && *from_text == canonical, "canonical: from text differs from the value's");
    std::string buffer(text);
    std::string spill;
    const auto in_place = json::canonicalize_in_place(std::span(buffer.data(), buffer.size()), spill);
    require(in_place.has_value() && *in_place == canonical, "canonical: in place differs from the value's");
}

template <class T>
void check_record(std::string_view text, const std::optional<json::Value>& value) {
    const auto record = json::from_json<T>(text);
    if (value) {
        const auto from_value = json::from_value<T>(*value);
        if (record) require(from_value.has_value() && *from_value == *record, "record: text and value readers differ");
    }
    if (!record) return;
    const auto pretty = json::from_json<T>(json::to_pretty_json(*record));
    require(pretty.has_value() && *pretty == *record, "record: pretty text does not read back equal");
    const auto compact = json::from_json<T>(json::to_compact_json(*record));
    require(compact.has_value() && *compact == *record, "record: compact text does not read back equal");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<json::Value> value;
    if (auto parsed = json::from_json<json::Value>(text)) value = std::move(*parsed);
    check_value(value);
    check_canonical_from_text(text, value);

    check_record<ActiveState>(text, value);
    check_record<VerifiedFileRecord>(text, value);
    check_record<TransactionJournal>(text, value);
    check_record<ApplyOp>(text, value);
    check_record<SelfUpdateReadyMarker>(text, value);
    check_record<StoredForm>(text, value);
    check_record<FileEntry>(text, value);
    check_record<ReleaseManifest>(text, value);
    check_record<TrustState>(text, value);
    check_record<SignedEnvelope>(text, value);
    check_record<RootMetadata>(text, value);
    check_record<TimestampMetadata>(text, value);
    check_record<SnapshotMetadata>(text, value);
    return 0;
}
