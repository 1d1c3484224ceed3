/*
 * Tests how a launch ticket is encoded and how the game client is spawned, using a fake client
 * program copied into a temporary game folder. FakeGame builds that folder and a LaunchPlan, and
 * points the fake client at a report file through an environment variable. The client writes one
 * space-separated line for each thing it observes; report() parses those lines into a multimap and
 * only() reads single values from it. Each test picks the fake client's behaviour through further
 * environment variables set with ScopedEnvironment, whose destructor removes them again.
 * alice_ticket and alice_ticket_bytes give the same ticket as a value and as its expected encoded
 * bytes, which the spawn tests compare with what the client read.
 */
#include "launch/game_client.hpp"
#include "launch/ticket.hpp"
#include "lock.hpp"

#include "support/launch_ticket_reader.hpp"
#include "support/temp_dir.hpp"
#include "support/system.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace launcher_core {
namespace {

namespace fs = std::filesystem;
using launcher_test::TempDir;

// Id bytes run 0 to 15 and key bytes run 0xA0 to 0xBF, so a misplaced or truncated field shows up
// as a wrong byte when the encodings are compared.
LaunchTicket alice_ticket() {
    LaunchTicket ticket;
    ticket.account = "alice";
    ticket.ticket_id = SecretBytes(16);
    ticket.ticket_key = SecretBytes(32);
    for (std::size_t i = 0; i < 16; ++i) ticket.ticket_id[i] = static_cast<std::uint8_t>(i);
    for (std::size_t i = 0; i < 32; ++i) ticket.ticket_key[i] = static_cast<std::uint8_t>(0xA0 + i);
    return ticket;
}

// The 59 bytes of `alice_ticket`, written out by hand.
std::string alice_ticket_bytes() {
    // Layout traced: 4 fixed bytes, one byte 0x01, a length byte of 5 for the 5-letter name, the
    // name, 16 id bytes and 32 key bytes, so 4+1+1+5+16+32 = 59.
    std::string bytes = "ZKAF";
    bytes += '\x01';
    bytes += '\x05';
    bytes += "alice";
    for (int i = 0; i < 16; ++i) bytes += static_cast<char>(i);
    for (int i = 0; i < 32; ++i) bytes += static_cast<char>(0xA0 + i);
    return bytes;
}

TEST(EncodeLaunchTicket, LaysOutTheFieldsInOrder) {
    auto bytes = encode_launch_ticket(alice_ticket());
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->size(), 59U);
    EXPECT_EQ(bytes->view(), alice_ticket_bytes());
}

TEST(EncodeLaunchTicket, RefusesWhatTheClientWouldMisread) {
    struct Case {
        const char* name;
        std::string account;
        std::size_t id_size;
        std::size_t key_size;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"255-byte name fits", std::string(255, 'a'), 16, 32, true},
        {"empty name", "", 16, 32, false},
        {"256-byte name would wrap its length", std::string(256, 'a'), 16, 32, false},
        {"short id", "alice", 15, 32, false},
        {"long key", "alice", 16, 33, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Id and key are zero-filled at the given sizes; only the name's length and the two sizes
        // decide whether encoding is accepted.
        LaunchTicket ticket{c.account, SecretBytes(c.id_size), SecretBytes(c.key_size)};
        auto bytes = encode_launch_ticket(ticket);
        EXPECT_EQ(bytes.has_value(), c.accepted);
        if (bytes) {
            // 54 fixed bytes (4+1+1+16+32) plus the name, so the 255-byte case gives 309. Byte 5
            // holds the name's length in a single byte, which can carry at most 255, so a 256-byte
            // name is refused rather than wrapped.
            EXPECT_EQ(bytes->size(), 54 + c.account.size());
            EXPECT_EQ((*bytes)[5], static_cast<std::uint8_t>(c.account.size()));
        } else {
            EXPECT_EQ(bytes.error(), std::errc::invalid_argument);
        }
    }
}

// Sets environment variables for the fake client (inherited by the children) and removes them.
class ScopedEnvironment {
public:
    // Only the pointer is stored, so the name must outlive this object; every caller here passes a
    // string literal.
    void set(const char* name, const std::string& value) {
        launcher_test::set_environment(name, value);
        names_.push_back(name);
    }
    // Unsets each recorded name, so a variable set for one case cannot reach a later spawn.
    ~ScopedEnvironment() {
        for (const char* name : names_) launcher_test::set_environment(name, std::nullopt);
    }

private:
    std::vector<const char*> names_;
};

// A game folder with the fake client as its executable, and the plan that starts it.
struct FakeGame {
    // Members are destroyed in reverse order, so the environment is cleared before the temporary
    // folder is removed.
    TempDir root;
    LaunchPlan plan;
    ScopedEnvironment environment;

    FakeGame() {
        fs::create_directories(root / "game");
        // Working on a copy lets tests overwrite or delete the exe without touching the built fake
        // client.
        fs::copy_file(ZOKA_FAKE_GAME_CLIENT, root / "game/client.exe");
        // One argument holds a space, so it must reach the client as a single argument; the empty
        // site_url is expected to leave ZOKA_SITE_URL out of the client's environment.
        plan = LaunchPlan{.exe = root / "game/client.exe",
                          .cwd = root / "game",
                          .args = {"-fl", "two words", "-x"},
                          .release_version = "1.2.3",
                          .site_url = ""};
        // Set after the plan is built so that children inherit it; every spawn from this game
        // writes to the same report path.
        environment.set("FAKE_CLIENT_REPORT", (root / "report.txt").string());
    }

    // The report's lines, by key; "arg" keeps every value in order.
    std::multimap<std::string, std::string> report() const {
        std::multimap<std::string, std::string> lines;
        std::istringstream in(launcher_test::read_file(root / "report.txt"));
        // A line "arg two words" splits at its first space into key "arg" and value "two words"; a
        // line with no space becomes a key with an empty value.
        for (std::string line; std::getline(in, line);) {
            auto space = line.find(' ');
            lines.emplace(line.substr(0, space), space == std::string::npos ? "" : line.substr(space + 1));
        }
        return lines;
    }
};

std::string only(const std::multimap<std::string, std::string>& lines, const std::string& key) {
    // Records a failure when the key is missing or repeated, then returns the first value, or an
    // empty string, so the caller's own comparison still runs.
    EXPECT_EQ(lines.count(key), 1U) << key;
    auto it = lines.find(key);
    return it == lines.end() ? "" : it->second;
}

TEST(SpawnGameClientWithTicket, HandsTheClientItsTicketCommandLineAndOwnSession) {
    FakeGame game;
    // Neither the instance lock nor a descriptor left inheritable by mistake reaches the game.
    auto lock = InstanceLock::try_acquire(game.root.path());
    ASSERT_TRUE(lock.has_value());
    std::optional<launcher_test::InheritableFile> leaked(std::in_place);

    auto child = spawn_game_client_with_ticket(game.plan, alice_ticket());
    // Dropped only after the spawn returns, so the file is open while the child is created;
    // expecting just 0 1 2 then shows it was not inherited.
    leaked.reset();
    ASSERT_TRUE(child.has_value()) << core_error_to_string(child.error());
    auto status = child->wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code(), 0U);

    const auto report = game.report();
    std::vector<std::string> args;
    // The plan's arguments come first in their order, then the spawn appends -ticket-stdin.
    for (auto [it, end] = report.equal_range("arg"); it != end; ++it) args.push_back(it->second);
    EXPECT_EQ(args, (std::vector<std::string>{"-fl", "two words", "-x", "-ticket-stdin"}));
    EXPECT_EQ(only(report, "cwd"), (game.root / "game").string());
    EXPECT_EQ(only(report, "ZOKA_RELEASE_VERSION"), "1.2.3");
    EXPECT_EQ(only(report, "ZOKA_SITE_URL"), "absent");
    // The client reads the encoded ticket from its standard input and echoes it back in hex.
    EXPECT_EQ(only(report, "stdin"), launcher_test::to_hex(alice_ticket_bytes()));
    EXPECT_EQ(only(report, "ticket"), "ok alice");
    EXPECT_EQ(only(report, "session_leader"), "yes");
    // Where the system offers no way to list open descriptors, the client reports "unknown".
    EXPECT_EQ(only(report, "fds"), launcher_test::missing(launcher_test::Need::DescriptorListing) ? "unknown" : "0 1 2");
}

TEST(SpawnGameClientWithTicket, ReadsBackExitCodesAndSignalDeaths) {
    struct Case {
        const char* variable;
        int value;
        std::uint32_t code;
    };
    std::vector<Case> cases = {
        {"FAKE_CLIENT_EXIT", 0, 0},   {"FAKE_CLIENT_EXIT", 20, 20}, {"FAKE_CLIENT_EXIT", 21, 21},
        {"FAKE_CLIENT_EXIT", 22, 22}, {"FAKE_CLIENT_EXIT", 23, 23}, {"FAKE_CLIENT_EXIT", 24, 24},
        {"FAKE_CLIENT_EXIT", 1, 1},   {"FAKE_CLIENT_EXIT", 25, 25},
    };
    // A death by SIGSEGV reads back as 128 plus the signal number, giving 139; the case is left
    // out where the system has no signal deaths.
    if (!launcher_test::missing(launcher_test::Need::SignalDeaths)) cases.push_back({"FAKE_CLIENT_SIGNAL", SIGSEGV, 139});
    // One game serves every case; each case's variable lives in a ScopedEnvironment local to the
    // iteration, so it is removed before the next case sets its own.
    FakeGame game;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + std::to_string(c.value));
        ScopedEnvironment behaviour;
        behaviour.set(c.variable, std::to_string(c.value));
        auto child = spawn_game_client_with_ticket(game.plan, alice_ticket());
        ASSERT_TRUE(child.has_value()) << core_error_to_string(child.error());
        auto status = child->wait();
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(status->code(), c.code);
    }
}

TEST(SpawnGameClientWithTicket, AClientThatClosedItsInputIsKilledAndReaped) {
    // The default action of SIGPIPE would end this test program, which is what shows that none
    // was raised. Other tests' servers set it to be ignored, so put the default in force here.
    const launcher_test::DefaultBrokenPipeAction default_action;
    FakeGame game;
    const auto marker = game.root / "stdin-closed";
    // Tells the fake client to close its input and then create the marker file.
    game.environment.set("FAKE_CLIENT_CLOSE_STDIN", marker.string());

    std::uint32_t pid = 0;
    // The test relies on this hook running with the started child before the ticket is written: it
    // records the id and holds the spawn until the marker appears, so the write meets a closed
    // pipe.
    auto wait_until_closed = [&](const platform::ChildProcess& child) {
        pid = child.id();
        launcher_test::wait_until([&] { return fs::exists(marker); });
    };
    auto child = launch_detail::spawn_game_client_with_ticket(game.plan, alice_ticket(), wait_until_closed);
    ASSERT_TRUE(fs::exists(marker));
    ASSERT_FALSE(child.has_value());
    const auto* io = child.error().get_if<CoreError::IoPath>();
    ASSERT_NE(io, nullptr) << core_error_to_string(child.error());
    EXPECT_EQ(io->path, game.plan.exe);
    // The failed write comes back as broken_pipe against the exe path, not as a signal to this
    // process.
    EXPECT_EQ(io->error, std::errc::broken_pipe);

    // Reaped: the id names no process any more (not even a zombie).
    ASSERT_NE(pid, 0U);
    // The id was captured through the hook; after the failed spawn the child must have been both
    // killed and waited on.
    EXPECT_FALSE(launcher_test::process_running(pid));
    // This process got no SIGPIPE, has none pending, and handles it as before.
    launcher_test::expect_no_broken_pipe_signal();
}

// A client file of a format the system cannot start (a program for another system, a damaged
// file): the start fails with an error that names the file and says so, whatever the back end's
// own code for it.
TEST(SpawnGameClientWithTicket, AFileOfAForeignFormatIsAnErrorNamingIt) {
    FakeGame game;
    // Replaces the client with text the system cannot start, and makes it executable so the
    // failure comes from its format, not its permissions.
    launcher_test::write_file(game.plan.exe, "\x7f" "ELF not a program for this system\n");
    fs::permissions(game.plan.exe, fs::perms::owner_all, fs::perm_options::add);
    auto child = spawn_game_client_with_ticket(game.plan, alice_ticket());
    ASSERT_FALSE(child.has_value());
    const auto* io = child.error().get_if<CoreError::IoPath>();
    ASSERT_NE(io, nullptr) << core_error_to_string(child.error());
    EXPECT_EQ(io->path, game.plan.exe);
    // The message and raw value are printed so a mismatch shows which native code the back end
    // produced.
    EXPECT_EQ(io->error, std::errc::executable_format_error) << io->error.message() << " " << io->error.value();
    // No report file means the fake client never ran.
    EXPECT_FALSE(fs::exists(game.root / "report.txt"));
}

TEST(SpawnGameClientWithTicket, FailsBeforeAnyStartOnAMissingExeOrAnUnfitTicket) {
    FakeGame game;
    LaunchTicket long_name = alice_ticket();
    long_name.account = std::string(256, 'a');
    // The 256-byte name fails encoding, and this is reported as invalid_argument against the exe
    // path.
    auto refused = spawn_game_client_with_ticket(game.plan, long_name);
    ASSERT_FALSE(refused.has_value());
    const auto* io = refused.error().get_if<CoreError::IoPath>();
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->path, game.plan.exe);
    EXPECT_EQ(io->error, std::errc::invalid_argument);

    fs::remove(game.plan.exe);  // gone after the plan was built
    // The exe was removed after the plan was built, so the spawn itself must notice that it is
    // gone.
    auto vanished = spawn_game_client_with_ticket(game.plan, alice_ticket());
    ASSERT_FALSE(vanished.has_value());
    io = vanished.error().get_if<CoreError::IoPath>();
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->path, game.plan.exe);
    EXPECT_EQ(io->error, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(fs::exists(game.root / "report.txt"));
}

}  // namespace
}  // namespace launcher_core
