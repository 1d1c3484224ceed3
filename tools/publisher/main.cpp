// zoka-publish: builds signed mirror trees for tests, the demo and the benchmarks.
//
//   zoka-publish keygen   --keys DIR [--keys-per-role N] [--threshold T]
//   zoka-publish root     --keys DIR --mirror DIR [--expires WHEN]
//   zoka-publish rotate   --keys DIR --new-keys DIR --mirror DIR --roles ROLE[,ROLE...]
//                         [--keys-per-role N] [--threshold T] [--expires WHEN]
//   zoka-publish release  --keys DIR --mirror DIR --channel NAME --version N --source DIR
//                         [--display-version TEXT] [--timestamp-version N] [--snapshot-version N]
//                         [--timestamp-expires WHEN] [--snapshot-expires WHEN] [--release-expires WHEN]
//                         [--min-size N --avg-size N --max-size N] [--jobs N]
//                         [--launcher FILE --launcher-version N [--launcher-display-version TEXT]]
//   zoka-publish dev-root --keys DIR --mirror DIR [--expires WHEN]
//
// WHEN is an RFC 3339 time or a time from now: "+30d", "+12h", "+90m", "+3600s".
// Key folders hold private keys: keep them out of the repository.
#include "publisher/key_set.hpp"
#include "publisher/mirror_layout.hpp"
#include "publisher/release_publisher.hpp"
#include "publisher/root_writer.hpp"


#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace launcher_publisher;
using launcher_core::UtcTime;

// Printed with the specific problem for a bad or missing command, or for option syntax that does
// not parse.
constexpr std::string_view kUsage =
    "usage: zoka-publish keygen|root|rotate|release|dev-root [--option value ...]\n"
    "see the comment at the top of tools/publisher/main.cpp for every option\n";

// The options after the command, each "--name value".
class Options {
public:
    // Takes argv[1] as the command and reads pairs from argv[2] on. A later repeat of the same
    // name overwrites the earlier value, and a name with no value after it is an error.
    static std::optional<Options> parse(int argc, char** argv, std::string& error) {
        Options out;
        for (int i = 2; i < argc; i += 2) {
            const std::string_view name = argv[i];
            // For example, "--jobs" as the last argument, or a bare value where a name should be,
            // ends parsing with an error.
            if (!name.starts_with("--") || i + 1 >= argc) {
                error = "expected --option value, got '" + std::string(name) + "'";
                return std::nullopt;
            }
            out.values_[std::string(name.substr(2))] = argv[i + 1];
        }
        return out;
    }

    // Every lookup records the name as used. problems() then reports any supplied option that the
    // command never asked for.
    std::optional<std::string> text(const std::string& name) {
        const auto found = values_.find(name);
        if (found == values_.end()) return std::nullopt;
        used_.push_back(name);
        return found->second;
    }

    // A missing option is recorded as an error and gives an empty string, so the caller can go on
    // collecting problems before options_ok stops it.
    std::string required(const std::string& name) {
        auto value = text(name);
        if (!value) errors_.push_back("missing --" + name);
        return value.value_or("");
    }

    // The whole value must parse. "12x" and "-1" are both errors, not a partial or wrapped number.
    std::optional<std::uint64_t> number(const std::string& name) {
        auto value = text(name);
        if (!value) return std::nullopt;
        std::uint64_t out = 0;
        const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), out);
        if (ec != std::errc() || end != value->data() + value->size()) {
            errors_.push_back("--" + name + " needs a whole number, got '" + *value + "'");
            return std::nullopt;
        }
        return out;
    }

    // A missing option gives 0 and an error. A present but malformed one is reported by number()
    // alone, so it is never reported twice.
    std::uint64_t required_number(const std::string& name) {
        if (!values_.contains(name)) errors_.push_back("missing --" + name);
        return number(name).value_or(0);
    }

    // An RFC 3339 time, or "+N" and one of s, m, h, d counted from `now`.
    std::optional<UtcTime> when(const std::string& name, UtcTime now) {
        auto value = text(name);
        if (!value) return std::nullopt;
        // Needs at least "+", one digit and a unit. Shorter text such as "+d" falls through to the
        // error.
        if (value->size() >= 3 && value->front() == '+') {
            static const std::map<char, std::int64_t> units = {{'s', 1}, {'m', 60}, {'h', 3600}, {'d', 86400}};
            const auto unit = units.find(value->back());
            std::int64_t count = 0;
            const char* first = value->data() + 1;
            const char* last = value->data() + value->size() - 1;
            const auto [end, ec] = std::from_chars(first, last, count);
            // The count lies between the "+" and the unit letter and must fill that span. For
            // example, "+30d" gives 30 * 86400 = 2592000 seconds after now, keeping its sub-second
            // part.
            if (unit != units.end() && ec == std::errc() && end == last && count >= 0 && count < 3650000) {
                return UtcTime::from_unix(now.unix_seconds() + count * unit->second, now.subsec_nanos());
            }
        } else if (auto parsed = UtcTime::parse_rfc3339(*value)) {
            return *parsed;
        }
        errors_.push_back("--" + name + " needs an RFC 3339 time or +N with s, m, h or d, got '" + *value + "'");
        return std::nullopt;
    }

    // Every problem found so far, including options that no one asked for.
    std::vector<std::string> problems() const {
        // An option only read on some path counts as unknown when that path is not taken;
        // --launcher-version given without --launcher is one case.
        std::vector<std::string> out = errors_;
        for (const auto& [name, value] : values_) {
            if (std::find(used_.begin(), used_.end(), name) == used_.end()) out.push_back("unknown option --" + name);
        }
        return out;
    }

private:
    std::map<std::string, std::string> values_;
    std::vector<std::string> used_;
    std::vector<std::string> errors_;
};

// Exit code 1 marks a failed operation, while option and usage problems return 2.
int report(const launcher_core::CoreError& error) {
    std::fprintf(stderr, "zoka-publish: %s\n", launcher_core::core_error_to_string(error).c_str());
    return 1;
}

// Prints every problem at once, so one run shows all of the mistakes in its options.
bool options_ok(const Options& options) {
    const auto problems = options.problems();
    for (const auto& problem : problems) std::fprintf(stderr, "zoka-publish: %s\n", problem.c_str());
    return problems.empty();
}

// Splits on commas, and each piece must be a role name. An empty list, a trailing comma or doubled
// commas give an empty name, which role_from_name rejects.
std::vector<Role> parse_roles(const std::string& text, std::optional<launcher_core::CoreError>& error) {
    std::vector<Role> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        // When no comma is left, the piece ends at the text's end and start moves past it, which
        // ends the loop.
        const std::size_t comma = std::min(text.find(',', start), text.size());
        auto role = role_from_name(std::string_view(text).substr(start, comma - start));
        if (!role) {
            error = role.error();
            return {};
        }
        out.push_back(*role);
        start = comma + 1;
    }
    return out;
}

int keygen(Options& options) {
    const std::string folder = options.required("keys");
    // Unset options fall back to one key per role and threshold 1. generate checks the pair, so
    // the options are not checked here.
    const auto per_role = options.number("keys-per-role").value_or(1);
    const auto threshold = options.number("threshold").value_or(1);
    // All options are read before this check, so unknown-option detection sees every name this
    // command uses.
    if (!options_ok(options)) return 2;
    auto keys = KeySet::generate(per_role, threshold);
    if (!keys) return report(keys.error());
    if (auto saved = save_key_set(*keys, folder); !saved) return report(saved.error());
    std::printf("wrote %llu keys per role into %s\n", static_cast<unsigned long long>(per_role), folder.c_str());
    return 0;
}

int root(Options& options, UtcTime now) {
    const std::string folder = options.required("keys");
    const std::string mirror = options.required("mirror");
    // Without --expires, the root expires kDefaultRootLifetime seconds after now.
    const auto expires = options.when("expires", now).value_or(
        UtcTime::from_unix(now.unix_seconds() + kDefaultRootLifetime, now.subsec_nanos()));
    if (!options_ok(options)) return 2;
    auto keys = load_key_set(folder);
    if (!keys) return report(keys.error());
    if (auto written = write_first_root(mirror, *keys, expires); !written) return report(written.error());
    std::printf("wrote %s/root.1.json\n", mirror.c_str());
    return 0;
}

int rotate(Options& options, UtcTime now) {
    const std::string folder = options.required("keys");
    const std::string new_folder = options.required("new-keys");
    const std::string mirror = options.required("mirror");
    const std::string role_list = options.required("roles");
    const auto per_role = options.number("keys-per-role").value_or(1);
    const auto threshold = options.number("threshold").value_or(1);
    const auto expires = options.when("expires", now).value_or(
        UtcTime::from_unix(now.unix_seconds() + kDefaultRootLifetime, now.subsec_nanos()));
    // Option problems are caught before the role list is parsed or any key is loaded.
    if (!options_ok(options)) return 2;
    std::optional<launcher_core::CoreError> role_error;
    const auto roles = parse_roles(role_list, role_error);
    if (role_error) return report(*role_error);

    auto old_keys = load_key_set(folder);
    if (!old_keys) return report(old_keys.error());
    // The listed roles get fresh keys while the others keep the old set's keys, so the rotated
    // root can be signed with the old set and the new one.
    auto new_keys = old_keys->with_new_keys(roles, per_role, threshold);
    if (!new_keys) return report(new_keys.error());
    // The new keys are saved first: a root that no one holds the keys of must never be written.
    if (auto saved = save_key_set(*new_keys, new_folder); !saved) return report(saved.error());
    if (auto written = write_rotated_root(mirror, *old_keys, *new_keys, expires); !written) {
        return report(written.error());
    }
    // The version printed is read back from the mirror after the write, not taken from the loaded
    // keys.
    std::printf("wrote %s/root.%llu.json; its keys are in %s\n", mirror.c_str(),
                static_cast<unsigned long long>(latest_root_version(mirror)), new_folder.c_str());
    return 0;
}

// Fills ReleaseOptions from the command line. Optional versions and expiry times stay unset when
// absent, so publish_release receives them as nullopt.
int release(Options& options, UtcTime now) {
    ReleaseOptions release;
    const std::string folder = options.required("keys");
    release.mirror = options.required("mirror");
    release.channel = options.required("channel");
    release.source = options.required("source");
    release.version = options.required_number("version");
    release.display_version = options.text("display-version").value_or("");
    release.timestamp_version = options.number("timestamp-version");
    release.snapshot_version = options.number("snapshot-version");
    release.now = now;
    release.timestamp_expires = options.when("timestamp-expires", now);
    release.snapshot_expires = options.when("snapshot-expires", now);
    release.release_expires = options.when("release-expires", now);
    // Values above UINT32_MAX are clamped before narrowing, so an oversized size does not wrap to
    // a small one.
    release.chunk_params.min_size = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(options.number("min-size").value_or(kDefaultChunkParams.min_size), UINT32_MAX));
    release.chunk_params.avg_size = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(options.number("avg-size").value_or(kDefaultChunkParams.avg_size), UINT32_MAX));
    release.chunk_params.max_size = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(options.number("max-size").value_or(kDefaultChunkParams.max_size), UINT32_MAX));
    // A missing --jobs is passed on as 0.
    release.jobs = options.number("jobs").value_or(0);
    // --launcher-version is required only when --launcher is given, and only then are the two
    // launcher version options read.
    if (auto launcher = options.text("launcher")) {
        LauncherInput input;
        input.executable = *launcher;
        input.version = options.required_number("launcher-version");
        input.display_version = options.text("launcher-display-version").value_or("");
        release.launcher = std::move(input);
    }
    // Every option is read before this check, including the conditional launcher ones, so
    // problems() sees them all.
    if (!options_ok(options)) return 2;

    auto keys = load_key_set(folder);
    if (!keys) return report(keys.error());
    auto published = publish_release(release, *keys);
    if (!published) return report(published.error());
    // The chunk counts come from the store in publish_release's result: chunks written new versus
    // existing chunk files found to match.
    std::printf("published %s release %llu (timestamp %llu, snapshot %llu): %llu bytes, %llu new chunks, "
                "%llu reused\n",
                release.channel.c_str(), static_cast<unsigned long long>(published->manifest.version),
                static_cast<unsigned long long>(published->timestamp_version),
                static_cast<unsigned long long>(published->snapshot_version),
                static_cast<unsigned long long>(published->bytes_read),
                static_cast<unsigned long long>(published->chunks_written),
                static_cast<unsigned long long>(published->chunks_reused));
    return 0;
}

// The build's development trust root: one key per role, threshold 1, and root.1.json. Keys
// already in the folder are kept, so a rebuild after a lost root signs with the same keys.
int dev_root(Options& options, UtcTime now) {
    // Unlike root, a key folder that cannot be loaded is not an error here.
    const std::string folder = options.required("keys");
    const std::string mirror = options.required("mirror");
    const auto expires = options.when("expires", now).value_or(
        UtcTime::from_unix(now.unix_seconds() + kDefaultRootLifetime, now.subsec_nanos()));
    if (!options_ok(options)) return 2;
    auto keys = load_key_set(folder);
    // Any load failure leads to generating one key per role. save_key_set then refuses a non-empty
    // folder, so a folder that exists but cannot be loaded is reported, not overwritten.
    if (!keys) {
        auto fresh = KeySet::generate(1, 1);
        if (!fresh) return report(fresh.error());
        if (auto saved = save_key_set(*fresh, folder); !saved) return report(saved.error());
        keys = std::move(*fresh);
    }
    // Written with the loaded or newly saved keys, so the keys needed to sign with this root are
    // always on disk.
    if (auto written = write_first_root(mirror, *keys, expires); !written) return report(written.error());
    return 0;
}

}  // namespace

// Exit codes: 0 on success, 1 when an operation fails, 2 for usage or option errors.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage.data(), stderr);
        return 2;
    }
    std::string error;
    // Options are parsed before the command is checked, so a syntax error is reported even for an
    // unknown command.
    auto options = Options::parse(argc, argv, error);
    if (!options) {
        std::fprintf(stderr, "zoka-publish: %s\n%s", error.c_str(), kUsage.data());
        return 2;
    }
    const std::string_view command = argv[1];
    // Read once, so every relative expiry time in a run counts from the same instant.
    const UtcTime now = UtcTime::now();
    if (command == "keygen") return keygen(*options);
    if (command == "root") return root(*options, now);
    if (command == "rotate") return rotate(*options, now);
    if (command == "release") return release(*options, now);
    if (command == "dev-root") return dev_root(*options, now);
    // An unknown command is reported only after options have parsed, and no option is used.
    std::fprintf(stderr, "zoka-publish: unknown command '%s'\n%s", argv[1], kUsage.data());
    return 2;
}
