// The volume is a tmpfs mounted in a user and mount namespace of the process's own, so no
// privilege is needed and nothing outside the process sees it.
#include "small_volume.hpp"

#include <fstream>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace launcher_test {

namespace fs = std::filesystem;

namespace {

bool write_proc(const char* path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out.flush());
}

}  // namespace

bool enter_small_volume(const fs::path& folder) {
    const auto uid = ::getuid();
    const auto gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    write_proc("/proc/self/setgroups", "deny");
    if (!write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1")) return false;
    if (!write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) return false;
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    return ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") == 0;
}

fs::path eat_space(const fs::path& folder) {
    auto ballast = folder / "ballast";
    int fd = ::open(ballast.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::string block(65536, 'b');
    for (std::size_t size : {block.size(), std::size_t(4096), std::size_t(1)}) {
        while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
        }
    }
    ::fsync(fd);
    ::close(fd);
    return ballast;
}

}  // namespace launcher_test
