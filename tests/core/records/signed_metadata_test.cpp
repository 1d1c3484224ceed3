// Signed envelopes, the root, timestamp and snapshot payloads, and the trust state: their object
// and array forms, the error texts, the key order kept in `signed`, and the trust-state writer.
#include "records/signed_metadata.hpp"

#include "support/json_outcome.hpp"

#include "json/canonical.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace launcher_core {
namespace {

using launcher_test::case_name;
using launcher_test::json_error;
using launcher_test::outcome;
using launcher_test::read_text;
using launcher_test::read_value;
using launcher_test::record_fixture;

// Returns the member names in the order the object holds them. The value must be an object. Tests
// use it to check that `signed` keeps the key order it was received in.
std::vector<std::string> keys_of(const json::Value& value) {
    std::vector<std::string> keys;
    for (const auto& member : value.as_object()) keys.push_back(member.first);
    return keys;
}

using Case = launcher_test::ReadCase;

class SignedEnvelopeRead : public testing::TestWithParam<Case> {};

TEST_P(SignedEnvelopeRead, FromTextAndFromValue) {
    const Case& c = GetParam();
    // The envelope has its own from_json, so here the text path calls it directly instead of going
    // through the read_text helper.
    EXPECT_EQ(outcome(SignedEnvelope::from_json(c.text)), c.from_text);
    const auto value = json::from_json<json::Value>(c.text);
    // When the text is not valid JSON, the value side expects "unparsable: " plus the parse error.
    EXPECT_EQ(value ? outcome(json::from_value<SignedEnvelope>(*value)) : "unparsable: " + json_error(value.error()),
              c.from_value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignedEnvelopeRead,
    testing::Values(
        Case{"Object", R"({"signed":{"b":1,"a":2},"signatures":[{"keyid":"k","sig":"AB"}]})", "ok", "ok"},
        Case{"ArrayOfTwo", R"([{"b":1},[{"keyid":"k","sig":"ab"},["k2","cd"]]])", "ok", "ok"},
        Case{"ArrayOfThree", R"([{},[],{}])", "trailing characters at line 1 column 8",
             "invalid length 3, expected fewer elements in array"},
        Case{"ArrayOfOne", R"([{}])", "invalid length 1, expected struct SignedEnvelope with 2 elements at line 1 column 4",
             "invalid length 1, expected struct SignedEnvelope with 2 elements"},
        Case{"EmptySignatures", R"({"signed":{},"signatures":[]})", "ok", "ok"},
        Case{"SignedMayBeAnyValue", R"({"signed":null,"signatures":[]})", "ok", "ok"},
        Case{"SignaturesMissing", R"({"signed":{}})", "missing field `signatures` at line 1 column 13",
             "missing field `signatures`"},
        Case{"BothMissingNamesSigned", R"({"other":1})", "missing field `signed` at line 1 column 11",
             "missing field `signed`"},
        Case{"SignaturesNull", R"({"signed":{},"signatures":null})",
             "invalid type: null, expected a sequence at line 1 column 27", "invalid type: null, expected a sequence"},
        Case{"DuplicateSigned", R"({"signed":{},"signed":{},"signatures":[]})",
             "duplicate field `signed` at line 1 column 14", "ok"},
        Case{"UnknownKeysSkippedAtEveryLevel",
             R"({"x":[{"y":1}],"signed":{},"signatures":[{"keyid":"k","note":{},"sig":"s"}],"z":null})", "ok", "ok"},
        Case{"SignatureNotARecord", R"({"signed":{},"signatures":["k"]})",
             R"(invalid type: string "k", expected struct SignatureEntry at line 1 column 28)",
             R"(invalid type: string "k", expected struct SignatureEntry)"},
        Case{"SignatureWithoutSig", R"({"signed":{},"signatures":[{"keyid":"k"}]})",
             "missing field `sig` at line 1 column 40", "missing field `sig`"},
        Case{"KeyidNotAString", R"({"signed":{},"signatures":[{"keyid":7,"sig":"s"}]})",
             "invalid type: integer `7`, expected a string at line 1 column 37",
             "invalid type: integer `7`, expected a string"},
        Case{"NotARecord", R"(1)", "invalid type: integer `1`, expected struct SignedEnvelope at line 1 column 1",
             "invalid type: integer `1`, expected struct SignedEnvelope"},
        Case{"TextAfterTheDocument", "{\"signed\":{},\"signatures\":[]}\n x",
             "trailing characters at line 2 column 2", "unparsable: trailing characters at line 2 column 2"},
        Case{"PositionOnALaterLine", "{\n  \"signed\": {},\n  \"signatures\": [\n    {\"keyid\": \"k\", \"sig\": 1}\n  ]\n}",
             "invalid type: integer `1`, expected a string at line 4 column 27",
             "invalid type: integer `1`, expected a string"},
        Case{"MalformedSigned", R"({"signed":{"a":},"signatures":[]})", "expected value at line 1 column 16",
             "unparsable: expected value at line 1 column 16"}),
    case_name<Case>);

// A repeated key holds its first position with its last value: "version" comes first but reads as
// 2. Each number keeps its kind. The u64 maximum stays an unsigned integer and -3 a signed one,
// while 1e2 becomes the double 100.0. 18446744073709551616, one above the u64 maximum, becomes a
// double.
TEST(SignedEnvelopeValues, SignedIsHeldAsReceived) {
    // A repeated key stands where it first stood and holds its last value; numbers keep their kind.
    const auto envelope = SignedEnvelope::from_json(
        R"({"signatures":[{"keyid":"k1","sig":"AA"},{"keyid":"k2","sig":"bb"}],)"
        R"("signed":{"version":1,"z":{"b":[18446744073709551615,-3,1.5,1e2,18446744073709551616]},"a":null,"version":2}})");
    ASSERT_TRUE(envelope.has_value()) << json_error(envelope.error());
    // "version" is listed once and first, even though its last occurrence came after "a".
    EXPECT_EQ(keys_of(envelope->signed_value), (std::vector<std::string>{"version", "z", "a"}));
    EXPECT_EQ(envelope->signed_value.as_object().find("version")->as_u64(), 2U);
    const auto& numbers = envelope->signed_value.as_object().find("z")->as_object().find("b")->as_array();
    ASSERT_EQ(numbers.size(), 5U);
    EXPECT_EQ(numbers[0].as_u64(), 18446744073709551615ULL);
    EXPECT_EQ(numbers[1].as_i64(), -3);
    EXPECT_EQ(numbers[2].as_f64(), 1.5);
    EXPECT_EQ(numbers[3].as_f64(), 100.0);
    EXPECT_EQ(numbers[4].as_f64(), 18446744073709551616.0);
    EXPECT_EQ(envelope->signatures,
              (std::vector<SignatureEntry>{{"k1", "AA"}, {"k2", "bb"}}));
}

TEST(SignedEnvelopeValues, NestingLimitCountsTheEnvelopeAsFirstLevel) {
    // Builds an envelope whose signed value is `levels` nested arrays. The text before the first
    // bracket, {"signatures":[],"signed":, is 26 characters long.
    const auto nested = [](std::size_t levels) {
        return R"({"signatures":[],"signed":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
    };
    // With the envelope counted as a level, 126 arrays make 127 levels, which read. 127 arrays
    // make 128, which fail. The error column is 26 + 127 = 153, the 127th opening bracket.
    EXPECT_EQ(outcome(SignedEnvelope::from_json(nested(126))), "ok");
    EXPECT_EQ(outcome(SignedEnvelope::from_json(nested(127))), "recursion limit exceeded at line 1 column 153");
}

TEST(SignedEnvelopeValues, CloneIsDeep) {
    // The signed value nests an object inside an array inside an object, so clone() must copy
    // through each container level.
    const auto original =
        SignedEnvelope::from_json(R"({"signed":{"a":[1,{"b":"c"}]},"signatures":[{"keyid":"k","sig":"s"}]})");
    ASSERT_TRUE(original.has_value());
    // The copy made by clone() must first equal the original before any change is made to it.
    SignedEnvelope copy = original->clone();
    EXPECT_EQ(copy, *original);
    // The nested "b" and the first signature's sig are changed in the copy only. The original's
    // compact text and sig must stay as they were.
    copy.signed_value.as_object().find("a")->as_array()[1].as_object().insert_or_assign("b", json::Value("changed"));
    copy.signatures[0].sig = "t";
    EXPECT_EQ(json::to_compact_json(original->signed_value), R"({"a":[1,{"b":"c"}]})");
    EXPECT_EQ(original->signatures[0].sig, "s");
}

// Payloads are read from a parsed `signed` value. A few rows are built from this valid root.
const std::string kPolicy = R"({"keyids":["k1","k1"],"threshold":1})";
const std::string kRoles =
    R"({"root":)" + kPolicy + R"(,"timestamp":)" + kPolicy + R"(,"snapshot":)" + kPolicy + R"(,"targets":)" + kPolicy + "}";
// A single key entry, "k1", of type ed25519.
const std::string kKeys = R"({"k1":{"keytype":"ed25519","public_hex":"p1"}})";

// The arguments are spliced in as raw JSON text, in declaration order, so expires must already be
// quoted (as kTime is) and a bad piece lands in its member unchanged.
std::string root_text(std::string_view schema_version, std::string_view version, std::string_view expires,
                      std::string_view keys, std::string_view roles) {
    return R"({"schema_version":)" + std::string(schema_version) + R"(,"version":)" + std::string(version) +
           R"(,"expires_utc":)" + std::string(expires) + R"(,"keys":)" + std::string(keys) + R"(,"roles":)" +
           std::string(roles) + "}";
}

// A quoted time, ready to pass to root_text as raw JSON.
const std::string kTime = R"("2030-01-01T00:00:00Z")";

// Read from a value only: the way these records are read by the launcher.
struct ValueCase {
    std::string_view name;
    std::string text;
    std::string outcome;
};

// gtest calls this to print a parameter, so a failing case shows only its name and not its long
// JSON text.
void PrintTo(const ValueCase& c, std::ostream* out) { *out << c.name; }

// Makes the test-name suffix from the row's name.
std::string value_case_name(const testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); }

class RootMetadataRead : public testing::TestWithParam<ValueCase> {};

// read_value's result is compared with the row's single expectation, so each error here carries no
// position.
TEST_P(RootMetadataRead, FromValue) { EXPECT_EQ(read_value<RootMetadata>(GetParam().text), GetParam().outcome); }

// Threshold is a usize, so 0 reads while -1 or a string fails. A keytype other than ed25519 reads,
// since only the JSON shape is checked here. An impossible date such as 02-30 reports "input is
// out of range". With several fields missing, the first one in declaration order is named:
// schema_version, not roles. The array form takes exactly five elements, and the roles array takes
// exactly four.
INSTANTIATE_TEST_SUITE_P(
    Cases, RootMetadataRead,
    testing::Values(
        ValueCase{"Valid", root_text("1", "1", kTime, kKeys, kRoles), "ok"},
        ValueCase{"SchemaVersionTwoReads", root_text("2", "1", kTime, kKeys, kRoles), "ok"},
        ValueCase{"SchemaVersionAboveU32", root_text("4294967296", "1", kTime, kKeys, kRoles),
                  "invalid value: integer `4294967296`, expected u32"},
        ValueCase{"VersionAsFraction", root_text("1", "1.0", kTime, kKeys, kRoles),
                  "invalid type: floating point `1.0`, expected u64"},
        ValueCase{"VersionMaxU64", root_text("1", "18446744073709551615", kTime, kKeys, kRoles), "ok"},
        ValueCase{"VersionNegative", root_text("1", "-1", kTime, kKeys, kRoles),
                  "invalid value: integer `-1`, expected u64"},
        ValueCase{"ExpiresNotAString", root_text("1", "1", "0", kKeys, kRoles),
                  "invalid type: integer `0`, expected an RFC 3339 formatted date and time string"},
        ValueCase{"ExpiresUnparsable", root_text("1", "1", R"("2030-02-30T00:00:00Z")", kKeys, kRoles),
                  "input is out of range"},
        ValueCase{"KeysNotAMap", root_text("1", "1", kTime, "[]", kRoles), "invalid type: sequence, expected a map"},
        ValueCase{"KeySpecNotARecord", root_text("1", "1", kTime, R"({"k1":"ed25519"})", kRoles),
                  R"(invalid type: string "ed25519", expected struct KeySpec)"},
        ValueCase{"KeySpecArrayForm", root_text("1", "1", kTime, R"({"k1":["ed25519","p1"]})", kRoles), "ok"},
        ValueCase{"KeySpecWithoutPublicHex", root_text("1", "1", kTime, R"({"k1":{"keytype":"ed25519"}})", kRoles),
                  "missing field `public_hex`"},
        ValueCase{"OtherKeyTypeReads", root_text("1", "1", kTime, R"({"k1":{"keytype":"rsa","public_hex":""}})", kRoles),
                  "ok"},
        ValueCase{"RolesWithoutTargets",
                  root_text("1", "1", kTime, kKeys,
                            R"({"root":)" + kPolicy + R"(,"timestamp":)" + kPolicy + R"(,"snapshot":)" + kPolicy + "}"),
                  "missing field `targets`"},
        ValueCase{"RolesArrayForm",
                  root_text("1", "1", kTime, kKeys, "[" + kPolicy + "," + kPolicy + "," + kPolicy + "," + kPolicy + "]"),
                  "ok"},
        ValueCase{"RolesArrayOfThree",
                  root_text("1", "1", kTime, kKeys, "[" + kPolicy + "," + kPolicy + "," + kPolicy + "]"),
                  "invalid length 3, expected struct RootRoles with 4 elements"},
        ValueCase{"RolesNotARecord", root_text("1", "1", kTime, kKeys, "true"),
                  "invalid type: boolean `true`, expected struct RootRoles"},
        ValueCase{"PolicyNotARecord", root_text("1", "1", kTime, kKeys, R"([1,2,3,4])"),
                  "invalid type: integer `1`, expected struct RolePolicy"},
        ValueCase{"ThresholdZeroReads", root_text("1", "1", kTime, kKeys, R"([[[],0],[[],0],[[],0],[[],0]])"), "ok"},
        ValueCase{"ThresholdNegative", root_text("1", "1", kTime, kKeys, R"([[[],-1],[[],0],[[],0],[[],0]])"),
                  "invalid value: integer `-1`, expected usize"},
        ValueCase{"ThresholdAsText", root_text("1", "1", kTime, kKeys, R"([[[],"1"],[[],0],[[],0],[[],0]])"),
                  R"(invalid type: string "1", expected usize)"},
        ValueCase{"KeyidNotAString", root_text("1", "1", kTime, kKeys, R"([[[1],1],[[],0],[[],0],[[],0]])"),
                  "invalid type: integer `1`, expected a string"},
        ValueCase{"PolicyWithoutThreshold", root_text("1", "1", kTime, kKeys, R"([{"keyids":[]},[[],0],[[],0],[[],0]])"),
                  "missing field `threshold`"},
        ValueCase{"UnknownKeysSkippedAtEveryLevel",
                  R"({"x":1,"schema_version":1,"version":1,"expires_utc":"2030-01-01T00:00:00Z",)"
                  R"("keys":{"k1":{"keytype":"ed25519","y":[],"public_hex":"p"}},)"
                  R"("roles":{"extra":{},"root":{"keyids":[],"z":null,"threshold":1},"timestamp":[[],1],)"
                  R"("snapshot":[[],1],"targets":[[],1]}})",
                  "ok"},
        ValueCase{"WithoutRoles", R"({"schema_version":1,"version":1,"expires_utc":"2030-01-01T00:00:00Z","keys":{}})",
                  "missing field `roles`"},
        ValueCase{"FirstMissingInDeclarationOrder", R"({"keys":{},"version":1})", "missing field `schema_version`"},
        ValueCase{"ArrayOfFive", R"([1,1,"2030-01-01T00:00:00Z",{},)" + kRoles + "]", "ok"},
        ValueCase{"ArrayOfFour", R"([1,1,"2030-01-01T00:00:00Z",{}])",
                  "invalid length 4, expected struct RootMetadata with 5 elements"},
        ValueCase{"ArrayOfSix", R"([1,1,"2030-01-01T00:00:00Z",{},)" + kRoles + ",null]",
                  "invalid length 6, expected fewer elements in array"},
        ValueCase{"NotARecord", R"("root")", R"(invalid type: string "root", expected struct RootMetadata)"}),
    value_case_name);

// The repeated "version" keeps its first position and holds 3. "k1" is repeated inside keys, and
// its later entry, type ed25519 with p1, replaces the earlier one.
TEST(RootMetadataValues, ReadAsGivenWithLaterKeyAndLastRepeatWinning) {
    // Through the envelope: `signed` holds `version` once (its last value), `keys` the later "k1".
    const auto envelope = SignedEnvelope::from_json(
        R"({"signed":{"version":1,"schema_version":1,"expires_utc":"2030-01-01T07:00:00.5+07:00",)"
        R"("keys":{"k2":{"keytype":"ed25519","public_hex":"p2"},"k1":{"keytype":"x","public_hex":"old"},)"
        R"("k1":{"keytype":"ed25519","public_hex":"p1"}},"roles":)" + kRoles + R"(,"version":3},"signatures":[]})");
    ASSERT_TRUE(envelope.has_value()) << json_error(envelope.error());
    // The envelope's signed value keeps "version" once and in first place, with the remaining keys
    // in received order.
    EXPECT_EQ(keys_of(envelope->signed_value),
              (std::vector<std::string>{"version", "schema_version", "expires_utc", "keys", "roles"}));

    // The root is read from the value the envelope already holds; the signed text is not parsed a
    // second time.
    const auto root = RootMetadata::from_value(envelope->signed_value);
    ASSERT_TRUE(root.has_value()) << json_error(root.error());
    const RolePolicy policy{{"k1", "k1"}, 1};
    // 07:00:00.5+07:00 on 2030-01-01 is 00:00:00.5Z, which is 1893456000 seconds plus 500'000'000
    // ns.
    const RootMetadata expected{1, 3, UtcTime::from_unix(1893456000, 500'000'000),
                                {{"k1", KeySpec{"ed25519", "p1"}}, {"k2", KeySpec{"ed25519", "p2"}}},
                                RootRoles{policy, policy, policy, policy}};
    EXPECT_EQ(*root, expected);
    // Reading the payload leaves the envelope's value as it was.
    EXPECT_EQ(keys_of(envelope->signed_value).front(), "version");
}

class TimestampMetadataRead : public testing::TestWithParam<ValueCase> {};

// Timestamp rows are read from a value only.
TEST_P(TimestampMetadataRead, FromValue) {
    EXPECT_EQ(read_value<TimestampMetadata>(GetParam().text), GetParam().outcome);
}

// The array form is [schema_version, version, expires, snapshot], and snapshot itself may be
// [version, size, sha256]. 7e0 is read as the floating point 7.0, not as an integer, so a u64
// rejects it. In [[]], the first element is checked against schema_version's u32 before the length
// is considered.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimestampMetadataRead,
    testing::Values(
        ValueCase{"Valid",
                  R"({"schema_version":1,"version":7,"expires_utc":"2030-01-01T00:00:00Z",)"
                  R"("snapshot":{"version":3,"size":120,"sha256":"ab"}})",
                  "ok"},
        ValueCase{"UnknownKeysSkipped",
                  R"({"schema_version":1,"note":"x","version":7,"expires_utc":"2030-01-01T00:00:00Z",)"
                  R"("snapshot":{"version":3,"size":120,"extra":[1],"sha256":"ab"}})",
                  "ok"},
        ValueCase{"WithoutSnapshot", R"({"schema_version":1,"version":7,"expires_utc":"2030-01-01T00:00:00Z"})",
                  "missing field `snapshot`"},
        ValueCase{"SnapshotArrayForm", R"([1,7,"2030-01-01T00:00:00Z",[3,120,"ab"]])", "ok"},
        ValueCase{"SnapshotArrayOfTwo", R"([1,7,"2030-01-01T00:00:00Z",[3,120]])",
                  "invalid length 2, expected struct MetaFileRef with 3 elements"},
        ValueCase{"SnapshotNotARecord", R"([1,7,"2030-01-01T00:00:00Z",null])",
                  "invalid type: null, expected struct MetaFileRef"},
        ValueCase{"SnapshotSizeNegative", R"([1,7,"2030-01-01T00:00:00Z",[3,-120,"ab"]])",
                  "invalid value: integer `-120`, expected u64"},
        ValueCase{"SnapshotShaNotAString", R"([1,7,"2030-01-01T00:00:00Z",[3,120,null]])",
                  "invalid type: null, expected a string"},
        ValueCase{"ArrayOfThree", R"([1,7,"2030-01-01T00:00:00Z"])",
                  "invalid length 3, expected struct TimestampMetadata with 4 elements"},
        ValueCase{"ArrayOfFive", R"([1,7,"2030-01-01T00:00:00Z",[3,120,"ab"],0])",
                  "invalid length 5, expected fewer elements in array"},
        ValueCase{"VersionExponent", R"([1,7e0,"2030-01-01T00:00:00Z",[3,120,"ab"]])",
                  "invalid type: floating point `7.0`, expected u64"},
        ValueCase{"ArrayFirstElementWrongType", "[[]]", "invalid type: sequence, expected u32"},
        ValueCase{"Scalar", "false", "invalid type: boolean `false`, expected struct TimestampMetadata"}),
    value_case_name);

class SnapshotMetadataRead : public testing::TestWithParam<ValueCase> {};

// Snapshot rows use the same value-only check.
TEST_P(SnapshotMetadataRead, FromValue) {
    EXPECT_EQ(read_value<SnapshotMetadata>(GetParam().text), GetParam().outcome);
}

// The array form has six elements, ending with the release reference. An expires time with a space
// in place of "T" and an offset reads. An empty object names schema_version, the first field in
// declaration order.
INSTANTIATE_TEST_SUITE_P(
    Cases, SnapshotMetadataRead,
    testing::Values(
        ValueCase{"Valid",
                  R"({"schema_version":1,"channel":"live","version":4,"expires_utc":"2030-01-01T00:00:00Z",)"
                  R"("release_path":"releases/4.json","release":{"version":9,"size":1,"sha256":"cd"}})",
                  "ok"},
        ValueCase{"WithoutReleasePath",
                  R"({"schema_version":1,"channel":"live","version":4,"expires_utc":"2030-01-01T00:00:00Z",)"
                  R"("release":{"version":9,"size":1,"sha256":"cd"}})",
                  "missing field `release_path`"},
        ValueCase{"ChannelNotAString", R"([1,2,4,"2030-01-01T00:00:00Z","r",[9,1,"cd"]])",
                  "invalid type: integer `2`, expected a string"},
        ValueCase{"ArrayOfSix", R"([1,"live",4,"2030-01-01T00:00:00Z","r",[9,1,"cd"]])", "ok"},
        ValueCase{"ArrayOfFive", R"([1,"live",4,"2030-01-01T00:00:00Z","r"])",
                  "invalid length 5, expected struct SnapshotMetadata with 6 elements"},
        ValueCase{"ReleaseNotARecord", R"([1,"live",4,"2030-01-01T00:00:00Z","r","x"])",
                  R"(invalid type: string "x", expected struct MetaFileRef)"},
        ValueCase{"ReleaseWithoutSha", R"([1,"live",4,"2030-01-01T00:00:00Z","r",{"version":9,"size":1}])",
                  "missing field `sha256`"},
        ValueCase{"ExpiresWithOffsetReads", R"([1,"live",4,"2030-01-01 07:00:00+07:00","r",[9,1,"cd"]])", "ok"},
        ValueCase{"EmptyObject", R"({})", "missing field `schema_version`"},
        ValueCase{"Scalar", "2", "invalid type: integer `2`, expected struct SnapshotMetadata"}),
    value_case_name);

TEST(PayloadValues, TimestampAndSnapshotReadAsGiven) {
    // The keys are in reverse declaration order at both levels, showing that object-form reads
    // match by name.
    const auto value = json::from_json<json::Value>(
        R"({"release":{"sha256":"cd","size":1,"version":9},"release_path":"r/4.json","expires_utc":"2030-01-01T00:00:00Z",)"
        R"("version":4,"channel":"live","schema_version":1})");
    ASSERT_TRUE(value.has_value());
    const auto snapshot = SnapshotMetadata::from_value(*value);
    ASSERT_TRUE(snapshot.has_value());
    // "2030-01-01T00:00:00Z" is 1893456000, the same instant as the timestamp's 07:00:00+07:00
    // below.
    EXPECT_EQ(*snapshot, (SnapshotMetadata{1, "live", 4, UtcTime::from_unix(1893456000, 0), "r/4.json",
                                           MetaFileRef{9, 1, "cd"}}));
    const auto ts_value = json::from_json<json::Value>(R"([1,7,"2030-01-01T07:00:00+07:00",[3,120,"AB"]])");
    ASSERT_TRUE(ts_value.has_value());
    const auto ts = TimestampMetadata::from_value(*ts_value);
    ASSERT_TRUE(ts.has_value());
    // The hash text is held with its case as given, "AB".
    EXPECT_EQ(*ts, (TimestampMetadata{1, 7, UtcTime::from_unix(1893456000, 0), MetaFileRef{3, 120, "AB"}}));
}

// The trust state is read from the bytes of `trust_state.json`.
const std::string kEnvelope = R"({"signed":{"b":1,"a":2},"signatures":[]})";
// Floor versions as an object. Rows also use the array form [timestamp, snapshot, release].
const std::string kFloor = R"({"timestamp_version":1,"snapshot_version":2,"release_version":3})";

class TrustStateRead : public testing::TestWithParam<Case> {};

// The trust state is read from text with its own from_json, and through json::from_value for the
// value side.
TEST_P(TrustStateRead, FromTextAndFromValue) {
    const Case& c = GetParam();
    EXPECT_EQ(outcome(TrustState::from_json(c.text)), c.from_text);
    const auto value = json::from_json<json::Value>(c.text);
    EXPECT_EQ(value ? outcome(json::from_value<TrustState>(*value)) : "unparsable: " + json_error(value.error()),
              c.from_value);
}

// root is required and must be an envelope, not null. channels may be absent but not null. A
// repeated root errors only from text, while a repeated channel name is no error on either path.
// The array form takes one element, the root alone, or two with channels. A third element is
// trailing characters from text and too many elements from a value. Whitespace, including CR LF,
// before and after the document reads.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrustStateRead,
    testing::Values(
        Case{"OnlyRoot", R"({"root":)" + kEnvelope + "}", "ok", "ok"},
        Case{"WithChannels", R"({"root":)" + kEnvelope + R"(,"channels":{"live":)" + kFloor + "}}", "ok", "ok"},
        Case{"ChannelsNull", R"({"root":)" + kEnvelope + R"(,"channels":null})",
             "invalid type: null, expected a map at line 1 column 61", "invalid type: null, expected a map"},
        Case{"ChannelsNotAMap", R"({"root":)" + kEnvelope + R"(,"channels":[]})",
             "invalid type: sequence, expected a map at line 1 column 61", "invalid type: sequence, expected a map"},
        Case{"RootMissing", R"({"channels":{}})", "missing field `root` at line 1 column 15", "missing field `root`"},
        Case{"RootNull", R"({"root":null})", "invalid type: null, expected struct SignedEnvelope at line 1 column 9",
             "invalid type: null, expected struct SignedEnvelope"},
        Case{"DuplicateRoot", R"({"root":)" + kEnvelope + R"(,"root":)" + kEnvelope + "}",
             "duplicate field `root` at line 1 column 50", "ok"},
        Case{"DuplicateChannelIsNoError",
             R"({"channels":{"live":)" + kFloor + R"(,"live":[0,0,0]},"root":)" + kEnvelope + "}",
             "ok", "ok"},
        Case{"UnknownKeysSkippedAtEveryLevel",
             R"({"v":2,"root":{"signed":[],"extra":1,"signatures":[{"keyid":"k","sig":"s","at":0}]},)"
             R"("channels":{"live":{"timestamp_version":1,"note":"x","snapshot_version":2,"release_version":3}}})",
             "ok", "ok"},
        Case{"FloorWithoutReleaseVersion",
             R"({"root":)" + kEnvelope + R"(,"channels":{"live":{"timestamp_version":1,"snapshot_version":2}}})",
             "missing field `release_version` at line 1 column 112", "missing field `release_version`"},
        Case{"FloorArrayForm", R"({"root":)" + kEnvelope + R"(,"channels":{"live":[1,2,3]}})", "ok", "ok"},
        Case{"FloorArrayOfTwo", R"({"root":)" + kEnvelope + R"(,"channels":{"live":[1,2]}})",
             "invalid length 2, expected struct ChannelFloor with 3 elements at line 1 column 73",
             "invalid length 2, expected struct ChannelFloor with 3 elements"},
        Case{"FloorArrayOfFour", R"({"root":)" + kEnvelope + R"(,"channels":{"live":[1,2,3,4]}})",
             "trailing characters at line 1 column 76", "invalid length 4, expected fewer elements in array"},
        Case{"FloorNegative", R"({"root":)" + kEnvelope + R"(,"channels":{"live":[1,-2,3]}})",
             "invalid value: integer `-2`, expected u64 at line 1 column 72", "invalid value: integer `-2`, expected u64"},
        Case{"FloorNotARecord", R"({"root":)" + kEnvelope + R"(,"channels":{"live":0}})",
             "invalid type: integer `0`, expected struct ChannelFloor at line 1 column 69",
             "invalid type: integer `0`, expected struct ChannelFloor"},
        Case{"ArrayOfOne", "[" + kEnvelope + "]", "ok", "ok"},
        Case{"ArrayOfTwo", "[" + kEnvelope + R"(,{"live":[1,2,3]}])", "ok", "ok"},
        Case{"ArrayOfThree", "[" + kEnvelope + ",{},{}]", "trailing characters at line 1 column 46",
             "invalid length 3, expected fewer elements in array"},
        Case{"EmptyArray", "[]", "invalid length 0, expected struct TrustState with 2 elements at line 1 column 2",
             "invalid length 0, expected struct TrustState with 2 elements"},
        Case{"NotARecord", R"("state")", R"(invalid type: string "state", expected struct TrustState at line 1 column 1)",
             R"(invalid type: string "state", expected struct TrustState)"},
        Case{"TextAfterTheDocument", R"({"root":)" + kEnvelope + "} {}", "trailing characters at line 1 column 51",
             "unparsable: trailing characters at line 1 column 51"},
        Case{"WhitespaceAround", "\n\t {\"root\" : " + kEnvelope + " }\r\n", "ok", "ok"}),
    case_name<Case>);

// A state read without channels has none, and the writer still emits "channels": {}.
TEST(TrustStateValues, OnlyRootHasNoFloorsAndGainsChannelsWhenWritten) {
    const auto state = TrustState::from_json(R"({"root":)" + kEnvelope + "}");
    ASSERT_TRUE(state.has_value());
    EXPECT_TRUE(state->channels.empty());
    const auto text = state->to_pretty_json();
    ASSERT_TRUE(text.has_value());
    // The pretty writer indents by two spaces and puts a space after each colon. `signed` keeps
    // its received key order "b" then "a" rather than sorting, and an empty list is written as [].
    EXPECT_EQ(*text, R"({
  "root": {
    "signed": {
      "b": 1,
      "a": 2
    },
    "signatures": []
  },
  "channels": {}
})");
}

TEST(TrustStateValues, RepeatedChannelTakesItsLastFloors) {
    // "live" occurs twice, first [1,2,3] and later [7,8,9], with "beta" in between.
    const auto state = TrustState::from_json(
        R"({"root":)" + kEnvelope + R"(,"channels":{"live":[1,2,3],"beta":[4,5,6],"live":[7,8,9]}})");
    ASSERT_TRUE(state.has_value());
    // The later "live" replaces the earlier one, so two channels remain.
    ASSERT_EQ(state->channels.size(), 2U);
    EXPECT_EQ(state->channels.at("live"), (ChannelFloor{7, 8, 9}));
    EXPECT_EQ(state->channels.at("beta"), (ChannelFloor{4, 5, 6}));
}

// The fixture is exactly what the writer produces for itself: channels in byte order, `signed`
// keys in received order (not sorted), numbers of every kind, escapes and UTF-8 text.
TEST(TrustStateWrite, FixtureReadsAndWritesBackByteForByte) {
    // The fixture must read, list its `signed` keys in this exact unsorted order, and then write
    // back byte for byte.
    const std::string text = record_fixture("trust_state.json");
    const auto state = TrustState::from_json(text);
    ASSERT_TRUE(state.has_value()) << json_error(state.error());
    EXPECT_EQ(keys_of(state->root.signed_value),
              (std::vector<std::string>{"version", "schema_version", "expires_utc", "roles", "keys", "numbers", "text",
                                        "nothing", "flags", "empty"}));
    const auto written = state->to_pretty_json();
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, text);
    // The written text reads back to an equal state.
    const auto back = TrustState::from_json(*written);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, *state);
}

TEST(TrustStateWrite, CompactFormAndCanonicalSignedSurviveARoundTrip) {
    // As received: unsorted, repeated and spaced keys; channels out of order.
    const std::string received =
        R"({ "channels": {"z": [0,0,0], "a": {"release_version": 3, "snapshot_version": 2, "timestamp_version": 1}},)"
        R"( "root": {"signatures": [["k","S"]], "signed": {"version": 1, "b": [1.5, -0, 1e300, -7, {"y": null, "x": true}],)"
        R"( "a": "\u00e9\t", "version": 2}}, "ignored": 0 })";
    const auto state = TrustState::from_json(received);
    ASSERT_TRUE(state.has_value()) << json_error(state.error());

    // In the compact output, root comes before channels, and "a" sorts before "z". The signature
    // is written as an object, -0 as 0 and 1e300 as 1e+300. The é is written as raw UTF-8 bytes
    // while the tab stays escaped. "version" keeps its first place with value 2, and "ignored" is
    // dropped.
    const std::string compact = json::to_compact_json(*state);
    EXPECT_EQ(compact,
              "{\"root\":{\"signed\":{\"version\":2,\"b\":[1.5,0,1e+300,-7,{\"y\":null,\"x\":true}],\"a\":\"\xc3\xa9\\t\"},"
              "\"signatures\":[{\"keyid\":\"k\",\"sig\":\"S\"}]},"
              "\"channels\":{\"a\":{\"timestamp_version\":1,\"snapshot_version\":2,\"release_version\":3},"
              "\"z\":{\"timestamp_version\":0,\"snapshot_version\":0,\"release_version\":0}}}");

    // Both the compact and the pretty texts must read back to a state equal to the one that was
    // written.
    const auto from_compact = TrustState::from_json(compact);
    ASSERT_TRUE(from_compact.has_value());
    EXPECT_EQ(*from_compact, *state);

    const auto pretty = state->to_pretty_json();
    ASSERT_TRUE(pretty.has_value());
    const auto from_pretty = TrustState::from_json(*pretty);
    ASSERT_TRUE(from_pretty.has_value());
    EXPECT_EQ(*from_pretty, *state);

    // What the signatures are made over is unchanged by a save and reload.
    const auto original = SignedEnvelope::from_json(
        R"({"signatures":[],"signed":{"version":1,"b":[1.5,-0,1e300,-7,{"y":null,"x":true}],"a":"\u00e9\t","version":2}})");
    ASSERT_TRUE(original.has_value());
    // The canonical form of `signed` is the same after a save and reload as when it was first
    // received, so anything computed over that canonical form is unchanged.
    EXPECT_EQ(json::canonical_json(from_pretty->root.signed_value), json::canonical_json(original->signed_value));
}

}  // namespace
}  // namespace launcher_core
