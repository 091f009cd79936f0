// Linked into every Windows program of the project: a crash ends the process with a failing
// code and a line on stderr, instead of the system's crash dialog (or, under Wine, an exit
// code of 0 that a test run would take for success).
#include <windows.h>

#include <cstdio>

namespace {

LONG WINAPI EndOnCrash(EXCEPTION_POINTERS* info) {
    const DWORD code = info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0;
    std::fprintf(stderr, "Crashed: exception 0x%08lx\n", static_cast<unsigned long>(code));
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

struct CrashExit {
    CrashExit() {
        SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
        SetUnhandledExceptionFilter(EndOnCrash);
    }
};

}  // namespace

// The linker is told to keep this (-u), which brings the installer below into every program.
extern "C" const CrashExit tessaron_crash_exit{};
