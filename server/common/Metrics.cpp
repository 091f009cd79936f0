/*
 * Keeps one Prometheus registry holding request counts by route and status, latency histograms by
 * route, 429 refusals and an in-flight gauge, which Answered feeds after each response. Other code
 * adds unlabelled counters and gauges through Counter and Gauge, and registers refresh callbacks
 * that Text runs just before it serializes the registry. The database pools' wait count lives in a
 * process-wide atomic, so counting it needs no Metrics object; the constructor copies it into a
 * counter at each scrape.
 */
#include "server/common/Metrics.h"

#include <prometheus/text_serializer.h>

#include <atomic>

namespace server {

namespace {

std::atomic<uint64_t> poolWaits{0};

// From a millisecond to ten seconds: a password hash takes about a tenth.
const prometheus::Histogram::BucketBoundaries kLatencyBuckets = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                                 0.25,  0.5,    1,     2.5,  5,     10};

}  // namespace

Metrics::Metrics()
    : registry_(std::make_shared<prometheus::Registry>()),
      requests_(prometheus::BuildCounter()
                    .Name("tessaron_http_requests_total")
                    .Help("Requests answered, by route and status")
                    .Register(*registry_)),
      latency_(prometheus::BuildHistogram()
                   .Name("tessaron_http_request_duration_seconds")
                   .Help("Time from a request's head to its answer written, by route")
                   .Register(*registry_)),
      refusals_(prometheus::BuildCounter()
                    .Name("tessaron_rate_limit_refusals_total")
                    .Help("Requests refused by a rate or connection limit (429), by route")
                    .Register(*registry_)),
      inFlight_(prometheus::BuildGauge()
                    .Name("tessaron_http_requests_in_flight")
                    .Help("Requests read and not yet answered")
                    .Register(*registry_)
                    .Add({})) {
    prometheus::Counter& waits =
        Counter("tessaron_db_pool_waits_total", "Database calls that waited for a free connection");
    // A Prometheus counter can only be incremented, so the refresh adds the gap between the atomic
    // total and the counter: with 12 waits counted and the counter at 9, it adds 3, and it adds
    // nothing when they are equal.
    BeforeScrape([&waits] {
        const double now = static_cast<double>(PoolWaits());
        if (now > waits.Value()) waits.Increment(now - waits.Value());
    });
}

void Metrics::Answered(const std::string& route, int status, double seconds) {
    // Add returns the existing child for labels already seen, so each distinct route and status
    // pair is one time series.
    requests_.Add({{"route", route}, {"status", std::to_string(status)}}).Increment();
    latency_.Add({{"route", route}}, kLatencyBuckets).Observe(seconds);
    if (status == 429) refusals_.Add({{"route", route}}).Increment();
}

prometheus::Counter& Metrics::Counter(const std::string& name, const std::string& help) {
    return prometheus::BuildCounter().Name(name).Help(help).Register(*registry_).Add({});
}

prometheus::Gauge& Metrics::Gauge(const std::string& name, const std::string& help) {
    return prometheus::BuildGauge().Name(name).Help(help).Register(*registry_).Add({});
}

void Metrics::BeforeScrape(std::function<void()> refresh) {
    std::lock_guard lock(refreshMutex_);
    refreshers_.push_back(std::move(refresh));
}

std::string Metrics::Text() {
    {
        std::lock_guard lock(refreshMutex_);
        // The refreshers run while refreshMutex_ is held, so concurrent scrapes refresh one at a
        // time, and a refresher must not call BeforeScrape itself.
        for (auto& refresh : refreshers_) refresh();
    }
    return prometheus::TextSerializer().Serialize(registry_->Collect());
}

void CountPoolWait() {
    // Relaxed order is enough because only the count is read; no other memory is published through
    // it.
    poolWaits.fetch_add(1, std::memory_order_relaxed);
}

uint64_t PoolWaits() {
    return poolWaits.load(std::memory_order_relaxed);
}

}  // namespace server
