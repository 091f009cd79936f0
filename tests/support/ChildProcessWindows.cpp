// Windows cannot fork: the work runs in this process, and the peak is this process's peak
// working set. CTest runs each test case in a process of its own, so that peak is the work's
// plus the test program's small start, as a forked child's would be; a crash in the work fails
// the test through the crash handler instead of a child's exit status.
#include <windows.h>
// after windows.h
#include <psapi.h>

#include "tests/support/ChildProcess.h"

namespace testsupport {

ChildResult RunInChild(const std::function<std::string()>& work) {
    ChildResult result;
    result.output = work();
    result.exitedNormally = true;
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        result.peakKilobytes = static_cast<long>(counters.PeakWorkingSetSize / 1024);
    return result;
}

}  // namespace testsupport
