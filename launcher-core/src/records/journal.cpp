/*
 * Each journal record's reading and writing is forwarded to the generic JSON layer, which walks
 * the record's json_record list. The strict records' refusal of unknown keys happens there.
 */
#include "records/journal.hpp"

#include <cstddef>
#include <string>

namespace launcher_core {

Result<TransactionJournal> TransactionJournal::from_json(std::string_view text) {
    return json::from_json<TransactionJournal>(text);
}

Result<std::string> TransactionJournal::to_pretty_json() const { return json::to_pretty_json(*this); }

// Reads one operation alone: `stage_rel_path` may be absent, and the three other keys must be
// present.
Result<ApplyOp> ApplyOp::from_json(std::string_view text) { return json::from_json<ApplyOp>(text); }

Result<std::string> ApplyOp::to_pretty_json() const { return json::to_pretty_json(*this); }

Result<SelfUpdateReadyMarker> SelfUpdateReadyMarker::from_json(std::string_view text) {
    return json::from_json<SelfUpdateReadyMarker>(text);
}

Result<std::string> SelfUpdateReadyMarker::to_pretty_json() const { return json::to_pretty_json(*this); }

}  // namespace launcher_core
