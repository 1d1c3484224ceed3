#include "support/nginx_mirror.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace launcher_test {

namespace {


bool accepts_connections(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

std::string nginx_binary() {
    for (const char* candidate : {"/usr/sbin/nginx", "/usr/bin/nginx"}) {
        if (access(candidate, X_OK) == 0) return candidate;
    }
    throw std::runtime_error("nginx not found (scripts/install-deps installs it)");
}

}  // namespace

std::uint16_t free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

NginxMirror::NginxMirror(const std::filesystem::path& folder) {
    const PemPair pair = ca_.issue_server_cert();
    write_file(work_ / "server.crt", pair.cert_pem);
    write_file(work_ / "server.key", pair.key_pem);
    std::filesystem::create_directories(work_ / "tmp");
    const auto root = std::filesystem::absolute(folder);
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (try_start(free_port(), root)) return;
    }
    throw std::runtime_error("nginx did not start; see " + (work_ / "error.log").string());
}

NginxMirror::~NginxMirror() { stop(); }

std::string NginxMirror::base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

bool NginxMirror::try_start(std::uint16_t port, const std::filesystem::path& folder) {
    const std::string dir = work_.path().string();
    {
        std::ofstream conf(work_ / "nginx.conf");
        conf << "daemon off;\nmaster_process off;\npid " << dir << "/nginx.pid;\nerror_log " << dir
             << "/error.log warn;\nevents { worker_connections 1024; }\nhttp {\n  access_log off;\n"
             << "  client_body_temp_path " << dir << "/tmp/body;\n  proxy_temp_path " << dir << "/tmp/proxy;\n"
             << "  fastcgi_temp_path " << dir << "/tmp/fastcgi;\n  uwsgi_temp_path " << dir << "/tmp/uwsgi;\n"
             << "  scgi_temp_path " << dir << "/tmp/scgi;\n  default_type application/octet-stream;\n"
             << "  server {\n    listen 127.0.0.1:" << port << " ssl http2;\n    ssl_certificate " << dir
             << "/server.crt;\n    ssl_certificate_key " << dir << "/server.key;\n    root " << folder.string()
             << ";\n    location / { }\n  }\n}\n";
    }
    const std::string binary = nginx_binary();
    const std::string conf = dir + "/nginx.conf";
    const std::string log = dir + "/error.log";
    std::vector<std::string> args{binary, "-p", dir, "-c", conf, "-e", log};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, binary.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    pid_ = pid;
    for (int i = 0; i < 400; ++i) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;  // most likely the port was taken meanwhile
        }
        if (accepts_connections(port)) {
            port_ = port;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop();
    return false;
}

void NginxMirror::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGQUIT);
    int status = 0;
    for (int i = 0; i < 300; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

}  // namespace launcher_test
