// Fetching images by address on worker threads, at most a few at a time in request order.
// Each image is kept on disk (the storage folder's cache, named by the digest of the
// address, bounded in size with the least recently used copies removed first) so later and
// offline runs need no network, and is decoded to RGBA on the worker, no larger than it is
// drawn.
// The workers hand each image to the main thread through its task queue; an ImageFetcher is
// used on the main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/Workers.h"

namespace catalog {

struct FetchedImage {
    std::string url;
    std::vector<uint8_t> rgba;  // width * height * 4 bytes; empty when nothing usable came
    int width = 0;
    int height = 0;
    int boxWidth = 0, boxHeight = 0;  // the box it was asked for
};

class ImageFetcher {
public:
    static constexpr int kMaxFetches = 4;
    static constexpr int kTimeoutMs = 20000;
    // No cover or screenshot needs more; a bigger picture is refused before it is decoded.
    static constexpr int64_t kMaxPixels = int64_t{4096} * 4096;
    // The largest body of a picture of that size worth taking; a longer one is refused.
    static constexpr size_t kMaxBodyBytes = size_t{8} << 20;
    // The copies on disk together; past it the least recently used go first.
    static constexpr int64_t kMaxCacheBytes = int64_t{256} << 20;

    // Fetches run in workers; stopping the group ends them early as images that did not come.
    explicit ImageFetcher(util::WorkerGroup& workers = util::ProgramWorkers());
    // Queues the address and starts fetches while fewer than kMaxFetches run. The image is
    // scaled down to just cover boxWidth x boxHeight pixels when it is at least twice that
    // (0: as it is).
    void Request(const std::string& url, int boxWidth = 0, int boxHeight = 0);
    // Hands over the images whose tasks the main thread ran since the last call and starts
    // queued fetches in their place.
    std::vector<FetchedImage> TakeFinished();
    int InFlight() const;

    // Whether the image's header names a picture of at most kMaxPixels; false for bytes
    // that are no image.
    static bool WithinPixelBudget(const uint8_t* bytes, size_t length);

    // The disk copy of an address: the first 20 hex digits of its SHA-256, then ".img".
    static std::string CachePath(const std::string& url);
    // Removes the least recently used copies until the cache holds at most maxBytes.
    static void TrimCache(int64_t maxBytes = kMaxCacheBytes);

    struct Inbox;  // the queue, the in-flight count and the finished list

private:
    void StartFetches();

    util::WorkerGroup& workers_;
    // Workers' tasks hold it weakly: one that runs after this fetcher is gone does nothing.
    std::shared_ptr<Inbox> inbox_;
};

}  // namespace catalog
