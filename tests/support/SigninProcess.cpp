/*
 * Runs the sign-in server binary as a child process on a loopback port and stops it again. Start
 * picks a port and spawns the binary with its paths inside the given folder. It then polls through
 * WaitUntil until the child has exited or a TCP connect to the port succeeds. An early exit or a
 * time-out moves on to a new port, up to five times. pid_ holds the running child and base_ its
 * URL; Stop and the destructor end and reap the child, and do nothing once pid_ is -1.
 */
#include "tests/support/SigninProcess.h"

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
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

}  // namespace

bool SigninProcess::Start(const std::string& binary, const std::string& folder, const std::string& clientId,
                          const std::string& audience, const std::vector<std::string>& extraArguments) {
    // A port free a moment ago may be taken before the server binds it: try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int port = FreeLoopbackPort();
        std::vector<std::string> arguments = {binary,
                                              "--port",
                                              std::to_string(port),
                                              "--database",
                                              folder + "/users.sqlite",
                                              "--key-file",
                                              folder + "/key.pem",
                                              "--outbox",
                                              folder + "/outbox",
                                              "--client-id",
                                              clientId,
                                              "--audience",
                                              audience};
        arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
        std::vector<char*> argv;
        // data() yields the char* that argv needs; the strings in arguments live until the end of
        // this attempt, so the pointers stay valid through posix_spawn.
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        // posix_spawn takes binary as a path, with no PATH search, and the child inherits this
        // process's environment.
        if (posix_spawn(&pid_, binary.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
        bool ended = false;
        const bool up = WaitUntil([&] {
            int status = 0;
            // WNOHANG makes this a non-blocking check; a result equal to pid_ means the child has
            // exited and is already reaped.
            ended = waitpid(pid_, &status, WNOHANG) == pid_;
            return ended || Accepts(port);
        });
        if (ended) {
            // A reaped child must not be signalled or waited for again, so pid_ is cleared before
            // the next port is tried.
            pid_ = -1;
            continue;
        }
        if (up) {
            base_ = "http://127.0.0.1:" + std::to_string(port);
            return true;
        }
        // The child neither exited nor accepted within WaitUntil's bound, so it is ended before
        // the next attempt.
        Stop();
    }
    return false;
}

SigninProcess::~SigninProcess() {
    Stop();
}

void SigninProcess::Stop() {
    // Returns at once after a failed Start, after an early exit that was already reaped, and on a
    // second Stop.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Blocks until the child has exited, so no zombie remains and its port is released before Stop
    // returns.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

}  // namespace testsupport
