// A real nginx on a free port of 127.0.0.1, serving a folder, for tests that need a real
// HTTP peer (ranges, 416, 404 pages). Started in the constructor, stopped in the destructor.
#pragma once

#include <sys/types.h>
#include <string>

namespace testsupport {

class Nginx {
public:
    // serverConfig is placed inside the server block (extra locations, limit_rate, ...).
    explicit Nginx(const std::string& root, const std::string& serverConfig = "");
    ~Nginx();
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    bool Running() const { return pid_ > 0; }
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
    pid_t pid_ = -1;
};

}  // namespace testsupport
