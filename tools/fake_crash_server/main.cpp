// fake-crash-server [--https <ca-file>]
//
// Serves crash uploads on 127.0.0.1 until standard input ends (or a line is entered), then
// prints one line per upload received. Plain http by default; with --https it serves https and
// writes the certificate authority to trust into <ca-file>. Prints the upload address first, for
// ZOKA_CRASH_SERVER.
#include "fake_crash_server.hpp"

#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    auto scheme = fake_crash_server::TestScheme::Http;
    const char* ca_file = nullptr;
    if (argc == 3 && std::strcmp(argv[1], "--https") == 0) {
        scheme = fake_crash_server::TestScheme::Https;
        ca_file = argv[2];
    } else if (argc != 1) {
        std::cerr << "usage: fake-crash-server [--https <ca-file>]\n";
        return 2;
    }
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
    std::string line;
    std::getline(std::cin, line);
    for (const auto& upload : server.uploads()) {
        std::cout << "upload " << upload.boundary;
        for (const auto& part : upload.parts) std::cout << ' ' << part.name << '=' << part.bytes.size();
        std::cout << '\n';
    }
    for (const auto& reason : server.rejections()) std::cout << "refused " << reason << '\n';
    return 0;
}
