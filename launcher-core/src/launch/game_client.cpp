#include "launch/game_client.hpp"

#include "launch/ticket.hpp"

namespace launcher_core {
namespace {

void add_if_set(std::vector<std::pair<std::string, std::string>>& environment, const char* name,
                const std::optional<std::string>& value) {
    // An empty value sets nothing: the client tells "absent" from "empty" no better than we do.
    if (value && !value->empty()) environment.emplace_back(name, *value);
}

}  // namespace

GameClientCommand game_client_command(const LaunchPlan& plan) {
    GameClientCommand command{
        .program = plan.exe,
        .working_folder = plan.cwd,
        .arguments = plan.args,
        .added_environment = {},
        .detached = true,
    };
    add_if_set(command.added_environment, "ZOKA_RELEASE_VERSION", plan.release_version);
    add_if_set(command.added_environment, "ZOKA_SITE_URL", plan.site_url);
    return command;
}

Result<platform::ChildProcess> spawn_game_client_with_ticket(const LaunchPlan& plan, const LaunchTicket& ticket) {
    return launch_detail::spawn_game_client_with_ticket(plan, ticket, {});
}

namespace launch_detail {

Result<platform::ChildProcess> spawn_game_client_with_ticket(const LaunchPlan& plan, const LaunchTicket& ticket,
                                                             const BeforeTicketWrite& before_write) {
    // Encoded before the start: a ticket the client would misread must not start it at all.
    auto bytes = encode_launch_ticket(ticket);
    if (!bytes) return fail(io_path_error(plan.exe, bytes.error()));

    auto command = game_client_command(plan);
    command.arguments.emplace_back("-ticket-stdin");
    platform::SpawnRequest request{
        .program = std::move(command.program),
        .arguments = std::move(command.arguments),
        .working_folder = std::move(command.working_folder),
        .added_environment = std::move(command.added_environment),
        .stdin_mode = platform::StdStream::Pipe,
        .stdout_mode = platform::StdStream::Inherit,
        .stderr_mode = platform::StdStream::Inherit,
        .detached = command.detached,
    };
    auto child = platform::ChildProcess::spawn(request);
    if (!child) return fail(io_path_error(plan.exe, child.error()));

    if (before_write) before_write(*child);
    const std::error_code written = child->write_stdin(bytes->view());
    child->close_stdin();  // the client reads up to the end of its input
    if (written) {
        (void)child->kill();
        (void)child->wait();
        return fail(io_path_error(plan.exe, written));
    }
    return std::move(*child);
}

}  // namespace launch_detail
}  // namespace launcher_core
