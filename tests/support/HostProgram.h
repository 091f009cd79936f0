// A Linux program that a test starts in the background and stops: under Wine too, where the
// test is a Windows program and the program (a companion server) stays a Linux one.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

class HostProgram {
public:
    HostProgram() = default;
    ~HostProgram() { Stop(Ending::Term); }
    HostProgram(const HostProgram&) = delete;
    HostProgram& operator=(const HostProgram&) = delete;

    // Starts argv (argv[0] a Linux path) with its error stream appended to errorLog; false when
    // it could not be started.
    bool Start(const std::vector<std::string>& argv, const std::string& errorLog);
    // Whether the program started last has ended (true when none runs).
    bool Ended();
    // SIGTERM or SIGKILL, then waits until the program has ended.
    enum class Ending { Term, Kill };
    void Stop(Ending how);

private:
#ifdef _WIN32
    std::string folder_;  // the launcher's files: the program's pid, then its exit status
    long pid_ = -1;
#else
    int pid_ = -1;
#endif
};

// Runs argv (a Linux program; argv[0] found on the usual PATH) to its end and returns what it
// wrote to its output.
std::string RunHostCommand(const std::vector<std::string>& argv);
// The path a Linux program sees for a path of the test's (the same path outside Wine).
std::string HostPath(const std::string& path);

}  // namespace testsupport
