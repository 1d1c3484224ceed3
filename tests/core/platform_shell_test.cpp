// The explorer stand-in against fake desktop programs on a private PATH: which program is started
// with which argument vector, the fall-back from the file manager's D-Bus call to opening the
// parent folder, and the file address with the characters that would split or end it.
#include "platform/shell.hpp"

#include "support/system.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace launcher_core::platform {
namespace {

namespace fs = std::filesystem;
using Starts = std::vector<std::vector<std::string>>;

const std::vector<std::string> kShowItemsPrefix = {
    "dbus-send",
    "--session",
    "--print-reply",
    "--reply-timeout=5000",
    "--dest=org.freedesktop.FileManager1",
    "--type=method_call",
    "/org/freedesktop/FileManager1",
    "org.freedesktop.FileManager1.ShowItems",
};

class ShellStandIn : public ::testing::Test {
public:
    void SetUp() override { ZOKA_SKIP_WITHOUT(launcher_test::Need::LinuxDesktop); }

    fs::path bin() const { return temp / "bin"; }
    fs::path log() const { return temp / "starts.log"; }

    // A fake program on the private PATH that logs its name and each argument on a line of its
    // own, then exits with `exit_code`.
    void fake_program(const std::string& name, int exit_code) {
        fs::create_directories(bin());
        launcher_test::write_file(bin() / name, "#!/bin/sh\n{ printf '%s\\n' \"" + name + "\" \"$@\"; echo '--'; } >> '" +
                                                    log().string() + "'\nexit " + std::to_string(exit_code) + "\n");
        fs::permissions(bin() / name, fs::perms::owner_all);
    }

    // The logged starts, each as its program name and its arguments.
    Starts starts() const {
        Starts found;
        if (!fs::exists(log())) return found;
        std::istringstream lines(launcher_test::read_file(log()));
        std::vector<std::string> current;
        for (std::string line; std::getline(lines, line);) {
            if (line == "--") {
                found.push_back(std::move(current));
                current.clear();
            } else {
                current.push_back(line);
            }
        }
        return found;
    }

    std::string search_path() const { return "relative/bin:" + bin().string(); }

    static std::vector<std::string> show_items(const std::string& uri) {
        std::vector<std::string> start = kShowItemsPrefix;
        start.push_back("array:string:" + uri);
        start.push_back("string:");
        return start;
    }

    launcher_test::TempDir temp;
};

TEST_F(ShellStandIn, ShowFile) {
    const fs::path folder = temp / "Cài đặt, của tôi";
    const fs::path file = folder / "launcher.toml";
    const std::string uri = file_uri(file);
    struct Case {
        const char* name;
        std::optional<int> dbus_send_exit;  // none: no dbus-send on the path
        Starts expected;
    };
    const Case cases[] = {
        {"the file manager answers", 0, {show_items(uri)}},
        {"no file manager answers: the parent folder", 1, {show_items(uri), {"xdg-open", folder.string()}}},
        {"no dbus-send: the parent folder", std::nullopt, {{"xdg-open", folder.string()}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(bin());
        fs::remove(log());
        fake_program("xdg-open", 0);
        if (c.dbus_send_exit) fake_program("dbus-send", *c.dbus_send_exit);
        show_file_now(file, search_path());
        EXPECT_EQ(starts(), c.expected);
    }
}

TEST_F(ShellStandIn, OpenFolder) {
    fake_program("xdg-open", 3);  // a failing start changes nothing
    const fs::path spaced = temp / "Trò chơi" / "ZOKA game";
    open_folder_now(spaced, search_path());
    const char* home = std::getenv("HOME");
    const bool home_usable = home != nullptr && home[0] == '/';
    open_folder_now(std::nullopt, search_path());

    Starts expected = {{"xdg-open", spaced.string()}};
    if (home_usable) expected.push_back({"xdg-open", home});
    EXPECT_EQ(starts(), expected);
}

TEST_F(ShellStandIn, NoProgramsOnThePathStartNothing) {
    fs::create_directories(temp / "empty");
    show_file_now(temp / "launcher.toml", (temp / "empty").string());
    open_folder_now(temp.path(), (temp / "empty").string());
    EXPECT_TRUE(starts().empty());
}

TEST_F(ShellStandIn, DesktopShellRunsOnItsOwnThread) {
    fake_program("xdg-open", 0);
    const char* old_path = std::getenv("PATH");
    const std::string saved = old_path ? old_path : "";
    launcher_test::set_environment("PATH", bin().string());
    const Shell shell = desktop_shell();
    shell.show_file(temp / "sub" / "launcher.toml");
    launcher_test::set_environment("PATH", old_path ? std::optional(saved) : std::nullopt);
    // The programs were looked up at the call; the thread starts them in its own time.
    launcher_test::wait_until([&] { return !starts().empty(); });
    EXPECT_EQ(starts(), (Starts{{"xdg-open", (temp / "sub").string()}}));
}

TEST(FileUri, EncodesEverythingButUnreservedCharactersAndSlashes) {
    // A path rooted at "/" is on the current drive where the system has drives: "file:///C:/...".
    const fs::path root = fs::absolute("/");
    const std::string prefix = "file:///" + (root.has_root_name() ? root.root_name().generic_string() + "/" : "");
    EXPECT_EQ(file_uri(u8"/a b/c,d/é~x_y-z.toml"), prefix + "a%20b/c%2Cd/%C3%A9~x_y-z.toml");
    EXPECT_EQ(file_uri("/50%/'q'\"#?"), prefix + "50%25/%27q%27%22%23%3F");
    const fs::path relative = "launcher.toml";
    EXPECT_EQ(file_uri(relative), file_uri(fs::absolute(relative)));
}

}  // namespace
}  // namespace launcher_core::platform
