#include "catalog/ImageFetcher.h"

#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include <stb/stb_image.h>

#include "util/Encoding.h"
#include "util/Files.h"
#include "util/Http.h"

namespace catalog {

struct ImageFetcher::Shared {
    mutable std::mutex lock;
    std::deque<std::string> queue;
    int inFlight = 0;
    std::vector<FetchedImage> finished;
};

namespace {

// The disk copy when there is one, else the network (keeping what it sent). Empty when
// neither gave anything.
std::vector<uint8_t> ObtainBytes(const std::string& url, const std::string& path) {
    std::vector<uint8_t> bytes;
    if (util::ReadFile(path, bytes) && !bytes.empty()) return bytes;
    util::Response response = util::Get(url, ImageFetcher::kTimeoutMs);
    if (response.status != 200 || response.body.empty()) return {};
    util::WriteFile(path, response.body.data(), response.body.size());
    return std::move(response.body);
}

FetchedImage FetchOne(const std::string& url) {
    FetchedImage image;
    image.url = url;
    const std::string path = ImageFetcher::CachePath(url);
    std::vector<uint8_t> bytes = ObtainBytes(url, path);
    if (bytes.empty()) return image;
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels = nullptr;
    if (ImageFetcher::WithinPixelBudget(bytes.data(), bytes.size())) {
        pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height,
                                       &channels, 4);
    }
    if (!pixels) {
        // A copy that does not decode (a saved error page, a cut file) would otherwise be
        // read instead of the network on every later run.
        util::RemoveFile(path);
        return image;
    }
    image.width = width;
    image.height = height;
    image.rgba.assign(pixels, pixels + static_cast<size_t>(width) * height * 4);
    stbi_image_free(pixels);
    return image;
}

// Called with the lock held.
void StartFetches(const std::shared_ptr<ImageFetcher::Shared>& shared) {
    while (shared->inFlight < ImageFetcher::kMaxFetches && !shared->queue.empty()) {
        std::string url = std::move(shared->queue.front());
        shared->queue.pop_front();
        ++shared->inFlight;
        std::thread([shared, url] {
            // Nothing may escape a detached thread; a failure is an image that did not come.
            FetchedImage image;
            try {
                image = FetchOne(url);
            } catch (const std::exception&) {
                image.rgba.clear();
                image.url = url;
            }
            std::lock_guard<std::mutex> hold(shared->lock);
            --shared->inFlight;
            try {
                shared->finished.push_back(std::move(image));
            } catch (const std::exception&) {
                // Without room to hand it in, the image simply never arrives.
            }
        }).detach();
    }
}

}  // namespace

ImageFetcher::ImageFetcher() : shared_(std::make_shared<Shared>()) {}

void ImageFetcher::Request(const std::string& url) {
    std::lock_guard<std::mutex> hold(shared_->lock);
    shared_->queue.push_back(url);
    StartFetches(shared_);
}

std::vector<FetchedImage> ImageFetcher::TakeFinished() {
    std::lock_guard<std::mutex> hold(shared_->lock);
    std::vector<FetchedImage> finished = std::move(shared_->finished);
    shared_->finished.clear();
    StartFetches(shared_);
    return finished;
}

int ImageFetcher::InFlight() const {
    std::lock_guard<std::mutex> hold(shared_->lock);
    return shared_->inFlight;
}

bool ImageFetcher::WithinPixelBudget(const uint8_t* bytes, size_t length) {
    int width = 0, height = 0, channels = 0;
    if (length == 0 || length > static_cast<size_t>(INT32_MAX)) return false;
    if (!stbi_info_from_memory(bytes, static_cast<int>(length), &width, &height, &channels)) return false;
    return width > 0 && height > 0 && int64_t{width} * height <= kMaxPixels;
}

std::string ImageFetcher::CachePath(const std::string& url) {
    std::string digest = util::Sha256Hex(url.data(), static_cast<int>(url.size()));
    return util::DataDir("cache") + "/" + digest.substr(0, 20) + ".img";
}

}  // namespace catalog
