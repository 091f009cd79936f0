/*
 * Starts a separate small HttpServer that answers only GET or HEAD on /metrics with the registry's
 * text, and 404 or 405 otherwise. An empty port serves nothing, and a port that does not parse is
 * refused before anything binds. If listening fails, the server is reset so the caller holds none;
 * the handler keeps a reference to metrics, which must outlive the server.
 */
#include "server/common/MetricsServer.h"

#include "server/common/CommandLine.h"
#include "server/common/ServerLog.h"

namespace server {

std::string ServeMetrics(Metrics& metrics, const std::string& address, const std::string& port,
                         std::unique_ptr<HttpServer>& server) {
    if (port.empty()) return "";
    uint16_t number = 0;
    if (!ParsePort(port, number))
        return "--metrics-port must be a number from 0 to 65535";
    HttpLimits limits;
    // No scrape has a body, and one thread and one worker are enough for the few scrapers
    // expected.
    limits.maxBodyBytes = 0;
    limits.threads = 1;
    limits.workers = 1;
    limits.queueLength = 8;
    limits.outboundWorkers = 1;
    limits.maxConnections = 64;
    server = std::make_unique<HttpServer>(
        [&metrics](const HttpRequest& request) {
            if (request.path != "/metrics") return HttpResponse::Text(404, "not found\n");
            if (request.method != "GET" && request.method != "HEAD") {
                HttpResponse refusal = HttpResponse::Text(405, "method not allowed\n");
                refusal.headers.emplace_back("Allow", "GET, HEAD");
                return refusal;
            }
            HttpResponse response = HttpResponse::Text(200, metrics.Text());
            // Overwrites the value of the first header HttpResponse::Text set with the Prometheus
            // text-format type.
            response.headers[0].second = "text/plain; version=0.0.4; charset=utf-8";
            return response;
        },
        limits);
    std::string why = server->Listen(address, number);
    if (!why.empty()) {
        server.reset();
        return "metrics: " + why;
    }
    server->Start();
    LogLine("metrics on " + address + ":" + std::to_string(server->Port()));
    return "";
}

}  // namespace server
