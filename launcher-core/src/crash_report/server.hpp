// Where crash reports go: the crash server's upload address, from the environment or a
// "crashreport.cfg" beside the game.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace launcher_core {

// The upload address: ZOKA_CRASH_SERVER when it is a usable setting, else the first usable
// "crashreport.cfg" of root/Patch, the root's parent/Patch and the root; none without one. A
// file that is no regular file (never waited on) or holds more than 64 KiB is not usable.
std::optional<std::string> resolve_crash_server(const std::filesystem::path& root);

// The upload address "{scheme}://{host}[:{port}]/v1/crashes" of one setting line ("host",
// "host:port", with an optional "server=", "host=" or "url=" and an optional scheme, a path of
// "/" or "/v1/crashes", and a comment after "#" or ";"), or none. Plain http is only accepted
// for "127.0.0.1" and "localhost".
std::optional<std::string> parse_crash_server_spec(std::string_view text);

}  // namespace launcher_core
