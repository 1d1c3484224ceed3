/*
 * Each reader and writer here hands its record to the generic JSON layer. That layer follows the
 * record's json_record field list, so editing that list changes the file format these functions
 * accept and produce.
 */
#include "records/installed_state.hpp"

namespace launcher_core {

Result<ActiveState> ActiveState::from_json(std::string_view text) { return json::from_json<ActiveState>(text); }

Result<std::string> ActiveState::to_pretty_json() const { return json::to_pretty_json(*this); }

// Reads one entry as a standalone document. All five keys are required, so a missing one fails the
// read.
Result<VerifiedFileEntry> VerifiedFileEntry::from_json(std::string_view text) {
    return json::from_json<VerifiedFileEntry>(text);
}

Result<std::string> VerifiedFileEntry::to_pretty_json() const { return json::to_pretty_json(*this); }

Result<VerifiedFileRecord> VerifiedFileRecord::from_json(std::string_view text) {
    return json::from_json<VerifiedFileRecord>(text);
}

Result<std::string> VerifiedFileRecord::to_pretty_json() const { return json::to_pretty_json(*this); }

}  // namespace launcher_core
