#include "catalog/ImageFetcher.h"

#include <atomic>
#include <deque>
#include <exception>

#include <stb/stb_image.h>

#include "util/Encoding.h"
#include "util/Files.h"
#include "util/Http.h"
#include "util/TaskQueue.h"

namespace catalog {

struct ImageFetcher::Inbox {
    std::deque<std::string> queue;
    int inFlight = 0;
    std::vector<FetchedImage> finished;
};

namespace {

// The disk copy when there is one, else the network (keeping what it sent). Empty when
// neither gave anything.
std::vector<uint8_t> ObtainBytes(const std::string& url, const std::string& path,
                                 const std::atomic<bool>& cancel) {
    std::vector<uint8_t> bytes;
    if (util::ReadFile(path, bytes) && !bytes.empty()) return bytes;
    util::Response response = util::Get(url, ImageFetcher::kTimeoutMs, cancel);
    if (response.status != 200 || response.body.empty()) return {};
    util::WriteFile(path, response.body.data(), response.body.size());
    return std::move(response.body);
}

FetchedImage FetchOne(const std::string& url, const std::atomic<bool>& cancel) {
    FetchedImage image;
    image.url = url;
    const std::string path = ImageFetcher::CachePath(url);
    std::vector<uint8_t> bytes = ObtainBytes(url, path, cancel);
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

// Hands the image to the fetcher that asked for it, on the main thread.
void PostFinished(const std::weak_ptr<ImageFetcher::Inbox>& target, FetchedImage image) {
    auto moved = std::make_shared<FetchedImage>(std::move(image));
    RunOnMainThread([target, moved] {
        std::shared_ptr<ImageFetcher::Inbox> inbox = target.lock();
        if (!inbox) return;
        --inbox->inFlight;
        inbox->finished.push_back(std::move(*moved));
    });
}

}  // namespace

ImageFetcher::ImageFetcher(util::WorkerGroup& workers)
    : workers_(workers), inbox_(std::make_shared<Inbox>()) {}

void ImageFetcher::StartFetches() {
    while (inbox_->inFlight < kMaxFetches && !inbox_->queue.empty()) {
        std::string url = std::move(inbox_->queue.front());
        inbox_->queue.pop_front();
        ++inbox_->inFlight;
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        std::weak_ptr<Inbox> target = inbox_;
        const bool started = workers_.Start(
            "image",
            [target, url, cancel](const util::StopFlag&) {
                // A failure is an image that did not come.
                FetchedImage image;
                try {
                    image = FetchOne(url, *cancel);
                } catch (const std::exception&) {
                    image = FetchedImage();
                    image.url = url;
                }
                PostFinished(target, std::move(image));
            },
            [cancel] { *cancel = true; });
        if (!started) {
            --inbox_->inFlight;
            FetchedImage failed;
            failed.url = url;
            inbox_->finished.push_back(std::move(failed));
        }
    }
}

void ImageFetcher::Request(const std::string& url) {
    inbox_->queue.push_back(url);
    StartFetches();
}

std::vector<FetchedImage> ImageFetcher::TakeFinished() {
    std::vector<FetchedImage> finished = std::move(inbox_->finished);
    inbox_->finished.clear();
    StartFetches();
    return finished;
}

int ImageFetcher::InFlight() const {
    return inbox_->inFlight;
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
