// Starting the game client from a `LaunchPlan`: the command as a value, and the detached start
// with the launch ticket written to the client's standard input.
#pragma once

#include "account/ticket.hpp"
#include "error.hpp"
#include "launch/plan.hpp"
#include "platform/process.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace launcher_core {

// What starts the client; nothing is started by building it.
struct GameClientCommand {
    std::filesystem::path program;
    std::filesystem::path working_folder;
    std::vector<std::string> arguments;
    // Set on top of the launcher's own environment.
    std::vector<std::pair<std::string, std::string>> added_environment;
    // No console and its own process group (session), so it outlives the launcher.
    bool detached = true;

    bool operator==(const GameClientCommand&) const = default;
};

// The plan's exe, cwd and args; ZOKA_RELEASE_VERSION and then ZOKA_SITE_URL only when the
// plan's value is present and non-empty; detached.
GameClientCommand game_client_command(const LaunchPlan& plan);

// Starts the client detached with "-ticket-stdin" as its last argument, standard input on a new
// pipe and standard output and error inherited; writes the encoded ticket and closes the pipe.
// The caller owns the returned child; dropping it leaves the game running. Failures, all
// `CoreError::IoPath` with the plan's exe: a ticket that cannot be encoded (nothing started), a
// start failure, or a failed write (the child is then killed and reaped first).
Result<platform::ChildProcess> spawn_game_client_with_ticket(const LaunchPlan& plan, const LaunchTicket& ticket);

namespace launch_detail {
// Test seam: called with the started child before the ticket is written.
using BeforeTicketWrite = std::function<void(const platform::ChildProcess& child)>;
Result<platform::ChildProcess> spawn_game_client_with_ticket(const LaunchPlan& plan, const LaunchTicket& ticket,
                                                             const BeforeTicketWrite& before_write);
}  // namespace launch_detail

}  // namespace launcher_core
