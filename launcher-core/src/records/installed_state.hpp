// What an install root knows about itself without asking the network: the installed release
// (`active.json`), with its whole verified manifest so that checks, repairs and starts work from
// local data, and the verified-files cache (`verified_files.json`) that lets a check accept an
// unchanged file without hashing it again.
//
// Both files are read from their whole bytes (one JSON document, whitespace around it allowed;
// unknown keys are skipped) and written as pretty JSON, every field in declaration order.
// Texts are held exactly as read; their form (hex digits, path rules) is not checked here.
// The writers cannot fail for any value these records hold; they return a Result like every other
// state-file writer.
#pragma once

#include "error.hpp"
#include "json/record.hpp"
#include "records/release_manifest.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace launcher_core {

// The installed release of one install root. As the apply builds it, the channel and versions
// repeat the manifest's and the component names are sorted and unique; reading checks none of it.
struct ActiveState {
    std::string channel;
    std::uint64_t release_version = 0;
    std::string display_version;
    std::vector<std::string> installed_components;
    ReleaseManifest manifest;

    bool operator==(const ActiveState&) const = default;

    static constexpr auto json_record() {
        return json::record("ActiveState",
                            json::required("channel", &ActiveState::channel),
                            json::required("release_version", &ActiveState::release_version),
                            json::required("display_version", &ActiveState::display_version),
                            json::required("installed_components", &ActiveState::installed_components),
                            json::required("manifest", &ActiveState::manifest));
    }

    // The content of `active.json`; CoreError::Json with the reader's message on failure.
    static Result<ActiveState> from_json(std::string_view text);
    Result<std::string> to_pretty_json() const;
};

// One installed file as it was when it last passed verification.
struct VerifiedFileEntry {
    std::uint64_t size = 0;
    // The file's last-write time as the distance from 1970-01-01 00:00:00 UTC: whole seconds
    // (negative before that instant) and the nanoseconds of the rest. Compared only as a pair.
    std::int64_t mtime_secs = 0;
    std::uint32_t mtime_nanos = 0;
    std::string blake3;
    std::string sha256;

    bool operator==(const VerifiedFileEntry&) const = default;

    static constexpr auto json_record() {
        return json::record("VerifiedFileEntry",
                            json::required("size", &VerifiedFileEntry::size),
                            json::required("mtime_secs", &VerifiedFileEntry::mtime_secs),
                            json::required("mtime_nanos", &VerifiedFileEntry::mtime_nanos),
                            json::required("blake3", &VerifiedFileEntry::blake3),
                            json::required("sha256", &VerifiedFileEntry::sha256));
    }

    // CoreError::Json with the reader's message on failure.
    static Result<VerifiedFileEntry> from_json(std::string_view text);
    Result<std::string> to_pretty_json() const;
};

// The verified-files cache of one install root, keyed by the install-root-relative path
// (mount folder, "/", file path) with ASCII letters lower-cased; held and written in byte order.
struct VerifiedFileRecord {
    std::uint32_t schema_version = 0;
    std::map<std::string, VerifiedFileEntry> files;  // an absent key reads as empty

    bool operator==(const VerifiedFileRecord&) const = default;

    static constexpr auto json_record() {
        return json::record("VerifiedFileRecord",
                            json::required("schema_version", &VerifiedFileRecord::schema_version),
                            json::defaulted("files", &VerifiedFileRecord::files));
    }

    // The content of `verified_files.json`; CoreError::Json with the reader's message on failure.
    static Result<VerifiedFileRecord> from_json(std::string_view text);
    Result<std::string> to_pretty_json() const;
};

}  // namespace launcher_core
