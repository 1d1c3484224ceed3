#include "tasks/error_category.hpp"

#include <variant>

namespace launcher_ui {

namespace {

using E = launcher_core::CoreError;

// One case per variant: a new variant does not compile until it has a category.
struct Category {
    std::uint8_t operator()(const E::InvalidPath&) const { return 5; }
    std::uint8_t operator()(const E::PathEscapesRoot&) const { return 5; }
    std::uint8_t operator()(const E::MetadataTooLarge&) const { return 5; }
    std::uint8_t operator()(const E::InvalidSignature&) const { return 5; }
    std::uint8_t operator()(const E::ThresholdNotMet&) const { return 5; }
    std::uint8_t operator()(const E::RollbackDetected&) const { return 5; }
    std::uint8_t operator()(const E::MetadataExpired&) const { return 6; }
    std::uint8_t operator()(const E::MetadataFromFuture&) const { return 6; }
    std::uint8_t operator()(const E::InvalidChannelName&) const { return 5; }
    std::uint8_t operator()(const E::ChannelMismatch&) const { return 5; }
    std::uint8_t operator()(const E::HashMismatch&) const { return 4; }
    std::uint8_t operator()(const E::SizeMismatch&) const { return 4; }
    std::uint8_t operator()(const E::ChunkFailed&) const { return 4; }
    std::uint8_t operator()(const E::InsufficientDiskSpace&) const { return 2; }
    std::uint8_t operator()(const E::FileLocked&) const { return 3; }
    std::uint8_t operator()(const E::GameRunning&) const { return 3; }
    std::uint8_t operator()(const E::AlreadyRunning&) const { return 3; }
    std::uint8_t operator()(const E::ApplyFailed&) const { return 7; }
    std::uint8_t operator()(const E::RollbackFailed&) const { return 7; }
    std::uint8_t operator()(const E::ApplyInterrupted&) const { return 7; }
    std::uint8_t operator()(const E::FinalizeFailed&) const { return 8; }
    std::uint8_t operator()(const E::DownloadCancelled&) const { return 9; }
    std::uint8_t operator()(const E::NoMirrors&) const { return 9; }
    std::uint8_t operator()(const E::InvalidMirrorUrl&) const { return 5; }
    std::uint8_t operator()(const E::Network&) const { return 0; }
    std::uint8_t operator()(const E::HttpStatus&) const { return 1; }
    std::uint8_t operator()(const E::SelfUpdateFailed&) const { return 9; }
    std::uint8_t operator()(const E::NotInstalled&) const { return 9; }
    std::uint8_t operator()(const E::InvalidLaunchState&) const { return 9; }
    std::uint8_t operator()(const E::PublishVersionNotGreater&) const { return 9; }
    std::uint8_t operator()(const E::ChannelMetadataUnreadable&) const { return 9; }
    std::uint8_t operator()(const E::LauncherVersionMismatch&) const { return 9; }
    std::uint8_t operator()(const E::LauncherVersionCheckFailed&) const { return 9; }
    std::uint8_t operator()(const E::InvalidManifest&) const { return 9; }
    std::uint8_t operator()(const E::IoPath&) const { return 9; }
    std::uint8_t operator()(const E::Io&) const { return 9; }
    std::uint8_t operator()(const E::Json&) const { return 9; }
    std::uint8_t operator()(const E::TomlDe&) const { return 9; }
    std::uint8_t operator()(const E::TomlSer&) const { return 9; }
    // Nothing else converts to a variant alternative: no catch-all that would swallow a new one.
    template <class T>
    std::uint8_t operator()(const T&) const = delete;
};

}  // namespace

std::uint8_t error_category(const launcher_core::CoreError& error) { return std::visit(Category{}, error.value); }

}  // namespace launcher_ui
