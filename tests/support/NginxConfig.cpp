// The configuration both builds start nginx with (the Windows one through its launcher).
#include <string>

#include "tests/support/Nginx.h"

namespace testsupport {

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

}  // namespace testsupport
