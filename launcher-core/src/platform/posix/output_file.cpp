/*
 * Writes to a file opened for output, with posix::entry_place deciding where it is opened. Append
 * mode adds O_APPEND and Truncate mode asks for truncation. write_all pushes the whole buffer out,
 * and close returns the handle's closing error.
 */
#include "platform/output_file.hpp"
#include "platform/posix/beneath_root.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace launcher_core::platform {

std::expected<OutputFile, std::error_code> OutputFile::open(const std::filesystem::path& path, Mode mode) {
    auto where = posix::entry_place(path);
    if (!where) return std::unexpected(where.error());
    auto fd = posix::open_for_writing(*where, mode == Mode::Append ? O_APPEND : 0, mode == Mode::Truncate);
    if (!fd) return std::unexpected(fd.error());
    return OutputFile(std::move(*fd));
}

std::error_code OutputFile::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(posix::descriptor(handle_), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return posix::last_error();
        }
        // A zero-byte write for a non-empty buffer would loop forever, so it ends the call with
        // EIO.
        if (n == 0) return posix::errno_code(EIO);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::error_code OutputFile::close() { return handle_.close(); }

}  // namespace launcher_core::platform
