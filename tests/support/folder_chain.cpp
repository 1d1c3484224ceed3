#include "support/folder_chain.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <system_error>

namespace launcher_test {

namespace fs = std::filesystem;

namespace {

fs::path beside(const fs::path& top, std::string_view tag) {
    return top.parent_path() / (top.filename().string() + std::string(tag));
}

bool is_there(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

}  // namespace

void plant_folder_chain(const fs::path& top, std::size_t levels) {
    // Built from the bottom up: each new level takes the chain so far as its "d".
    write_file(top / "f", "f");
    const fs::path next = beside(top, ".next");
    for (std::size_t i = 0; i < levels; ++i) {
        write_file(next / "f", "f");
        fs::rename(top, next / "d");
        fs::rename(next, top);
    }
}

std::ostream& operator<<(std::ostream& out, const FolderChainLeft& left) {
    return out << left.levels << " levels, " << left.files << " files from level " << left.first_file;
}

FolderChainLeft remove_folder_chain(const fs::path& top) {
    // The chain shrinks from the top: its second level takes the place of the first, which is
    // looked at and removed.
    FolderChainLeft left;
    std::optional<std::size_t> first_file;
    const fs::path rest = beside(top, ".rest");
    std::error_code error;
    for (std::size_t level = 0; !error; ++level) {
        if (is_there(top / "f")) {
            if (!first_file) first_file = level;
            ++left.files;
        }
        std::error_code looked;
        if (!fs::is_directory(fs::symlink_status(top / "d", looked))) {
            left.levels = level;
            break;
        }
        fs::rename(top / "d", rest, error);
        if (!error) fs::remove_all(top, error);
        if (!error) fs::rename(rest, top, error);
    }
    if (!error) fs::remove_all(top, error);
    if (error) ADD_FAILURE() << "the chain at " << top.string() << " stays: " << error.message();
    left.first_file = first_file.value_or(left.levels + 1);
    return left;
}

}  // namespace launcher_test
