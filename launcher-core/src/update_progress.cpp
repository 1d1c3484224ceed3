/*
 * Gives each UpdatePhase its enumerator's name for logs and test output, and "Unknown" for any
 * other value.
 */
#include "update_progress.hpp"

namespace launcher_core {

std::string_view update_phase_name(UpdatePhase phase) {
    switch (phase) {
        case UpdatePhase::Checking: return "Checking";
        case UpdatePhase::VerifyingFiles: return "VerifyingFiles";
        case UpdatePhase::Downloading: return "Downloading";
        case UpdatePhase::VerifyingDownload: return "VerifyingDownload";
        case UpdatePhase::Installing: return "Installing";
    }
    // Reached only by a value cast from an integer outside the five enumerators, since every named
    // case returns.
    return "Unknown";
}

}  // namespace launcher_core
