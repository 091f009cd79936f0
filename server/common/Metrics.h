// The servers' metrics in Prometheus's text format, served on an address of their own (loopback
// by default) so that the public port never shows them. Updates are atomic counters and gauges
// outside the servers' own locks; values that already exist elsewhere (a pool's queue, the
// relay's rooms) are read only when a scrape asks.
#pragma once

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace server {

class Metrics {
public:
    Metrics();
    Metrics(const Metrics&) = delete;
    Metrics& operator=(const Metrics&) = delete;

    // One request answered: its route (one of a few names the program gives), status and time.
    // A 429 also counts as a refusal by a rate limit.
    void Answered(const std::string& route, int status, double seconds);
    prometheus::Gauge& InFlight() { return inFlight_; }

    // A counter or gauge of the program's own (names begin "tessaron_").
    prometheus::Counter& Counter(const std::string& name, const std::string& help);
    prometheus::Gauge& Gauge(const std::string& name, const std::string& help);
    // Runs before every scrape, to read values kept elsewhere into gauges.
    void BeforeScrape(std::function<void()> refresh);

    // The text a scrape gets.
    std::string Text();

private:
    std::shared_ptr<prometheus::Registry> registry_;
    prometheus::Family<prometheus::Counter>& requests_;
    prometheus::Family<prometheus::Histogram>& latency_;
    prometheus::Family<prometheus::Counter>& refusals_;
    prometheus::Gauge& inFlight_;
    std::mutex refreshMutex_;
    std::vector<std::function<void()>> refreshers_;
};

// The requests that waited for a database connection, process-wide (the pools count here).
void CountPoolWait();
uint64_t PoolWaits();

}  // namespace server
