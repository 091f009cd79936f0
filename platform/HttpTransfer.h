// One HTTP(S) request on the system's transfer stack, its body streamed to a callback. The
// failure texts are the ones util::Response carries; util/Http builds its calls on this.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace platform {

// (bytes, count, status, total or -1) -> continue?
using HttpBodySink = std::function<bool(const uint8_t*, uint64_t, int, int64_t)>;

struct HttpRequest {
    std::string url;
    std::string method = "GET";
    std::vector<std::string> headers;  // whole header lines without line ends
    const std::string* body = nullptr;
    std::string userAgent;
    int timeoutMs = 0;   // connecting may take this long; afterwards the peer may stay silent this long
    int64_t offset = 0;  // above 0: an open-ended range from here
    const std::atomic<bool>* cancel = nullptr;  // polled while the peer is silent, too
    // Asks for gzip (Accept-Encoding) and hands the sink the decoded bytes; the sink's total is
    // then -1 for an encoded body, whose length tells nothing of the decoded one.
    bool acceptGzip = false;
};

struct HttpOutcome {
    int status = 0;                              // the final response's; 0 when none arrived
    std::map<std::string, std::string> headers;  // the final response's, names lower-cased
    // Empty when complete, else "bad address", "no network", "could not connect",
    // "no connection", "the connection was cut", "the server redirected too many times" or
    // "cancelled".
    std::string error;
};

// Redirects are followed, never from https to http; bodies arrive untransformed unless gzip
// was accepted; the server's certificate is verified.
HttpOutcome HttpTransfer(const HttpRequest& request, const HttpBodySink& onData);

}  // namespace platform
