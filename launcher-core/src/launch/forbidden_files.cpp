#include "launch/forbidden_files.hpp"

#include "byte_class.hpp"
#include "fs/path_rules.hpp"
#include "platform/file_identity.hpp"
#include "platform/open_folder.hpp"
#include "platform/paths.hpp"
#include "utf8.hpp"

#include <fmt/format.h>
#include <set>

namespace launcher_core {
namespace {

class ForbiddenScan {
public:
    ForbiddenScan(const std::vector<std::string>& forbidden, std::string_view component) : component_(component) {
        for (const auto& entry : forbidden) suffixes_.push_back(ascii_lowercase(entry));
    }

    Result<void> scan(const std::filesystem::path& folder) {
        // Listed through the platform layer, which gives the path the form that has no length
        // limit on Windows: a deep install root is scanned as any other.
        auto opened = platform::OpenFolder::open(folder);
        if (!opened) return fail(io_path_error(folder, opened.error()));
        return scan_open(folder, *opened);
    }

private:
    Result<void> scan_open(const std::filesystem::path& folder, const platform::OpenFolder& opened) {
        // `Data` is itself a junction, so links are followed; remembering every folder entered
        // keeps a link back up the tree from recursing without end.
        if (auto identity = platform::file_identity(folder)) {
            if (!entered_.insert(*identity).second) return {};
        }
        auto entries = opened.entries();
        if (!entries) return fail(io_path_error(folder, entries.error()));
        for (const auto& entry : *entries) {
            const auto path = folder / path_from_utf8(entry.name);
            if (entry.info.is_directory) {
                if (auto found = scan(path); !found) return found;
                continue;
            }
            // A link that leads to a folder is scanned as one; any other (to a file, dangling) is
            // a name like any other.
            if (entry.info.is_link) {
                if (auto linked = platform::OpenFolder::open(path)) {
                    if (auto found = scan_open(path, *linked); !found) return found;
                    continue;
                }
            }
            if (auto found = check_name(path); !found) return found;
        }
        return {};
    }

    Result<void> check_name(const std::filesystem::path& path) const {
        const std::string name = ascii_lowercase(utf8::lossy(platform::path_text(path.filename())));
        for (const auto& suffix : suffixes_) {
            if (name.ends_with(suffix)) {
                return fail(CoreError::InvalidLaunchState{
                    std::string(component_),
                    fmt::format("forbidden file '{}' found in Data directory", utf8::lossy(platform::path_text(path)))});
            }
        }
        return {};
    }

    std::string_view component_;
    std::vector<std::string> suffixes_;
    std::set<platform::FileIdentity> entered_;
};

}  // namespace

Result<void> scan_forbidden_data_files(const std::filesystem::path& folder, const std::vector<std::string>& forbidden,
                                       std::string_view component) {
    ForbiddenScan scan(forbidden, component);
    return scan.scan(folder);
}

}  // namespace launcher_core
