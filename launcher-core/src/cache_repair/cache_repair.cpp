#include "cache_repair/cache_repair.hpp"

#include "byte_class.hpp"
#include "cache_repair/cache_files.hpp"
#include "cache_repair/packs.hpp"
#include "cache_repair/sdf_font_cache.hpp"
#include "cache_repair/shader_cache.hpp"
#include "fs/safe_join.hpp"
#include "platform/file_info.hpp"

#include <algorithm>
#include <ranges>

namespace launcher_core {
namespace {

RewrittenPackNames rewritten_pack_names(std::span<const std::string> written_files) {
    RewrittenPackNames names;
    for (const auto& path : written_files) {
        std::string normalized = path;
        std::ranges::replace(normalized, '\\', '/');
        const auto slash = normalized.rfind('/');
        auto name = ascii_lowercase(slash == std::string::npos ? normalized : normalized.substr(slash + 1));
        if (name.ends_with(".pak")) names.insert(std::move(name));
    }
    return names;
}

void append(std::vector<std::filesystem::path>& to, std::vector<std::filesystem::path>&& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

class Repair {
public:
    Repair(const std::filesystem::path& root, const ReleaseManifest& manifest, RewrittenPackNames rewritten)
        : root_(root), manifest_(manifest), rewritten_(std::move(rewritten)) {}

    Result<void> component(const std::string& name) {
        const auto found = manifest_.components.find(name);
        if (found == manifest_.components.end()) return {};
        const ComponentSpec& spec = found->second;
        auto folder = safe_join(root_, spec.mount_dir);
        if (!folder) return fail(std::move(folder.error()));
        if (!spec.launch) {
            if (!platform::file_info(*folder / "Index" / "current.txt")) return {};
            return packs(*folder);
        }
        if (!handled(client_folders_, *folder)) {
            client_folders_.push_back(*folder);
            auto shaders = repair_shader_cache(*folder);
            if (!shaders) return fail(std::move(shaders.error()));
            append(report_.shader_removed, std::move(shaders->removed));
            report_.shader_checked += shaders->checked;
            auto glyphs = repair_sdf_font_cache(*folder);
            if (!glyphs) return fail(std::move(glyphs.error()));
            append(report_.glyph_removed, std::move(glyphs->removed));
            report_.glyph_checked += glyphs->checked;
        }
        const auto& data = spec.launch->data_mount_component;
        if (!data) return {};
        const auto data_spec = manifest_.components.find(*data);
        if (data_spec == manifest_.components.end()) return {};
        auto data_folder = safe_join(root_, data_spec->second.mount_dir);
        if (!data_folder) return fail(std::move(data_folder.error()));
        return packs(*data_folder);
    }

    CacheRepairReport take_report() { return std::move(report_); }

private:
    static bool handled(const std::vector<std::filesystem::path>& folders, const std::filesystem::path& folder) {
        return std::ranges::find(folders, folder) != folders.end();
    }

    Result<void> packs(const std::filesystem::path& folder) {
        if (handled(pack_folders_, folder)) return {};
        pack_folders_.push_back(folder);
        auto part = repair_packs_in_dir(folder, rewritten_);
        if (!part) return fail(std::move(part.error()));
        append(report_.packs_removed, std::move(part->packs_removed));
        report_.pack_indexes_verified += part->pack_indexes_verified;
        report_.pack_shards_verified += part->pack_shards_verified;
        report_.pack_list_lines_dropped += part->pack_list_lines_dropped;
        return {};
    }

    const std::filesystem::path& root_;
    const ReleaseManifest& manifest_;
    RewrittenPackNames rewritten_;
    std::vector<std::filesystem::path> pack_folders_;
    std::vector<std::filesystem::path> client_folders_;
    CacheRepairReport report_;
};

}  // namespace

Result<CacheRepairReport> repair_player_caches(const std::filesystem::path& install_root, const ActiveState& active,
                                               std::span<const std::string> components,
                                               std::span<const std::string> written_files) {
    Repair repair(install_root, active.manifest, rewritten_pack_names(written_files));
    for (const auto& name : components) {
        if (auto done = repair.component(name); !done) return fail(std::move(done.error()));
    }
    return repair.take_report();
}

}  // namespace launcher_core
