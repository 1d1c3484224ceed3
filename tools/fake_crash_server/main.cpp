// fake-crash-server [--https <ca-file>] [--wait-signal]
//
// Serves crash uploads on 127.0.0.1 until standard input ends (or a line is entered), then
// prints one line per upload received. Plain http by default; with --https it serves https and
// writes the certificate authority to trust into <ca-file>. Prints the upload address first, for
// ZOKA_CRASH_SERVER. With --wait-signal it runs until SIGTERM or SIGINT instead and prints each
// upload as it arrives (the demo runs it in the background).
#include "fake_crash_server.hpp"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include <signal.h>

namespace {

void print_upload(const fake_crash_server::CrashUpload& upload) {
    std::cout << "upload " << upload.boundary;
    for (const auto& part : upload.parts) std::cout << ' ' << part.name << '=' << part.bytes.size();
    std::cout << '\n';
}

}  // namespace

int main(int argc, char** argv) {
    auto scheme = fake_crash_server::TestScheme::Http;
    const char* ca_file = nullptr;
    bool wait_signal = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--https" && i + 1 < argc) {
            scheme = fake_crash_server::TestScheme::Https;
            ca_file = argv[++i];
        } else if (arg == "--wait-signal") {
            wait_signal = true;
        } else {
            std::cerr << "usage: fake-crash-server [--https <ca-file>] [--wait-signal]\n";
            return 2;
        }
    }
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    if (wait_signal) pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    fake_crash_server::FakeCrashServer server(scheme);
    if (ca_file != nullptr) {
        std::ofstream out(ca_file, std::ios::binary | std::ios::trunc);
        out << server.ca_pem();
        if (!out.flush()) {
            std::cerr << "cannot write " << ca_file << "\n";
            return 1;
        }
    }
    std::cout << server.upload_url() << std::endl;
    if (wait_signal) {
        std::size_t printed = 0;
        const timespec poll{0, 200'000'000};
        for (;;) {
            const auto uploads = server.uploads();
            for (; printed < uploads.size(); ++printed) print_upload(uploads[printed]);
            std::cout.flush();
            if (sigtimedwait(&stop_signals, nullptr, &poll) > 0) break;
        }
    } else {
        std::string line;
        std::getline(std::cin, line);
        for (const auto& upload : server.uploads()) print_upload(upload);
    }
    for (const auto& reason : server.rejections()) std::cout << "refused " << reason << '\n';
    return 0;
}
