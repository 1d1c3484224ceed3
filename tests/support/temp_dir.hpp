// A fresh folder under the system temporary folder, removed with everything in it on drop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace launcher_test {

class TempDir {
public:
    TempDir();
    // A fresh folder under `base` instead (for example a memory-backed one).
    explicit TempDir(const std::filesystem::path& base);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

// A folder for temporary folders whose syncs cost nothing (/dev/shm when there is one, else the
// system's temporary folder): for tests that make thousands of durable file moves.
std::filesystem::path memory_backed_temp_base();

// Whole-file helpers for fixtures; both fail the current test on error.
// The bound a test gives a whole-file read of a file it made or had made itself.
inline constexpr std::uint64_t kTestFileMaxBytes = std::uint64_t{1} << 32;

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);

// Takes every write permission off the file at `path`: on Windows the read-only attribute, which
// the system enforces on deletions and replacing moves (a privileged user on Linux still writes).
// Fails the current test on error.
void make_read_only(const std::filesystem::path& path);

}  // namespace launcher_test
