// The project's sign-in server run as a program on a free loopback port, with its users, key
// and outbox in a folder the caller gives; stopped when this goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

class SigninProcess {
public:
    // False when the server did not come up (after a few ports).
    // extraArguments go on the command line after the ones every test needs.
    bool Start(const std::string& binary, const std::string& folder, const std::string& clientId,
               const std::string& audience, const std::vector<std::string>& extraArguments = {});
    ~SigninProcess();
    // "http://127.0.0.1:<port>", without a trailing "/"; empty before a successful Start.
    const std::string& Base() const { return base_; }
    pid_t Pid() const { return pid_; }
    void Stop();

private:
    pid_t pid_ = -1;
    std::string base_;
};

}  // namespace testsupport
