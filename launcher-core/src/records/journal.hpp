// Records that carry work from one moment, or one process, to another: the apply journal and its
// file operations (`transaction.json`) and the sign of life of a freshly installed launcher
// (`self_update_ready.json`).
//
// Each is read from the whole bytes of its file (one JSON document, whitespace around it allowed).
// The journal and its operations are strict: a key that names no field fails the read, so a file
// written by something else is never half understood. Both records are written as pretty JSON. Texts are held exactly as read.
// The writers cannot fail for any value these records hold; they return a Result like every other
// state-file writer.
#pragma once

#include "error.hpp"
#include "json/record.hpp"
#include "records/installed_state.hpp"
#include "records/signed_metadata.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher_core {

// One file operation of an apply transaction.
struct ApplyOp {
    std::string rel_path;  // the target, relative to the install root
    // For a write, the new file relative to the transaction's folder of assembled files; none for
    // a deletion.
    std::optional<std::string> stage_rel_path;
    // The target existed before, so its old content sits in the transaction's backup folder.
    bool had_original = false;
    bool is_delete = false;

    bool operator==(const ApplyOp&) const = default;

    static constexpr auto json_record() {
        return json::strict_record("ApplyOp",
                                   json::required("rel_path", &ApplyOp::rel_path),
                                   json::optional("stage_rel_path", &ApplyOp::stage_rel_path),
                                   json::required("had_original", &ApplyOp::had_original),
                                   json::required("is_delete", &ApplyOp::is_delete));
    }

    // CoreError::Json with the reader's message on failure.
    static Result<ApplyOp> from_json(std::string_view text);
    Result<std::string> to_pretty_json() const;
};

// The journal of one apply transaction. The first write has `committed` false and no pending
// records; the second, the commit marker, has `committed` true and both pending records, which
// are stored as `active.json` and `trust_state.json` once the transaction is finished.
struct TransactionJournal {
    std::string txn_id;
    std::vector<ApplyOp> ops;  // in the order they are applied
    bool committed = false;
    std::optional<ActiveState> pending_active;
    std::optional<TrustState> pending_trust;

    bool operator==(const TransactionJournal&) const = default;

    static constexpr auto json_record() {
        // The array form may end after `committed`: the pending records are then none.
        return json::strict_record("TransactionJournal",
                                   json::required("txn_id", &TransactionJournal::txn_id),
                                   json::required("ops", &TransactionJournal::ops),
                                   json::required("committed", &TransactionJournal::committed),
                                   json::optional_defaulted("pending_active", &TransactionJournal::pending_active),
                                   json::optional_defaulted("pending_trust", &TransactionJournal::pending_trust));
    }

    // The content of `transaction.json`; CoreError::Json with the reader's message on failure.
    static Result<TransactionJournal> from_json(std::string_view text);
    Result<std::string> to_pretty_json() const;
};

// Written by a freshly installed launcher once it runs: which launcher version it is and its
// process id, so that the launcher that started it knows the swap worked.
struct SelfUpdateReadyMarker {
    std::uint64_t version = 0;
    std::uint32_t pid = 0;

    bool operator==(const SelfUpdateReadyMarker&) const = default;

    static constexpr auto json_record() {
        return json::record("SelfUpdateReadyMarker",
                            json::required("version", &SelfUpdateReadyMarker::version),
                            json::required("pid", &SelfUpdateReadyMarker::pid));
    }

    // The content of `self_update_ready.json`; CoreError::Json with the reader's message on failure.
    static Result<SelfUpdateReadyMarker> from_json(std::string_view text);
    Result<std::string> to_pretty_json() const;
};

}  // namespace launcher_core
