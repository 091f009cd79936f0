// A real nginx on a free port of 127.0.0.1, serving a folder, for tests that need a real
// HTTP peer (ranges, 416, 404 pages). Started in the constructor, stopped in the destructor.
// A Windows test under Wine cannot start a Linux program: there a launcher on the Linux side
// (tests/windows/nginx-launcher, named by TESSARON_TEST_NGINX_LAUNCHER) runs it.
#pragma once

#include <sys/types.h>

#include <string>

#ifdef _WIN32
#include "platform/Socket.h"
#endif

namespace testsupport {

class Nginx {
public:
    // serverConfig is placed inside the server block (extra locations, limit_rate, ...).
    explicit Nginx(const std::string& root, const std::string& serverConfig = "");
    ~Nginx();
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    bool Running() const;
    int Port() const { return port_; }
    std::string Url() const;  // "http://127.0.0.1:<port>/"
    // One line per finished request: "<request line>|<Range header or ->|<status>".
    std::string AccessLog() const;
    // Waits (bounded) until the access log holds a line containing text.
    bool WaitForLog(const std::string& text) const;

private:
    bool Launch(const std::string& root, const std::string& serverConfig);
    void Stop();

    std::string dir_;
    int port_ = 0;
#ifdef _WIN32
    platform::Socket launcher_;  // nginx runs while this connection is open
#else
    pid_t pid_ = -1;
#endif
};

// nginx's configuration: logs, pid and temporary files in dir, listening on 127.0.0.1:port,
// serving root, with serverConfig inside the server block.
std::string NginxConfig(const std::string& dir, int port, const std::string& root,
                        const std::string& serverConfig);

}  // namespace testsupport
