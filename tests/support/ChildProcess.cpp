/*
 * Runs a callback in a forked child, carries the string it returns back to the parent through a
 * pipe, and reaps the child with wait4 to learn its exit status and peak resident memory. If the
 * pipe or fork fails, the default result comes back: not exited normally, empty output, peak 0.
 */
#include "tests/support/ChildProcess.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace testsupport {

ChildResult RunInChild(const std::function<std::string()>& work) {
    ChildResult result;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return result;
    pid_t child = fork();
    if (child < 0) {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        return result;
    }
    if (child == 0) {
        close(pipeEnds[0]);
        std::string output = work();
        for (size_t sent = 0; sent < output.size();) {
            ssize_t wrote = write(pipeEnds[1], output.data() + sent, output.size() - sent);
            // A write error ends sending early, so the parent receives only part of the output.
            if (wrote <= 0) break;
            sent += static_cast<size_t>(wrote);
        }
        close(pipeEnds[1]);
        _exit(0);  // no destructors or gtest teardown of the parent's state
    }
    // The parent closes its own write end so that read reports end of file once the child's end is
    // closed; otherwise the loop below would block forever.
    close(pipeEnds[1]);
    char buffer[4096];
    for (;;) {
        ssize_t got = read(pipeEnds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        result.output.append(buffer, static_cast<size_t>(got));
    }
    close(pipeEnds[0]);
    int status = 0;
    rusage usage{};
    // The child is reaped here, after its output has been drained, so its rusage is final.
    while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    result.exitedNormally = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // Linux reports ru_maxrss in kilobytes.
    result.peakKilobytes = usage.ru_maxrss;
    return result;
}

}  // namespace testsupport
