// Under Wine a Windows program can start a Linux one (Wine runs it natively) but gets no handle
// to wait on or to signal. A small shell script stands between: it starts the program, writes
// its pid, waits for it and writes its exit status; stopping it is a kill from another script.
#include <windows.h>

#include <chrono>
#include <thread>

#include "tests/support/HostProgram.h"
#include "tests/support/TestEnv.h"

namespace testsupport {

namespace {

std::wstring Wide(const std::string& text) {
    std::wstring wide(text.size() + 1, L'\0');
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
    wide.resize(length > 0 ? length - 1 : 0);
    return wide;
}

// A function Wine's kernel32 adds (null outside Wine), as a plain function pointer to cast.
void (*WineFunction(const char* name))() {
    return reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name));
}

// Wine's own mapping between Windows paths and the Unix paths behind them.
std::string UnixPath(const std::string& windowsPath) {
    using Convert = char*(CDECL*)(LPCWSTR);
    static const auto convert = reinterpret_cast<Convert>(WineFunction("wine_get_unix_file_name"));
    if (!convert) return {};
    char* unix = convert(Wide(windowsPath).c_str());
    if (!unix) return {};
    std::string path = unix;
    HeapFree(GetProcessHeap(), 0, unix);
    return path;
}

std::wstring WindowsPath(const std::string& unixPath) {
    using Convert = WCHAR*(CDECL*)(LPCSTR);
    static const auto convert = reinterpret_cast<Convert>(WineFunction("wine_get_dos_file_name"));
    if (!convert) return {};
    WCHAR* dos = convert(unixPath.c_str());
    if (!dos) return {};
    std::wstring path = dos;
    HeapFree(GetProcessHeap(), 0, dos);
    return path;
}

std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The scripts' programs are found where a Linux shell finds them, whatever Wine passes on.
constexpr char kPath[] = "export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\n";

// Runs a shell script in the background; true when it was started.
bool RunScript(const std::string& script) {
    const std::wstring shell = WindowsPath("/bin/sh");
    std::wstring command = L"sh " + Wide(UnixPath(script));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (shell.empty() || !CreateProcessW(shell.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                         nullptr, &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

bool WaitForFile(const std::string& path) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Exists(path)) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

bool HostProgram::Start(const std::vector<std::string>& argv, const std::string& errorLog) {
    Stop(Ending::Term);
    folder_ = MakeTempDir();
    const std::string unixFolder = UnixPath(folder_);
    const std::string unixLog = UnixPath(errorLog);
    if (unixFolder.empty() || unixLog.empty()) return false;
    std::string command;
    for (const std::string& each : argv) command += Quoted(each) + " ";
    const std::string pid = Quoted(unixFolder + "/pid");
    const std::string exit = Quoted(unixFolder + "/exit");
    WriteBytes(folder_ + "/start.sh", kPath + command + "2>>" + Quoted(unixLog) + " </dev/null &\n" +
                                          "echo $! >" + pid + ".new && mv " + pid + ".new " + pid + "\n" +
                                          "wait $!\n" + "echo $? >" + exit + ".new && mv " + exit + ".new " +
                                          exit + "\n");
    if (!RunScript(folder_ + "/start.sh") || !WaitForFile(folder_ + "/pid")) return false;
    pid_ = std::stol(ReadBytes(folder_ + "/pid"));
    return pid_ > 0;
}

bool HostProgram::Ended() {
    return pid_ <= 0 || Exists(folder_ + "/exit");
}

void HostProgram::Stop(Ending how) {
    if (pid_ <= 0) return;
    WriteBytes(folder_ + "/stop.sh",
               std::string("kill -") + (how == Ending::Kill ? "KILL " : "TERM ") + std::to_string(pid_) + "\n");
    if (RunScript(folder_ + "/stop.sh")) WaitForFile(folder_ + "/exit");
    RemoveTree(folder_);
    pid_ = -1;
}

std::string RunHostCommand(const std::vector<std::string>& argv) {
    const std::string folder = MakeTempDir();
    const std::string output = Quoted(UnixPath(folder) + "/output");
    std::string command;
    for (const std::string& each : argv) command += Quoted(each) + " ";
    WriteBytes(folder + "/run.sh", kPath + command + ">" + output + ".new </dev/null; mv " + output + ".new " + output + "\n");
    std::string result;
    if (RunScript(folder + "/run.sh") && WaitForFile(folder + "/output")) result = ReadBytes(folder + "/output");
    RemoveTree(folder);
    return result;
}

std::string HostPath(const std::string& path) {
    return UnixPath(path);
}

}  // namespace testsupport
