// Fetching images by address on worker threads, at most a few at a time in request order.
// Each image is kept on disk (the storage folder's cache, named by the digest of the
// address) so later and offline runs need no network, and is decoded to RGBA on the worker.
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
};

class ImageFetcher {
public:
    static constexpr int kMaxFetches = 4;
    static constexpr int kTimeoutMs = 20000;
    // No cover or screenshot needs more; a bigger picture is refused before it is decoded.
    static constexpr int64_t kMaxPixels = int64_t{4096} * 4096;

    // Fetches run in workers; stopping the group ends them early as images that did not come.
    explicit ImageFetcher(util::WorkerGroup& workers = util::ProgramWorkers());
    // Queues the address and starts fetches while fewer than kMaxFetches run.
    void Request(const std::string& url);
    // Hands over the images whose tasks the main thread ran since the last call and starts
    // queued fetches in their place.
    std::vector<FetchedImage> TakeFinished();
    int InFlight() const;

    // Whether the image's header names a picture of at most kMaxPixels; false for bytes
    // that are no image.
    static bool WithinPixelBudget(const uint8_t* bytes, size_t length);

    // The disk copy of an address: the first 20 hex digits of its SHA-256, then ".img".
    static std::string CachePath(const std::string& url);

    struct Inbox;  // the queue, the in-flight count and the finished list

private:
    void StartFetches();

    util::WorkerGroup& workers_;
    // Workers' tasks hold it weakly: one that runs after this fetcher is gone does nothing.
    std::shared_ptr<Inbox> inbox_;
};

}  // namespace catalog
