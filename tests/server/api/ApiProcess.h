// A tessaron-api process for tests and benchmarks: started with the given options on a free
// loopback port (it reports the port on its first output line), stopped with SIGTERM. The
// build's program, or another build's (a benchmark comparing two).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace apitest {

class ApiProcess {
public:
    explicit ApiProcess(const std::vector<std::string>& options, const std::string& program = "");
    ~ApiProcess();
    ApiProcess(const ApiProcess&) = delete;
    ApiProcess& operator=(const ApiProcess&) = delete;

    bool Running() const { return port_ > 0; }
    int Port() const { return port_; }
    pid_t Pid() const { return pid_; }
    // "http://127.0.0.1:<port>/api/tessaron/"
    std::string Base() const;
    // SIGTERM, and the exit status (-1 when it did not exit normally).
    int Stop();

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// Runs the program to its end with these arguments; its exit status and output.
int RunApiProgram(const std::vector<std::string>& arguments, std::string& output);

// A catalog document naming these games.
std::string CatalogJson(const std::vector<std::string>& ids);

}  // namespace apitest
