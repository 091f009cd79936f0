/*
 * Starts, polls and stops one background program with posix_spawn and waitpid, and runs a short
 * command through popen to collect its output. Outside Wine, a test's path already is the host
 * path.
 */
#include "tests/support/HostProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>

extern char** environ;

namespace testsupport {

bool HostProgram::Start(const std::vector<std::string>& argv, const std::string& errorLog) {
    // Any program started earlier is stopped first, so pid_ only ever tracks the latest one.
    Stop(Ending::Term);
    std::vector<char*> args;
    // posix_spawn takes non-const char pointers; the strings in argv outlive the call.
    for (const std::string& each : argv) args.push_back(const_cast<char*>(each.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only the child's descriptor 2 is opened on errorLog, in append mode; this process's stderr
    // is untouched.
    posix_spawn_file_actions_addopen(&actions, 2, errorLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so args[0] must be a path to the program.
    const int failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // On failure pid_ is -1, so Ended reports true and Stop does nothing.
    pid_ = failed == 0 ? pid : -1;
    return failed == 0;
}

bool HostProgram::Ended() {
    if (pid_ <= 0) return true;
    // With WNOHANG, 0 means it is still running; any other result (reaped or an error) marks it
    // ended.
    if (waitpid(pid_, nullptr, WNOHANG) == 0) return false;
    pid_ = -1;
    return true;
}

void HostProgram::Stop(Ending how) {
    if (pid_ <= 0) return;
    kill(pid_, how == Ending::Kill ? SIGKILL : SIGTERM);
    // Waiting reaps the child, so it leaves no zombie behind.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::string RunHostCommand(const std::vector<std::string>& argv) {
    std::string command;
    for (const std::string& each : argv) {
        command += " '";
        // Each argument is single-quoted for the shell that popen runs, and an embedded quote
        // becomes '\'' (it's becomes 'it'\''s').
        for (char c : each) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += "'";
    }
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return output;
    char buffer[512];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    pclose(pipe);
    return output;
}

std::string HostPath(const std::string& path) {
    return path;
}

}  // namespace testsupport
