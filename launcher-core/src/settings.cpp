/*
 * Loads, checks and writes the launcher's TOML settings, and works out the mirror list and the
 * default install folder. Reading parses the whole text first. It then finds each known key
 * through the `kFields` table and applies the keys in the order they stand in the file, on top of
 * `defaults()`. The channel name is checked last. Writing walks the same table in its fixed order
 * and appends one "key = value" line per field. Each read or write helper returns an expected
 * value, so the first failing key stops the whole load or save.
 */
#include "settings.hpp"

#include "fs/path_rules.hpp"
#include "fs/whole_file.hpp"
#include "platform/paths.hpp"
#include "utf8.hpp"
#include "value_names.hpp"

#include <array>
#include <fmt/format.h>
#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <expected>
#include <limits>

// The built-in update mirrors, given at build time as one text (see `parse_mirror_list`).
#ifndef ZOKA_LAUNCHER_MIRRORS
#define ZOKA_LAUNCHER_MIRRORS ""
#endif

namespace launcher_core {

namespace {

// The accepted spellings of `ClientKind`; they are listed in the error for an unknown name and
// match `client_kind_from_name` and `client_kind_name`.
constexpr std::array<std::string_view, 2> kClientKindNames = {"client", "unity"};

namespace names = value_names;

// The folder name that `default_install_root` appends to whichever base folder it finds.
constexpr std::string_view kInstallFolderName = "ZOKA";
// The largest integer TOML can hold; `write_unsigned` refuses anything above it.
constexpr std::int64_t kMaxTomlInteger = std::numeric_limits<std::int64_t>::max();

// ---------------------------------------------------------------------------------------------
// Reading

template <typename T>
using ReadResult = std::expected<T, TomlDeError>;

// Positions an error at the start of a region, so a multi-line value is reported at its first
// character.
TomlDeError error_at(const toml::source_region& where, std::string message) {
    return TomlDeError{std::move(message), where.begin.line, where.begin.column};
}

TomlDeError error_at(const toml::node& node, std::string message) { return error_at(node.source(), std::move(message)); }

// What was found, in the words of the type errors ("integer `-1`", "string \"x\"", "map").
std::string describe(const toml::node& node) {
    // Only the found value's own text goes into the type error, so a wrong value can be pointed at
    // without printing the whole document.
    switch (node.type()) {
        case toml::node_type::string: return names::found_string(node.as_string()->get());
        case toml::node_type::integer: return names::found_signed(node.as_integer()->get());
        case toml::node_type::floating_point: return names::found_float(node.as_floating_point()->get());
        case toml::node_type::boolean: return names::found_bool(node.as_boolean()->get());
        case toml::node_type::array: return std::string(names::kFoundSequence);
        case toml::node_type::table: return std::string(names::kFoundMap);
        case toml::node_type::date:
        case toml::node_type::time:
        case toml::node_type::date_time: return "datetime";
        case toml::node_type::none: break;
    }
    // Reached for `none` and for any node type not listed above.
    return "nothing";
}

// Builds the error in the unexpected form, so every reader can return it directly whatever its
// value type.
std::unexpected<TomlDeError> invalid_type(const toml::node& node, std::string_view expected) {
    return std::unexpected(error_at(node, names::invalid_type(describe(node), expected)));
}

// `expected` names the wanted type in the error; a path and plain text are both strings but are
// reported under different names.
ReadResult<std::string> read_string(const toml::node& node, std::string_view expected) {
    if (const auto* value = node.as_string()) return value->get();
    return invalid_type(node, expected);
}

ReadResult<bool> read_bool(const toml::node& node) {
    if (const auto* value = node.as_boolean()) return value->get();
    return invalid_type(node, names::kBoolean);
}

ReadResult<std::int64_t> read_signed(const toml::node& node) {
    if (const auto* value = node.as_integer()) return value->get();
    return invalid_type(node, names::kI64);
}

// An unsigned integer up to `max`. `type_name` is named for a value of another type,
// `range_name` for an integer out of range (they differ only for an optional number).
ReadResult<std::uint64_t> read_unsigned(const toml::node& node, std::string_view type_name, std::string_view range_name,
                                        std::uint64_t max) {
    // A float such as 4.0 is not an integer node here, so it is refused as the wrong type rather
    // than converted.
    const auto* value = node.as_integer();
    if (value == nullptr) return invalid_type(node, type_name);
    const std::int64_t number = value->get();
    // Both bounds are tested on the signed value: -1 fails the first test before any cast, and
    // with `max` at the u32 limit, 4294967296 fails the second.
    if (number < 0 || static_cast<std::uint64_t>(number) > max) {
        return std::unexpected(error_at(node, names::invalid_value(names::found_signed(number), range_name)));
    }
    return static_cast<std::uint64_t>(number);
}

// Same range as `read_u64`; only the name in the error differs.
ReadResult<std::uint64_t> read_usize(const toml::node& node) {
    return read_unsigned(node, names::kUsize, names::kUsize, std::numeric_limits<std::uint64_t>::max());
}

ReadResult<std::uint64_t> read_u64(const toml::node& node) {
    return read_unsigned(node, names::kU64, names::kU64, std::numeric_limits<std::uint64_t>::max());
}

// Present means a value: TOML has no null, so "no limit" is only ever an absent key.
ReadResult<std::optional<std::uint64_t>> read_optional_u64(const toml::node& node) {
    // The plain `std::uint64_t` result converts into the optional, so a present key always gives a
    // value and never an empty optional.
    return read_unsigned(node, names::kOption, names::kU64, std::numeric_limits<std::uint64_t>::max());
}

ReadResult<std::uint32_t> read_u32(const toml::node& node) {
    // `read_unsigned` has already bounded the value by the u32 maximum, so the narrowing cast
    // below keeps it unchanged.
    auto number = read_unsigned(node, names::kU32, names::kU32, std::numeric_limits<std::uint32_t>::max());
    if (!number) return std::unexpected(std::move(number.error()));
    return static_cast<std::uint32_t>(*number);
}

ReadResult<std::string> read_text(const toml::node& node) { return read_string(node, names::kString); }

// Parsed TOML strings are UTF-8, so the text goes through `path_from_utf8` instead of the native
// narrow encoding.
ReadResult<std::filesystem::path> read_path(const toml::node& node) {
    auto text = read_string(node, names::kPathString);
    if (!text) return std::unexpected(std::move(text.error()));
    return path_from_utf8(*text);
}

// Only an array whose elements are all strings is accepted; the first non-string element's error
// is returned and the partial list is dropped.
ReadResult<std::vector<std::string>> read_string_list(const toml::node& node) {
    const auto* array = node.as_array();
    if (array == nullptr) return invalid_type(node, names::kSequence);
    std::vector<std::string> list;
    list.reserve(array->size());
    for (const toml::node& element : *array) {
        auto text = read_string(element, names::kString);
        if (!text) return std::unexpected(std::move(text.error()));
        list.push_back(std::move(*text));
    }
    return list;
}

// `at` is the position to blame: the string value itself, or the key in the table form.
ReadResult<ClientKind> client_kind_from_name(const toml::source_region& at, std::string_view name) {
    if (name == "client") return ClientKind::client;
    if (name == "unity") return ClientKind::unity;
    return std::unexpected(error_at(at, names::unknown_variant(name, kClientKindNames)));
}

// "client" or "unity", or the one-key table form of an enumeration ({ unity = {} }), whose
// value must be empty: the variants carry no data.
ReadResult<ClientKind> read_client_kind(const toml::node& node) {
    // The same expected-type text serves the wrong-type error and the key-count error below.
    const std::string expected = names::enumeration("ClientKind");
    if (const auto* text = node.as_string()) return client_kind_from_name(node.source(), text->get());
    const auto* table = node.as_table();
    if (table == nullptr) return invalid_type(node, expected);
    // An empty table or one naming two variants is refused here, before any key is looked at.
    if (table->size() != 1) {
        return std::unexpected(error_at(
            node, fmt::format("expected a table with exactly one key for {}, found {} keys", expected, table->size())));
    }
    const auto entry = table->begin();  // its proxy pair lives in the iterator
    const auto& [key, value] = *entry;
    auto kind = client_kind_from_name(key.source(), key.str());
    if (!kind) return kind;
    // Both `{}` and `[]` are taken as an empty payload.
    const bool empty_table = value.is_table() && value.as_table()->empty();
    const bool empty_array = value.is_array() && value.as_array()->empty();
    // The error points at the payload, not at the key, so `{ unity = 1 }` is reported where the 1
    // stands.
    if (!empty_table && !empty_array) return invalid_type(value, "unit variant");
    return kind;
}

// Reads one value with `read` and stores it in the field `member`.
template <auto member, auto read>
ReadResult<void> read_into(const toml::node& node, LauncherSettings& settings) {
    // The field is assigned only on success, so a failed read leaves the record as it was.
    auto value = read(node);
    if (!value) return std::unexpected(std::move(value.error()));
    settings.*member = std::move(*value);
    return {};
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
    // The byte cap is enforced while reading, so an oversized file fails before any parsing.
    auto text = read_whole_file(path, kSettingsFileMaxBytes);
    if (!text) return text;
    // Invalid UTF-8 is reported as an I/O error on the path (EILSEQ), not as a TOML error, so the
    // message names the file.
    if (!utf8::is_valid(*text)) return fail(io_path_error(path, EILSEQ));
    return text;
}

// ---------------------------------------------------------------------------------------------
// Writing

using WriteResult = std::expected<void, TomlSerError>;

// Bytes 0x80 and above are not control bytes here; UTF-8 validity is checked separately before
// writing.
bool is_toml_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// A TOML string that reads back as `text`: a plain basic string when nothing needs escaping; a
// literal string when only backslashes or double quotes would (so a Windows path stays as
// written); otherwise a basic string with escapes.
void write_string(std::string& out, std::string_view text) {
    // One scan records every trait that decides the string form, before any output is produced.
    bool has_quote_or_backslash = false;
    bool has_apostrophe = false;
    bool has_control = false;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        has_quote_or_backslash |= c == '"' || c == '\\';
        has_apostrophe |= c == '\'';
        has_control |= is_toml_control(c);
    }
    // A literal string cannot hold an apostrophe and neither form may hold raw control bytes; for
    // example C:\Games has a backslash but no apostrophe, so it is written as 'C:\Games'.
    if (!has_control && (!has_quote_or_backslash || !has_apostrophe)) {
        const char quote = has_quote_or_backslash ? '\'' : '"';
        out += quote;
        out += text;
        out += quote;
        return;
    }
    // The escaped form handles anything else, such as a text holding both " and ', or a tab.
    out += '"';
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (is_toml_control(c)) {
                    out += fmt::format("\\u{:04X}", c);
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

WriteResult write_text(std::string& out, std::string_view text) {
    // `write_string` copies bytes as they are, so invalid UTF-8 has to be refused here, before it
    // could end up in the file.
    if (!utf8::is_valid(text)) return std::unexpected(TomlSerError{"string contains invalid UTF-8 characters"});
    write_string(out, text);
    return {};
}

// Up to one element on the key's line; two or more one per line, indented, each with a comma.
WriteResult write_text_list(std::string& out, const std::vector<std::string>& list) {
    // Examples: an empty list is written as [] and one element as ["a"], both on the key's line.
    if (list.size() <= 1) {
        out += '[';
        if (!list.empty()) {
            if (auto written = write_text(out, list.front()); !written) return written;
        }
        out += ']';
        return {};
    }
    // The trailing comma after the last element is valid TOML and keeps every element line alike.
    out += "[\n";
    for (const std::string& element : list) {
        out += "    ";
        if (auto written = write_text(out, element); !written) return written;
        out += ",\n";
    }
    out += ']';
    return {};
}

// TOML integers are signed 64-bit; a larger unsigned value has no TOML form.
WriteResult write_unsigned(std::string& out, std::string_view key, std::uint64_t value) {
    // For example, 9223372036854775807 is written, while 9223372036854775808 fails and the key is
    // named in the error.
    if (value > static_cast<std::uint64_t>(kMaxTomlInteger)) {
        return std::unexpected(TomlSerError{fmt::format("out-of-range value for u64 type (`{}` = {})", key, value)});
    }
    out += fmt::format("{}", value);
    return {};
}

WriteResult write_bool(std::string& out, std::string_view, bool value) {
    out += value ? "true" : "false";
    return {};
}

WriteResult write_signed(std::string& out, std::string_view, std::int64_t value) {
    out += fmt::format("{}", value);
    return {};
}

WriteResult write_u32(std::string& out, std::string_view, std::uint32_t value) {
    out += fmt::format("{}", value);
    return {};
}

WriteResult write_text_value(std::string& out, std::string_view, const std::string& text) { return write_text(out, text); }

WriteResult write_text_list_value(std::string& out, std::string_view, const std::vector<std::string>& list) {
    return write_text_list(out, list);
}

WriteResult write_client_kind(std::string& out, std::string_view, ClientKind kind) {
    // The variant names are fixed ASCII, so no UTF-8 check is needed.
    write_string(out, client_kind_name(kind));
    return {};
}

WriteResult write_path(std::string& out, std::string_view, const std::filesystem::path& path) {
    // `platform::path_utf8` gives no text when the path has no UTF-8 form, and that is reported as
    // a serialisation error.
    const std::optional<std::string> text = platform::path_utf8(path);
    if (!text) return std::unexpected(TomlSerError{"path contains invalid UTF-8 characters"});
    write_string(out, *text);
    return {};
}

template <typename T>
constexpr bool kIsOptional = false;
template <typename T>
constexpr bool kIsOptional<std::optional<T>> = true;

// Writes the line "key = value" of the field `member` with `write`; an optional field without
// a value has no line (TOML has no null).
template <auto member, auto write>
WriteResult write_from(std::string& out, std::string_view key, const LauncherSettings& settings) {
    // The key is passed on to `write` so that its errors can name the field.
    const auto& value = settings.*member;
    const auto line = [&](const auto& present) -> WriteResult {
        out += key;
        out += " = ";
        if (auto written = write(out, key, present); !written) return written;
        out += '\n';
        return {};
    };
    // Decided at compile time from the field's declared type, so only optional fields get the
    // skip-when-empty branch.
    if constexpr (kIsOptional<std::remove_cvref_t<decltype(value)>>) {
        if (!value) return {};
        return line(*value);
    } else {
        return line(value);
    }
}

// The file's keys, in the order of the record and of the written file: each named once, with
// how its value is read and written.
struct Field {
    // Both the TOML key looked up when reading and the left side of the written line.
    std::string_view key;
    ReadResult<void> (*read)(const toml::node&, LauncherSettings&);
    WriteResult (*write)(std::string&, std::string_view, const LauncherSettings&);
};

template <auto member, auto read, auto write>
constexpr Field field(std::string_view key) {
    // Each entry instantiates a reader and a writer bound to one member, so the table needs no
    // per-field code at run time.
    return Field{key, read_into<member, read>, write_from<member, write>};
}

using S = LauncherSettings;
// Keys not in this table are never looked up, so extra keys in a file are ignored;
// `builtin_mirrors` has no entry and never reaches the file.
constexpr Field kFields[] = {
    field<&S::mirror_urls, read_string_list, write_text_list_value>("mirror_urls"),
    field<&S::channel, read_text, write_text_value>("channel"),
    field<&S::default_client, read_client_kind, write_client_kind>("default_client"),
    field<&S::install_root, read_path, write_path>("install_root"),
    field<&S::telemetry_enabled, read_bool, write_bool>("telemetry_enabled"),
    field<&S::download_workers, read_usize, write_unsigned>("download_workers"),
    field<&S::max_download_bytes_per_sec, read_optional_u64, write_unsigned>("max_download_bytes_per_sec"),
    field<&S::reserve_free_bytes, read_u64, write_unsigned>("reserve_free_bytes"),
    field<&S::clock_skew_secs, read_signed, write_signed>("clock_skew_secs"),
    field<&S::allow_offline_play, read_bool, write_bool>("allow_offline_play"),
    field<&S::client_extra_args, read_string_list, write_text_list_value>("client_extra_args"),
    field<&S::unity_extra_args, read_string_list, write_text_list_value>("unity_extra_args"),
    field<&S::max_chunk_retries, read_u32, write_u32>("max_chunk_retries"),
};

// Stops at the first failing field; `out` may then hold partial text, which `to_toml` discards.
WriteResult write_document(const LauncherSettings& settings, std::string& out) {
    for (const Field& field : kFields) {
        if (auto written = field.write(out, field.key, settings); !written) return written;
    }
    return {};
}

}  // namespace

std::string_view client_kind_name(ClientKind kind) { return kind == ClientKind::unity ? "unity" : "client"; }

LauncherSettings LauncherSettings::defaults() {
    // The only default not given by a member initialiser, because it depends on the platform and
    // the current folder.
    LauncherSettings settings;
    settings.install_root = default_install_root();
    return settings;
}

Result<LauncherSettings> LauncherSettings::load(const std::filesystem::path& path) {
    std::error_code status_error;
    const std::filesystem::file_status status = std::filesystem::status(path, status_error);
    // Only a file that is not there means the defaults: a name that cannot be looked at (a folder
    // on the way the user may not search, an I/O error) may hide the player's settings, which a
    // later save of the defaults would then replace.
    if (status.type() == std::filesystem::file_type::not_found) return defaults();
    // Tested only after the not-found case, because a missing path can also show up in the error
    // code and must still give the defaults.
    if (status_error) return fail(io_path_error(path, status_error));
    // A folder, or any other non-file, is left for `read_whole_file` to refuse.
    auto text = read_text_file(path);
    if (!text) return fail(std::move(text.error()));
    return from_toml(*text);
}

Result<LauncherSettings> LauncherSettings::from_toml(std::string_view text) {
    toml::table document;
    try {
        // toml++ reports syntax errors by throwing; the catch turns the exception into the same
        // error kind as a bad value.
        document = toml::parse(text);
    } catch (const toml::parse_error& error) {
        // Only the start of the error region is kept, matching `error_at`.
        const toml::source_position& begin = error.source().begin;
        return fail(CoreError::TomlDe{TomlDeError{std::string(error.description()), begin.line, begin.column}});
    }

    // The keys are applied in the order they stand in the file, so the first bad value in the
    // file is the one reported.
    std::vector<std::pair<const Field*, const toml::node*>> found;
    // Only top-level keys are looked up, so a known key nested inside a table is not read.
    for (const Field& field : kFields) {
        if (const toml::node* node = document.get(field.key)) found.emplace_back(&field, node);
    }
    // Sorted by line and then column; table order does not matter, because each field is applied
    // once.
    std::ranges::sort(found, {}, [](const auto& entry) {
        const toml::source_position& begin = entry.second->source().begin;
        return std::pair(begin.line, begin.column);
    });

    // Starting from the defaults is what leaves every absent key at its default value.
    LauncherSettings settings = defaults();
    for (const auto& [field, node] : found) {
        // Returns at the first failing key in file order; the record built so far is discarded.
        if (auto read = field->read(*node, settings); !read) return fail(CoreError::TomlDe{std::move(read.error())});
    }
    // Checked after every key is read, so a bad value is reported before a bad channel name.
    if (auto channel = validate_channel_name(settings.channel); !channel) return fail(std::move(channel.error()));
    return settings;
}

Result<std::string> LauncherSettings::to_toml() const {
    // Checked before any text is produced, so an invalid channel name writes nothing.
    if (auto valid = validate_channel_name(channel); !valid) return fail(std::move(valid.error()));
    std::string out;
    if (auto written = write_document(*this, out); !written) return fail(CoreError::TomlSer{std::move(written.error())});
    return out;
}

Result<void> LauncherSettings::save(const std::filesystem::path& path) const {
    // The whole text is built before the file is touched, so a failing field never leaves a
    // partial file.
    auto document = to_toml();
    if (!document) return fail(std::move(document.error()));
    return write_file_atomic(path, *document);
}

LauncherSettings LauncherSettings::with_builtin_mirrors(std::span<const std::string> mirrors) const {
    // Every other field is copied unchanged.
    LauncherSettings settings = *this;
    settings.builtin_mirrors.assign(mirrors.begin(), mirrors.end());
    return settings;
}

std::vector<std::string> LauncherSettings::effective_mirrors() const {
    std::vector<std::string> result;
    result.reserve(mirror_urls.size() + builtin_mirrors.size());
    // User mirrors come first, so they are tried before the built-in ones.
    for (const auto* list : {&mirror_urls, &builtin_mirrors}) {
        for (const std::string& url : *list) {
            // A linear search per address keeps the first occurrence and its order; for example
            // ["a","b"] and ["b","c"] give ["a","b","c"], and a repeat inside one list is dropped
            // as well.
            if (std::ranges::find(result, url) == result.end()) result.push_back(url);
        }
    }
    return result;
}

std::filesystem::path default_install_root() {
    // The trim is used only to reject a blank folder such as "  "; a non-blank text is used
    // unchanged.
    if (const std::optional<std::string> folder = platform::local_app_data_text();
        folder && utf8::is_valid(*folder) && !utf8::trim(*folder).empty()) {
        return path_from_utf8(*folder) / kInstallFolderName;
    }
    std::error_code error;
    // Uses the error-code overload, so a failure to read the current folder falls through instead
    // of throwing.
    std::filesystem::path current = std::filesystem::current_path(error);
    if (!error && !current.empty()) return current / kInstallFolderName;
    // A relative path, resolved against whatever folder is current when it is used.
    return std::filesystem::path(".") / kInstallFolderName;
}

// When the macro is not defined it is empty, so the list is empty.
std::vector<std::string> builtin_mirror_list() { return parse_mirror_list(ZOKA_LAUNCHER_MIRRORS); }

std::vector<std::string> parse_mirror_list(std::string_view text) {
    std::vector<std::string> list;
    std::size_t start = 0;
    // The loop runs once past the end so that the last piece is ended at `text.size()`.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const bool separator = i == text.size() || text[i] == ';' || text[i] == ' ' || text[i] == '\t' ||
                               text[i] == '\n' || text[i] == '\r' || text[i] == '\f' || text[i] == '\v';
        if (!separator) continue;
        // Skipping empty pieces makes runs of separators harmless: "a;;b c" gives ["a", "b", "c"],
        // and an empty text gives no entries.
        if (i > start) list.emplace_back(text.substr(start, i - start));
        start = i + 1;
    }
    return list;
}

}  // namespace launcher_core
