/*
 * Maps each core error variant to one of the view's ten categories by visiting the error's variant
 * with an overload set. Each alternative has its own exact overload. A deleted template catches
 * every other type, so a variant without a case fails to compile instead of falling into a
 * default.
 */
#include "tasks/error_category.hpp"

#include <variant>

namespace launcher_ui {

namespace {

using E = launcher_core::CoreError;
using C = ErrorCategory;

// One case per variant: a new variant does not compile until it has a category.
struct Category {
    // Malformed paths, bad signatures, unmet thresholds and rollback all count as Verification.
    C operator()(const E::InvalidPath&) const { return C::Verification; }
    C operator()(const E::PathEscapesRoot&) const { return C::Verification; }
    C operator()(const E::MetadataTooLarge&) const { return C::Verification; }
    C operator()(const E::InvalidSignature&) const { return C::Verification; }
    C operator()(const E::ThresholdNotMet&) const { return C::Verification; }
    C operator()(const E::RollbackDetected&) const { return C::Verification; }
    // Expired or future-dated metadata is OutOfDate, kept apart from Verification although both
    // concern metadata.
    C operator()(const E::MetadataExpired&) const { return C::OutOfDate; }
    C operator()(const E::MetadataFromFuture&) const { return C::OutOfDate; }
    C operator()(const E::InvalidChannelName&) const { return C::Verification; }
    C operator()(const E::ChannelMismatch&) const { return C::Verification; }
    // Wrong digests, wrong sizes and failed chunks are all CorruptDownload.
    C operator()(const E::HashMismatch&) const { return C::CorruptDownload; }
    C operator()(const E::SizeMismatch&) const { return C::CorruptDownload; }
    C operator()(const E::ChunkFailed&) const { return C::CorruptDownload; }
    C operator()(const E::InsufficientDiskSpace&) const { return C::DiskSpace; }
    // A locked file, the running game and another running launcher all count as InTheWay.
    C operator()(const E::FileLocked&) const { return C::InTheWay; }
    C operator()(const E::GameRunning&) const { return C::InTheWay; }
    C operator()(const E::AlreadyRunning&) const { return C::InTheWay; }
    C operator()(const E::ApplyFailed&) const { return C::Apply; }
    C operator()(const E::RollbackFailed&) const { return C::Apply; }
    C operator()(const E::ApplyInterrupted&) const { return C::Apply; }
    C operator()(const E::FinalizeFailed&) const { return C::Finalize; }
    // update_game_task reports a cancelled run as Paused before it would ask for a category, so
    // that path never reaches this case.
    C operator()(const E::DownloadCancelled&) const { return C::Other; }
    C operator()(const E::NoMirrors&) const { return C::Other; }
    // A malformed mirror address is Verification, not Network, although it concerns the mirrors.
    C operator()(const E::InvalidMirrorUrl&) const { return C::Verification; }
    C operator()(const E::Network&) const { return C::Network; }
    // An HTTP error status is its own category, apart from transport failures in Network.
    C operator()(const E::HttpStatus&) const { return C::HttpStatus; }
    C operator()(const E::SelfUpdateFailed&) const { return C::Other; }
    C operator()(const E::NotInstalled&) const { return C::Other; }
    C operator()(const E::InvalidLaunchState&) const { return C::Other; }
    C operator()(const E::PublishVersionNotGreater&) const { return C::Other; }
    C operator()(const E::ChannelMetadataUnreadable&) const { return C::Other; }
    C operator()(const E::LauncherVersionMismatch&) const { return C::Other; }
    C operator()(const E::LauncherVersionCheckFailed&) const { return C::Other; }
    C operator()(const E::InvalidManifest&) const { return C::Other; }
    // Local I/O and parse errors fall into Other.
    C operator()(const E::IoPath&) const { return C::Other; }
    C operator()(const E::Io&) const { return C::Other; }
    C operator()(const E::Json&) const { return C::Other; }
    C operator()(const E::TomlDe&) const { return C::Other; }
    C operator()(const E::TomlSer&) const { return C::Other; }
    // Nothing else converts to a variant alternative: no catch-all that would swallow a new one.
    template <class T>
    C operator()(const T&) const = delete;
};

}  // namespace

// std::visit needs a callable case for every alternative, so the whole table is checked at compile
// time.
ErrorCategory error_category(const launcher_core::CoreError& error) { return std::visit(Category{}, error.value); }

}  // namespace launcher_ui
