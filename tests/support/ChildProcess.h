// Runs a piece of a test in a forked child, so that the child's peak memory is its own and a
// crash or abort there shows as a failed result instead of ending the test run.
#pragma once

#include <functional>
#include <string>

namespace testsupport {

struct ChildResult {
    bool exitedNormally = false;  // false after a signal (abort, crash) or a non-zero exit
    std::string output;           // what the work returned
    long peakKilobytes = 0;       // the child's peak resident memory
};

// Forks, runs work in the child and hands back what it returned. The child starts as a copy
// of this process, so its peak includes what this process already held.
ChildResult RunInChild(const std::function<std::string()>& work);

}  // namespace testsupport
