/*
 * Maps a parsed value onto ReleaseManifest through the generic record reader.
 */
#include "records/release_manifest.hpp"

namespace launcher_core {

Result<ReleaseManifest> ReleaseManifest::from_value(const json::Value& value) {
    return json::from_value<ReleaseManifest>(value);
}

}  // namespace launcher_core
