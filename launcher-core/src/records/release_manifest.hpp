// The release manifest: what one release of one channel installs. It is the payload of the targets
// role, read from the verified document's parsed `signed` value with `ReleaseManifest::from_value`;
// the installed manifest is also kept in the JSON text of `active.json` and of the apply journal,
// read and written there through the enclosing record's reader and writer.
//
// Texts and numbers are held exactly as read: no schema version, channel name, path or time is
// checked here (the verification and the metadata chain refuse what they must). All four records
// are plain values; a copy is a deep copy.
#pragma once

#include "error.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "records/file_entry.hpp"
#include "utc_time.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace launcher_core {

// How a game client component is started.
struct LaunchSpec {
    std::string exe;  // relative to the component's folder
    std::vector<std::string> default_args;
    std::optional<std::string> data_mount_component;   // component serving as the client's data
    std::optional<std::string> patch_mount_component;  // component serving as its patch folder
    std::vector<std::string> required_markers;           // files that must exist before a start
    std::vector<std::string> forbidden_data_extensions;  // extensions refused in the data folder

    bool operator==(const LaunchSpec&) const = default;

    static constexpr auto json_record() {
        return json::record("LaunchSpec",
                            json::required("exe", &LaunchSpec::exe),
                            json::required("default_args", &LaunchSpec::default_args),
                            json::optional("data_mount_component", &LaunchSpec::data_mount_component),
                            json::optional("patch_mount_component", &LaunchSpec::patch_mount_component),
                            json::defaulted("required_markers", &LaunchSpec::required_markers),
                            json::defaulted("forbidden_data_extensions", &LaunchSpec::forbidden_data_extensions));
    }
};

// One component of a release: its folder under the install root ('/'-separated), the paths an
// update leaves alone, how it is started (game clients only) and its files.
struct ComponentSpec {
    std::string mount_dir;
    std::vector<std::string> preserve_patterns;
    std::optional<LaunchSpec> launch;
    std::vector<FileEntry> files;

    bool operator==(const ComponentSpec&) const = default;

    static constexpr auto json_record() {
        return json::record("ComponentSpec",
                            json::required("mount_dir", &ComponentSpec::mount_dir),
                            json::defaulted("preserve_patterns", &ComponentSpec::preserve_patterns),
                            json::optional("launch", &ComponentSpec::launch),
                            json::required("files", &ComponentSpec::files));
    }
};

// A launcher executable offered with a release.
struct LauncherArtifact {
    std::uint64_t version = 0;  // compared with the running launcher's own number
    std::string display_version;
    FileEntry file;

    bool operator==(const LauncherArtifact&) const = default;

    static constexpr auto json_record() {
        return json::record("LauncherArtifact",
                            json::required("version", &LauncherArtifact::version),
                            json::required("display_version", &LauncherArtifact::display_version),
                            json::required("file", &LauncherArtifact::file));
    }
};

// One release of one channel.
struct ReleaseManifest {
    std::uint32_t schema_version = 0;
    std::string channel;
    std::uint64_t version = 0;
    std::string display_version;
    UtcTime issued_utc;
    UtcTime expires_utc;
    ChunkParams chunk_params;
    std::optional<LauncherArtifact> launcher;
    std::map<std::string, ComponentSpec> components;  // by name, in byte order; a repeated name keeps the later entry

    bool operator==(const ReleaseManifest&) const = default;

    static constexpr auto json_record() {
        return json::record("ReleaseManifest",
                            json::required("schema_version", &ReleaseManifest::schema_version),
                            json::required("channel", &ReleaseManifest::channel),
                            json::required("version", &ReleaseManifest::version),
                            json::required("display_version", &ReleaseManifest::display_version),
                            json::required("issued_utc", &ReleaseManifest::issued_utc),
                            json::required("expires_utc", &ReleaseManifest::expires_utc),
                            json::required("chunk_params", &ReleaseManifest::chunk_params),
                            json::optional("launcher", &ReleaseManifest::launcher),
                            json::required("components", &ReleaseManifest::components));
    }

    // The parsed `signed` value of the verified release document read as a manifest;
    // CoreError::Json with the reader's message on failure.
    static Result<ReleaseManifest> from_value(const json::Value& value);
};

}  // namespace launcher_core
