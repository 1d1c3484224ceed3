// The fake website for the demo: serves the launcher API on 127.0.0.1 until standard input
// closes (or, with --wait-signal, until SIGTERM or SIGINT, printing the method and path of each
// request as it comes). Writes its CA certificate to the given file and prints the base address.
//
//   fake-site CA_FILE [ACCOUNT PASSWORD] [--port N] [--ca CERT_FILE KEY_FILE]
//             [--google-client-id ID] [--wait-signal]
//
// --port serves on that port (the demo launcher has the address compiled in); --ca issues the
// server certificate from a kept authority instead of a fresh one; --google-client-id makes the
// site's configuration offer Google sign-in with that client id.
#include "fake_site.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <signal.h>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

int usage() {
    fmt::print(stderr,
               "usage: fake-site CA_FILE [ACCOUNT PASSWORD] [--port N] [--ca CERT_FILE KEY_FILE] "
               "[--google-client-id ID] [--wait-signal]\n");
    return 2;
}

std::optional<std::string> read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A client id goes into the configuration reply's JSON as it is, so only plain characters pass.
bool plain_client_id(std::string_view id) {
    return !id.empty() && id.size() <= 200 && std::ranges::all_of(id, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '_';
    });
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> positional;
    std::uint16_t port = 0;
    std::string ca_cert_file;
    std::string ca_key_file;
    std::string google_client_id;
    bool wait_signal = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            const std::string_view text = argv[++i];
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
            if (error != std::errc() || end != text.data() + text.size() || port == 0) {
                fmt::print(stderr, "fake-site: bad port {}\n", text);
                return 2;
            }
        } else if (arg == "--ca" && i + 2 < argc) {
            ca_cert_file = argv[++i];
            ca_key_file = argv[++i];
        } else if (arg == "--google-client-id" && i + 1 < argc) {
            google_client_id = argv[++i];
            if (!plain_client_id(google_client_id)) {
                fmt::print(stderr, "fake-site: the client id may hold only letters, digits, '.', '-' and '_'\n");
                return 2;
            }
        } else if (arg == "--wait-signal") {
            wait_signal = true;
        } else if (arg.starts_with("--")) {
            return usage();
        } else {
            positional.emplace_back(arg);
        }
    }
    if (positional.size() != 1 && positional.size() != 3) return usage();

    // Blocked before any server thread starts, so every thread leaves them to sigwait below.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    if (wait_signal) pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    std::unique_ptr<launcher_test::TestCa> kept_ca;
    if (!ca_cert_file.empty()) {
        auto cert = read_text(ca_cert_file);
        auto key = read_text(ca_key_file);
        if (!cert || !key) {
            fmt::print(stderr, "fake-site: cannot read {} or {}\n", ca_cert_file, ca_key_file);
            return 1;
        }
        try {
            kept_ca = std::make_unique<launcher_test::TestCa>(launcher_test::PemPair{*cert, *key});
        } catch (const std::exception& error) {
            fmt::print(stderr, "fake-site: {}\n", error.what());
            return 1;
        }
    }
    std::unique_ptr<launcher_test::FakeSite> site;
    try {
        site = std::make_unique<launcher_test::FakeSite>(kept_ca.get(), port);
    } catch (const std::exception& error) {
        fmt::print(stderr, "fake-site: {}\n", error.what());
        return 1;
    }
    if (positional.size() == 3) site->add_account(positional[1], positional[2]);
    if (!google_client_id.empty()) {
        site->set_config_body(
            fmt::format(R"({{"result":"ok","google_client_id":"{}","password_signin":true}})", google_client_id));
    }
    std::ofstream ca(positional[0], std::ios::binary | std::ios::trunc);
    ca << site->ca_pem();
    ca.close();
    if (!ca) {
        fmt::print(stderr, "fake-site: cannot write {}\n", positional[0]);
        return 1;
    }
    fmt::print("{}\n", site->base_url());
    std::fflush(stdout);
    if (wait_signal) {
        // Each request's method and path as it arrives (never a body: those hold passwords).
        std::size_t printed = 0;
        const timespec poll{0, 200'000'000};
        for (;;) {
            const auto requests = site->requests();
            for (; printed < requests.size(); ++printed) {
                fmt::print("request {} {}\n", requests[printed].method, requests[printed].path);
            }
            std::fflush(stdout);
            if (sigtimedwait(&stop_signals, nullptr, &poll) > 0) return 0;
        }
    }
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
