/*
 * Runs the API program as a child process for tests and reads what it prints. The constructor
 * spawns it with the caller's options plus a loopback address and port 0, reads its first output
 * line and takes the port that follows the "listening on" prefix; a failed spawn or a different
 * line leaves port 0. Stop sends SIGTERM, waits for the child and returns its exit code. Since
 * Stop resets pid to -1, the destructor's call after an explicit Stop returns -1 at once.
 * RunApiProgram instead runs the program to its end and collects both its standard output and
 * standard error.
 */
#include "tests/server/api/ApiProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

extern char** environ;

namespace apitest {
namespace {

// Spawns the program with its standard output on a pipe (and standard error too when asked).
pid_t Spawn(const std::string& program, const std::vector<std::string>& arguments, bool withErrors,
            int& output) {
    int fds[2];
    // With close-on-exec on both ends, the child keeps only the descriptors duplicated onto 1 (and
    // 2), so the pipe reaches end-of-file once the child and the parent's copy of the write end
    // are closed.
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    // An empty program means the build's own API program; a benchmark passes another build's path.
    std::vector<std::string> args = {program.empty() ? TESSARON_API_PROGRAM : program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    if (withErrors) posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    pid_t pid = -1;
    // On failure the pid is -1, but the read end is still handed back through output for the
    // caller to close.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed, or Read would never see end-of-file.
    close(fds[1]);
    output = fds[0];
    return pid;
}

// Reads until the pipe closes or a line has arrived (when lineOnly), within a bound.
std::string Read(int fd, bool lineOnly) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd wait{fd, POLLIN, 0};
        // Short polls let the 20-second deadline be checked even while the child prints nothing.
        if (poll(&wait, 1, 200) <= 0) continue;
        char buffer[4096];
        ssize_t got = read(fd, buffer, sizeof buffer);
        // End-of-file or a read error ends the loop with whatever text has arrived.
        if (got <= 0) break;
        text.append(buffer, static_cast<size_t>(got));
        if (lineOnly && text.find('\n') != std::string::npos) break;
    }
    return text;
}

}  // namespace

ApiProcess::ApiProcess(const std::vector<std::string>& options, const std::string& program) {
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {"--address", "127.0.0.1", "--port", "0"});
    int output = -1;
    pid_ = Spawn(program, arguments, false, output);
    if (pid_ <= 0) return;
    std::string line = Read(output, true);
    close(output);
    const std::string prefix = "listening on 127.0.0.1:";
    // rfind at position 0 is a starts-with test; the port is parsed from the rest of that first
    // line.
    if (line.rfind(prefix, 0) == 0) port_ = std::atoi(line.c_str() + prefix.size());
}

ApiProcess::~ApiProcess() {
    Stop();
}

int ApiProcess::Stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    port_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ApiProcess::Base() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/api/tessaron/";
}

int RunApiProgram(const std::vector<std::string>& arguments, std::string& output) {
    int fd = -1;
    pid_t pid = Spawn("", arguments, true, fd);
    if (pid <= 0) return -1;
    output = Read(fd, false);
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string CatalogJson(const std::vector<std::string>& ids) {
    std::string json = "{\"games\":[";
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) json += ",";
        json += "{\"id\":\"" + ids[i] + "\",\"title\":\"" + ids[i] + "\",\"sha256\":\"" +
                std::string(64, '0') + "\",\"rom\":\"" + ids[i] + ".p32\"}";
    }
    return json + "]}";
}

}  // namespace apitest
