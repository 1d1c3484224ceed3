#include "platform/file_contents.hpp"

#include "platform/windows/win32.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace launcher_core::platform {
namespace {

constexpr std::size_t kPage = 4096;

std::size_t round_up(std::size_t size) { return (size + kPage - 1) / kPage * kPage; }

char* allocate_block(std::size_t capacity) {
    return static_cast<char*>(::VirtualAlloc(nullptr, capacity, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}

}  // namespace

std::expected<FileContents, std::error_code> FileContents::read(const std::filesystem::path& path,
                                                               std::uint64_t max_bytes) {
    const auto too_large = std::make_error_code(std::errc::file_too_large);
    // The reparse point at the name itself is opened, never what it leads to: a link is refused,
    // and a file that carries a reparse point of another kind is read through the filter that
    // serves its data (`win32::check_entry`).
    constexpr DWORD kFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN;
    win32::Handle opened(::CreateFileW(win32::native_path(path).c_str(), GENERIC_READ, win32::kShareAll, nullptr,
                                       OPEN_EXISTING, kFlags, nullptr));
    if (!opened.valid()) return std::unexpected(win32::last_error());
    auto checked = win32::check_entry(std::move(opened), win32::NativeName{nullptr, win32::nt_path(path), {}},
                                      GENERIC_READ, win32::kShareAll, FILE_SEQUENTIAL_ONLY);
    if (!checked) return std::unexpected(checked.error());
    if (checked->link) return std::unexpected(win32::error(ERROR_CANT_RESOLVE_FILENAME));
    const win32::Handle& file = checked->handle;
    const BY_HANDLE_FILE_INFORMATION& info = checked->info;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    }
    if (win32::file_type(file.get()) != FILE_TYPE_DISK) {
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > max_bytes) return std::unexpected(too_large);
    if (size >= std::numeric_limits<std::size_t>::max() / 2) {
        return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
    }
    // Never more than the bound and the one byte that shows a longer file is read.
    const std::size_t limit =
        static_cast<std::size_t>(std::min<std::uint64_t>(max_bytes, std::numeric_limits<std::size_t>::max() / 4)) + 1;

    // One page more than the size found, so that reaching the end takes no second block; a file
    // that grows meanwhile moves to a larger one.
    FileContents contents(nullptr, 0, 0);
    std::size_t capacity = round_up(static_cast<std::size_t>(size) + 1);
    contents.data_ = allocate_block(capacity);
    if (contents.data_ == nullptr) return std::unexpected(win32::last_error());
    contents.capacity_ = capacity;
    for (;;) {
        if (contents.size_ == contents.capacity_) {
            capacity = contents.capacity_ * 2;
            char* grown = allocate_block(capacity);
            if (grown == nullptr) return std::unexpected(win32::last_error());
            std::memcpy(grown, contents.data_, contents.size_);
            ::VirtualFree(contents.data_, 0, MEM_RELEASE);
            contents.data_ = grown;
            contents.capacity_ = capacity;
        }
        const std::size_t room = std::min(contents.capacity_, limit) - contents.size_;
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(room, std::numeric_limits<DWORD>::max()));
        auto got = win32::read_some(file.get(), contents.data_ + contents.size_, wanted);
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return contents;
        contents.size_ += *got;
        if (contents.size_ > max_bytes) return std::unexpected(too_large);
    }
}

void FileContents::release() {
    if (data_ != nullptr) ::VirtualFree(data_, 0, MEM_RELEASE);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

}  // namespace launcher_core::platform
