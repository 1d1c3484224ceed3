/*
 * Runs nginx as a child process serving one folder over TLS on a loopback port. The constructor
 * writes a server certificate and key from the fixture's CA into the work folder, then makes up to
 * five start attempts, each on a newly chosen free port. An attempt writes the configuration,
 * spawns nginx and polls until the port accepts connections or the child exits. `stop` kills and
 * reaps the child and is a no-op when none runs.
 */
#include "support/nginx_mirror.hpp"

#include "support/wait_until.hpp"

#include <fstream>
#include <stdexcept>
#include <vector>

namespace launcher_test {

namespace {

std::string nginx_binary() {
    // The error_code form makes an unreadable candidate count as absent instead of throwing.
    for (const char* candidate : {"/usr/sbin/nginx", "/usr/bin/nginx"}) {
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error)) return candidate;
    }
    throw std::runtime_error("nginx not found (scripts/install-deps installs it)");
}

}  // namespace

NginxMirror::NginxMirror(const std::filesystem::path& folder) {
    const PemPair pair = ca_.issue_server_cert();
    write_file(work_ / "server.crt", pair.cert_pem);
    write_file(work_ / "server.key", pair.key_pem);
    std::filesystem::create_directories(work_ / "tmp");
    const auto root = std::filesystem::absolute(folder);
    // The port was free when chosen but may be taken before nginx binds it, so each attempt takes
    // a new one.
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
        // The inner scope closes the stream, so the configuration is on disk before nginx reads
        // it; every attempt rewrites it with its own port.
        std::ofstream conf(work_ / "nginx.conf");
        // daemon off keeps nginx in the foreground, so the spawned child is the server that kill
        // and wait act on. Every temp path points into the work folder, and `location /` serves
        // files from the root.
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
    launcher_core::platform::SpawnRequest request;
    request.program = binary;
    // -e sets the error log before the configuration is read, so startup errors also land in the
    // work folder.
    request.arguments = {"-p", dir, "-c", conf, "-e", log};
    auto started = launcher_core::platform::ChildProcess::spawn(request);
    if (!started) return false;
    child_.emplace(std::move(*started));
    bool exited = false;
    const bool listening = wait_until([&] {
        const auto ended = child_->try_wait();
        // A failing try_wait counts as an exit, like a real one.
        exited = !ended || *ended;
        return exited || accepts_connections("127.0.0.1", port);
    });
    if (exited) {
        child_.reset();
        return false;  // most likely the port was taken meanwhile
    }
    // The wait gave up while nginx still runs without listening, so it is ended before the next
    // attempt.
    if (!listening) {
        stop();
        return false;
    }
    // Set only on success, so the port stays 0 until nginx listens.
    port_ = port;
    return true;
}

void NginxMirror::stop() {
    if (!child_) return;
    // nginx runs without a master process here, so ending it at once loses nothing.
    (void)child_->kill();
    (void)child_->wait();
    child_.reset();
}

}  // namespace launcher_test
