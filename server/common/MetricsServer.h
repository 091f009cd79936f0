// The metrics route on a listen address of its own, so the public port never serves it.
#pragma once

#include <memory>
#include <string>

#include "server/common/HttpServer.h"
#include "server/common/Metrics.h"

namespace server {

// Serves GET /metrics from metrics on address:port with a small server of its own; empty on
// success, else why not. Nothing is served when port is empty.
std::string ServeMetrics(Metrics& metrics, const std::string& address, const std::string& port,
                         std::unique_ptr<HttpServer>& server);

}  // namespace server
