// What both builds share: the configuration nginx starts with (the Windows one through its
// launcher), its address and its access log.
#include <string>

#include "tests/support/Nginx.h"
#include "tests/support/TestEnv.h"

namespace testsupport {

// With master_process off and one worker, the spawned process itself serves requests. Every file
// nginx writes (pid, logs, temp bodies) goes under dir. The probe format logs lines such as "GET
// /f HTTP/1.1|bytes=0-9|206", and nginx writes "-" for an absent Range. server is inserted
// verbatim before the server block closes.
std::string NginxConfig(const std::string& dir, int port, const std::string& root,
                        const std::string& server) {
    return "master_process off;\n"
           "worker_processes 1;\n"
           "pid " +
           dir +
           "/nginx.pid;\n"
           "error_log " +
           dir +
           "/error.log;\n"
           "events { worker_connections 64; }\n"
           "http {\n"
           "  log_format probe '$request|$http_range|$status';\n"
           "  access_log " +
           dir +
           "/access.log probe;\n"
           "  client_body_temp_path " +
           dir +
           "/body;\n"
           "  proxy_temp_path " +
           dir +
           "/proxy;\n"
           "  fastcgi_temp_path " +
           dir +
           "/fastcgi;\n"
           "  uwsgi_temp_path " +
           dir +
           "/uwsgi;\n"
           "  scgi_temp_path " +
           dir +
           "/scgi;\n"
           "  default_type application/octet-stream;\n"
           "  server {\n"
           "    listen 127.0.0.1:" +
           std::to_string(port) +
           ";\n"
           "    root " +
           root + ";\n" + server +
           "\n  }\n"
           "}\n";
}

std::string Nginx::Url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

// The whole log is read each time; nginx appends a line only after a request finishes.
std::string Nginx::AccessLog() const {
    return ReadBytes(dir_ + "/access.log");
}

// Each poll rereads the full log and matches text anywhere in it, not only in the newest line.
bool Nginx::WaitForLog(const std::string& text) const {
    return WaitUntil([&] { return AccessLog().find(text) != std::string::npos; });
}

}  // namespace testsupport
