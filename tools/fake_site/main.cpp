// The fake website for the demo: serves the launcher API on 127.0.0.1 until standard input
// closes. Writes its CA certificate to the given file and prints the base address.
//
//   fake-site CA_FILE [ACCOUNT PASSWORD]
#include "fake_site.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        fmt::print(stderr, "usage: fake-site CA_FILE [ACCOUNT PASSWORD]\n");
        return 2;
    }
    launcher_test::FakeSite site;
    if (argc == 4) site.add_account(argv[2], argv[3]);
    std::ofstream ca(argv[1], std::ios::binary | std::ios::trunc);
    ca << site.ca_pem();
    ca.close();
    if (!ca) {
        fmt::print(stderr, "fake-site: cannot write {}\n", argv[1]);
        return 1;
    }
    fmt::print("{}\n", site.base_url());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
