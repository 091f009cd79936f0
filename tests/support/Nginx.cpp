/*
 * Starts a real nginx on Linux. It picks a free loopback port, writes the configuration into a
 * temporary folder, spawns nginx in the foreground and polls until the port accepts or the process
 * exits. The constructor repeats this up to five times. pid_ above 0 is the only running state,
 * and Stop sends SIGTERM and reaps the process.
 */
#include "tests/support/Nginx.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "tests/support/TestEnv.h"

extern char** environ;

namespace testsupport {
namespace {

bool Accepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

}  // namespace

Nginx::Nginx(const std::string& root, const std::string& serverConfig) {
    dir_ = MakeTempDir();
    // The port is free when chosen but may be taken before nginx binds it: try a few.
    for (int attempt = 0; attempt < 5 && !Running(); ++attempt) Launch(root, serverConfig);
}

bool Nginx::Running() const {
    return pid_ > 0;
}

Nginx::~Nginx() {
    Stop();
    RemoveTree(dir_);
}

bool Nginx::Launch(const std::string& root, const std::string& serverConfig) {
    port_ = FreeLoopbackPort();
    if (port_ == 0) return false;
    const std::string conf = dir_ + "/nginx.conf";
    WriteBytes(conf, NginxConfig(dir_, port_, root, serverConfig));
    // -p makes dir_ nginx's prefix, and "daemon off;" keeps nginx in the foreground so the spawned
    // pid stays the process that is waited on and signalled.
    std::vector<std::string> args = {"nginx", "-p", dir_, "-c", conf, "-g", "daemon off;"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp finds nginx on PATH.
    if (posix_spawnp(&pid, "nginx", nullptr, nullptr, argv.data(), environ) != 0) return false;
    pid_ = pid;
    // The poll ends either when nginx exits or when the port accepts; pid_ tells the two apart
    // afterwards.
    bool up = WaitUntil([&] {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;  // it exited: the port was taken or the config is wrong
            return true;
        }
        return Accepts(port_);
    });
    // On timeout the process still running is terminated and reaped, so the next attempt starts
    // clean.
    if (!up) Stop();
    return Running();
}

void Nginx::Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

}  // namespace testsupport
