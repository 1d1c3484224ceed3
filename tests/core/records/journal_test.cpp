// The apply journal and its file operations and the self-update ready marker:
// strict and lenient object forms, array forms with their optional elements, error texts with positions,
// and the pretty and compact writers.
#include "records/journal.hpp"

#include "support/json_outcome.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

namespace launcher_core {
namespace {

using launcher_test::case_name;
using launcher_test::json_error;
using launcher_test::outcome;
using launcher_test::read_text;
using launcher_test::read_value;
using launcher_test::record_fixture;

// The writer fixtures for this file sit in the same records directory.
const std::filesystem::path kData = std::filesystem::path(ZOKA_TEST_DATA_DIR) / "records";

using Case = launcher_test::TextCase;

// This is the tail of each unknown-field message for the journal: its five keys in declaration
// order, listed after the rejected name.
constexpr std::string_view kJournalKeys =
    "expected one of `txn_id`, `ops`, `committed`, `pending_active`, `pending_trust`";

// One operation in full object form with a staged path, and both flags false.
const std::string kOp = R"({"rel_path":"a","stage_rel_path":"a","had_original":false,"is_delete":false})";

// A valid active state with release version 8 whose manifest uses the array form of
// `chunk_params`, so it can stand in a journal as `pending_active`.
const std::string kActive =
    R"({"channel":"live","release_version":8,"display_version":"8.0","installed_components":[],"manifest":)"
    R"({"schema_version":1,"channel":"live","version":8,"display_version":"8.0","issued_utc":"2024-05-01T12:00:00Z",)"
    R"("expires_utc":"2024-06-01T12:00:00Z","chunk_params":[1,2,3],"launcher":null,"components":{}}})";

// A trust state holding only a signed root with no signatures; it names no channels, as
// PendingRecordsAsGiven checks.
const std::string kTrust = R"({"root":{"signed":{"version":3,"_type":"root"},"signatures":[]}})";

// The journal and its operations refuse unknown keys, while the pending active and trust records
// inside it still skip them.
class TransactionJournalRead : public testing::TestWithParam<Case> {};

// In array form the last two elements are optional: three or four elements read, two fail with an
// invalid length, and a sixth is reported at its first character, column 24, after the
// 23-character `["t",[],true,null,null,`.
TEST_P(TransactionJournalRead, FromText) {
    // An unknown key is rejected at its opening quote, before its value is parsed. The case cut
    // off after `{"never":` still fails with the unknown-field error at column 15, not with an
    // end-of-input error.
    EXPECT_EQ(outcome(TransactionJournal::from_json(GetParam().text)), GetParam().outcome);
}

// Missing fields are named in declaration order whatever the text order:
// `{"committed":true,"txn_id":"t"}` lacks only `ops`, which is reported at the closing brace,
// column 31. `pending_active` and `pending_trust` may be absent or null.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransactionJournalRead,
    testing::Values(
        Case{"WithoutPending", R"({"txn_id":"t","ops":[)" + kOp + R"(],"committed":false})", "ok"},
        Case{"PendingNull", R"({"txn_id":"t","ops":[],"committed":false,"pending_active":null,"pending_trust":null})",
             "ok"},
        Case{"Committed", R"({"txn_id":"t","ops":[],"committed":true,"pending_active":)" + kActive +
                              R"(,"pending_trust":)" + kTrust + "}",
             "ok"},
        Case{"UnknownKeyRefusedWhateverItsValue", R"({"txn_id":"t","ops":[],"committed":false,"x":null})",
             "unknown field `x`, " + std::string(kJournalKeys) + " at line 1 column 42"},
        Case{"UnknownKeyRefusedBeforeItsValueIsRead", R"({"txn_id":"t","version":{"never":)",
             "unknown field `version`, " + std::string(kJournalKeys) + " at line 1 column 15"},
        Case{"UnknownKeyInOperationRefused",
             R"({"txn_id":"t","ops":[{"rel_path":"a","had_original":true,"is_delete":true,"size":0}],"committed":false})",
             "unknown field `size`, expected one of `rel_path`, `stage_rel_path`, `had_original`, `is_delete` "
             "at line 1 column 75"},
        Case{"UnknownKeyInPendingActiveSkipped",
             R"({"txn_id":"t","ops":[],"committed":true,"pending_active":{"x":1,)" + kActive.substr(1) + "}", "ok"},
        Case{"UnknownKeyInPendingTrustSkipped",
             R"({"txn_id":"t","ops":[],"committed":true,"pending_trust":{"x":1,)" + kTrust.substr(1) + "}", "ok"},
        Case{"DuplicatePendingTrust",
             R"({"txn_id":"t","ops":[],"committed":false,"pending_trust":null,"pending_trust":null})",
             "duplicate field `pending_trust` at line 1 column 63"},
        Case{"MissingCommitted", R"({"txn_id":"t","ops":[]})", "missing field `committed` at line 1 column 23"},
        Case{"MissingOps", R"({"committed":true,"txn_id":"t"})", "missing field `ops` at line 1 column 31"},
        Case{"CommittedAsString", R"({"txn_id":"t","ops":[],"committed":"true"})",
             R"(invalid type: string "true", expected a boolean at line 1 column 36)"},
        Case{"OpsNull", R"({"txn_id":"t","ops":null,"committed":false})",
             "invalid type: null, expected a sequence at line 1 column 21"},
        Case{"OpNotARecord", R"({"txn_id":"t","ops":["a"],"committed":false})",
             R"(invalid type: string "a", expected struct ApplyOp at line 1 column 22)"},
        Case{"TxnIdNumber", R"({"txn_id":1,"ops":[],"committed":false})",
             "invalid type: integer `1`, expected a string at line 1 column 11"},
        Case{"PendingActiveEmptyArray", R"({"txn_id":"t","ops":[],"committed":true,"pending_active":[]})",
             "invalid length 0, expected struct ActiveState with 5 elements at line 1 column 59"},
        Case{"PendingTrustWrongType", R"({"txn_id":"t","ops":[],"committed":true,"pending_trust":true})",
             "invalid type: boolean `true`, expected struct TrustState at line 1 column 57"},
        Case{"ArrayOfThree", R"(["t",[],false])", "ok"},
        Case{"ArrayOfFour", R"(["t",[],true,)" + kActive + "]", "ok"},
        Case{"ArrayOfFive", R"(["t",[["a",null,true,true]],true,null,)" + kTrust + "]", "ok"},
        Case{"ArrayOfTwo", R"(["t",[]])", "invalid length 2, expected struct TransactionJournal with 5 elements "
                                           "at line 1 column 8"},
        Case{"ArrayOfSix", R"(["t",[],true,null,null,null])", "trailing characters at line 1 column 24"},
        Case{"NotARecord", R"("t")", R"(invalid type: string "t", expected struct TransactionJournal at line 1 column 1)"},
        Case{"SecondValue", R"(["t",[],false] ["t",[],false])", "trailing characters at line 1 column 16"}),
    case_name<Case>);

// Object keys may come in any order, and one operation list can mix object and array forms; the
// array-form op with null reads as an empty stage path.
TEST(TransactionJournalRead, PendingRecordsAsGiven) {
    const auto journal = TransactionJournal::from_json(R"({"pending_trust":)" + kTrust + R"(,"committed":true,"ops":[)" +
                                                       kOp + R"(,["b",null,true,true]],"pending_active":)" + kActive +
                                                       R"(,"txn_id":"t"})");
    ASSERT_TRUE(journal.has_value()) << outcome(journal);
    EXPECT_EQ(journal->txn_id, "t");
    EXPECT_TRUE(journal->committed);
    ASSERT_EQ(journal->ops.size(), 2U);
    EXPECT_EQ(journal->ops[0], (ApplyOp{"a", "a", false, false}));
    EXPECT_EQ(journal->ops[1], (ApplyOp{"b", std::nullopt, true, true}));
    ASSERT_TRUE(journal->pending_active.has_value());
    EXPECT_EQ(journal->pending_active->release_version, 8U);
    ASSERT_TRUE(journal->pending_trust.has_value());
    EXPECT_TRUE(journal->pending_trust->channels.empty());

    // The three-element array leaves both pending records empty.
    const auto short_form = TransactionJournal::from_json(R"(["t",[],false])");
    ASSERT_TRUE(short_form.has_value());
    EXPECT_FALSE(short_form->pending_active.has_value());
    EXPECT_FALSE(short_form->pending_trust.has_value());
}

// The commit marker: both pending records present, the trust root's payload in its received key order.
TransactionJournal committed_journal() {
    // Keys go in as version, _type, nested and, inside nested, z before a, so any sorting would
    // show in the compact text checked below. The nested array holds integers, a negative, a
    // fraction, a string, a boolean, null and an empty array.
    json::Object nested;
    nested.insert_or_assign("z", json::Value(json::Value::Array{1, -2, 0.5, "x", true, nullptr, json::Value::Array{}}));
    nested.insert_or_assign("a", json::Object{});
    json::Object payload;
    payload.insert_or_assign("version", 3);
    payload.insert_or_assign("_type", "root");
    payload.insert_or_assign("nested", std::move(nested));

    ReleaseManifest manifest;
    manifest.schema_version = 1;
    manifest.channel = "live";
    manifest.version = 8;
    manifest.display_version = "8.0";
    manifest.issued_utc = UtcTime::from_unix(1714564800, 0);
    manifest.expires_utc = UtcTime::from_unix(1717243200, 0);
    manifest.chunk_params = ChunkParams{1, 2, 3};

    TrustState trust{SignedEnvelope{std::move(payload), {SignatureEntry{"k1", "AB"}}}, {{"live", ChannelFloor{1, 2, 3}}}};
    // One replace op is staged and one delete has no stage path, both over existing originals, and
    // the journal is committed with both pending records present.
    return TransactionJournal{"txn-1",
                              {ApplyOp{"client/bin/Game.exe", "client/bin/Game.exe", true, false},
                               ApplyOp{"client/old.dll", std::nullopt, true, true}},
                              true,
                              ActiveState{"live", 8, "8.0", {}, std::move(manifest)},
                              std::move(trust)};
}

// The whole journal's pretty layout is fixed by the fixture, and reading it back must give a
// journal equal to a fresh one.
TEST(TransactionJournalWrite, PrettyFormMatchesFixtureByteForByte) {
    const std::string text = committed_journal().to_pretty_json().value();
    EXPECT_EQ(text, launcher_test::read_file(kData / "journal_transaction.json"));
    const auto back = TransactionJournal::from_json(text);
    ASSERT_TRUE(back.has_value()) << outcome(back);
    EXPECT_EQ(*back, committed_journal());
    // The payload keeps its received order, not the sorted one.
    EXPECT_EQ(json::to_compact_json(back->pending_trust->root.signed_value),
              R"({"version":3,"_type":"root","nested":{"z":[1,-2,0.5,"x",true,null,[]],"a":{}}})");
}

// Absent pending records are written as null rather than left out, so this pretty form has all
// five keys.
TEST(TransactionJournalWrite, AbsentPendingRecordsAreWrittenAsNull) {
    const auto journal = TransactionJournal::from_json(R"({"txn_id":"t","ops":[],"committed":false})");
    ASSERT_TRUE(journal.has_value());
    EXPECT_EQ(journal->to_pretty_json().value(),
              "{\n  \"txn_id\": \"t\",\n  \"ops\": [],\n  \"committed\": false,\n  \"pending_active\": null,\n"
              "  \"pending_trust\": null\n}");
}

// In object form `stage_rel_path` may be omitted or null. In array form it is positional and must
// be a string or null, so `["a",true,true]` fails on the boolean at column 6, while
// `["a",null,true]` fails with an invalid length at its closing bracket, column 15.
class ApplyOpRead : public testing::TestWithParam<Case> {};

// A duplicate is reported before missing fields are checked: the DuplicateOptional text also lacks
// `had_original` and `is_delete`, yet it fails on the repeated key's quote at column 39.
TEST_P(ApplyOpRead, FromText) { EXPECT_EQ(outcome(ApplyOp::from_json(GetParam().text)), GetParam().outcome); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyOpRead,
    testing::Values(
        Case{"Object", R"({"rel_path":"a","stage_rel_path":"a","had_original":false,"is_delete":false})", "ok"},
        Case{"WithoutStagePath", R"({"rel_path":"a","had_original":true,"is_delete":true})", "ok"},
        Case{"StagePathNull", R"({"rel_path":"a","stage_rel_path":null,"had_original":true,"is_delete":true})", "ok"},
        Case{"UnknownKeyRefused", R"({"rel_path":"a","size":1,"had_original":true,"is_delete":true})",
             "unknown field `size`, expected one of `rel_path`, `stage_rel_path`, `had_original`, `is_delete` "
             "at line 1 column 17"},
        Case{"DuplicateOptional", R"({"rel_path":"a","stage_rel_path":null,"stage_rel_path":null})",
             "duplicate field `stage_rel_path` at line 1 column 39"},
        Case{"MissingIsDelete", R"({"rel_path":"a","had_original":true})", "missing field `is_delete` at line 1 column 36"},
        Case{"IsDeleteAsString", R"({"rel_path":"a","had_original":true,"is_delete":"true"})",
             R"(invalid type: string "true", expected a boolean at line 1 column 49)"},
        Case{"HadOriginalNull", R"({"rel_path":"a","had_original":null,"is_delete":true})",
             "invalid type: null, expected a boolean at line 1 column 32"},
        Case{"RelPathNull", R"({"rel_path":null,"had_original":true,"is_delete":true})",
             "invalid type: null, expected a string at line 1 column 13"},
        Case{"StagePathNumber", R"({"rel_path":"a","stage_rel_path":0,"had_original":true,"is_delete":true})",
             "invalid type: integer `0`, expected a string at line 1 column 34"},
        Case{"Array", R"(["a","a",false,false])", "ok"},
        Case{"ArrayStagePathNull", R"(["a",null,true,true])", "ok"},
        Case{"ArrayOfThree", R"(["a",true,true])", "invalid type: boolean `true`, expected a string at line 1 column 6"},
        Case{"ArrayOfThreeWithNull", R"(["a",null,true])",
             "invalid length 3, expected struct ApplyOp with 4 elements at line 1 column 15"},
        Case{"ArrayOfOne", R"(["a"])", "invalid length 1, expected struct ApplyOp with 4 elements at line 1 column 5"},
        Case{"ArrayOfFive", R"(["a",null,true,true,1])", "trailing characters at line 1 column 21"},
        Case{"NotARecord", "false", "invalid type: boolean `false`, expected struct ApplyOp at line 1 column 1"}),
    case_name<Case>);

// The ready marker, unlike the journal, skips unknown keys together with their values.
class SelfUpdateReadyMarkerRead : public testing::TestWithParam<Case> {};

TEST_P(SelfUpdateReadyMarkerRead, FromText) {
    // `pid` is a u32 and `version` a u64, and 0 is accepted for `pid`. A text cut off after
    // `"pid":` ends with an EOF error at column 20, one past its 19 characters.
    EXPECT_EQ(outcome(SelfUpdateReadyMarker::from_json(GetParam().text)), GetParam().outcome);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelfUpdateReadyMarkerRead,
    testing::Values(
        Case{"Object", R"({"version":3,"pid":4242})", "ok"},
        Case{"UnknownKeySkipped", R"({"version":3,"started":{"at":[1,2]},"pid":4242})", "ok"},
        Case{"PidZero", R"({"version":3,"pid":0})", "ok"},
        Case{"PidAboveU32", R"({"version":3,"pid":4294967296})",
             "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
        Case{"VersionMaxU64", R"({"version":18446744073709551615,"pid":1})", "ok"},
        Case{"VersionNegative", R"({"version":-3,"pid":1})",
             "invalid value: integer `-3`, expected u64 at line 1 column 12"},
        Case{"VersionFraction", R"({"version":3.5,"pid":1})",
             "invalid type: floating point `3.5`, expected u64 at line 1 column 12"},
        Case{"MissingPid", R"({"version":3})", "missing field `pid` at line 1 column 13"},
        Case{"DuplicatePid", R"({"version":3,"pid":1,"pid":1})", "duplicate field `pid` at line 1 column 22"},
        Case{"Array", "[3,4242]", "ok"},
        Case{"ArrayOfOne", "[3]", "invalid length 1, expected struct SelfUpdateReadyMarker with 2 elements at line 1 column 3"},
        Case{"ArrayOfThree", "[3,1,1]", "trailing characters at line 1 column 6"},
        Case{"TrailingText", R"({"version":3,"pid":1}x)", "trailing characters at line 1 column 22"},
        Case{"Truncated", R"({"version":3,"pid":)", "EOF while parsing a value at line 1 column 20"}),
    case_name<Case>);

// A missing stage path is written as null rather than left out, and a full op comes back unchanged
// after a write and a read.
TEST(ApplyOpWrite, PrettyLayoutWithNoneAsNull) {
    EXPECT_EQ((ApplyOp{"client/a.pak", std::nullopt, true, true}.to_pretty_json().value()),
              "{\n  \"rel_path\": \"client/a.pak\",\n  \"stage_rel_path\": null,\n  \"had_original\": true,\n"
              "  \"is_delete\": true\n}");
    const ApplyOp write{"client/a.pak", "client/a.pak", false, false};
    const auto back = ApplyOp::from_json(write.to_pretty_json().value());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, write);
}

TEST(SelfUpdateReadyMarkerWrite, PrettyFormMatchesFixtureAndDropsUnknownKeys) {
    // The keys come out of order with an extra array value. The u32 and u64 maxima must read
    // exactly, and the written form must match the fixture without the extra key.
    const auto marker = SelfUpdateReadyMarker::from_json(R"({"pid":4294967295,"extra":[],"version":18446744073709551615})");
    ASSERT_TRUE(marker.has_value()) << outcome(marker);
    EXPECT_EQ(*marker, (SelfUpdateReadyMarker{18446744073709551615ULL, 4294967295U}));
    EXPECT_EQ(marker->to_pretty_json().value(), launcher_test::read_file(kData / "journal_ready_marker.json"));
}

}  // namespace
}  // namespace launcher_core
