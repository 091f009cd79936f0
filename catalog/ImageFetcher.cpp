#include "catalog/ImageFetcher.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <mutex>

#include <stb/stb_image.h>

#include "util/Encoding.h"
#include "util/Files.h"
#include "util/Http.h"
#include "util/TaskQueue.h"

namespace catalog {

struct ImageFetcher::Inbox {
    struct Wanted {
        std::string url;
        int boxWidth, boxHeight;
    };
    std::deque<Wanted> queue;
    int inFlight = 0;
    std::vector<FetchedImage> finished;
};

namespace {

// The disk copy when there is one (marked as used), else the network, keeping what it sent
// when the disk can spare it. Empty when neither gave anything.
std::vector<uint8_t> ObtainBytes(const std::string& url, const std::string& path,
                                 const std::atomic<bool>& cancel) {
    std::vector<uint8_t> bytes;
    if (util::ReadFile(path, bytes) && !bytes.empty()) {
        util::TouchFile(path);
        return bytes;
    }
    util::Response response = util::Get(url, ImageFetcher::kTimeoutMs, cancel, ImageFetcher::kMaxBodyBytes);
    // A body cut short or refused for its size is no image.
    if (response.status != 200 || !response.error.empty() || response.body.empty()) return {};
    const int64_t free = util::FreeDiskSpace(util::DataDir("cache"));
    if (free < 0 || free - static_cast<int64_t>(response.body.size()) >= util::kDiskReserveBytes) {
        if (util::WriteFile(path, response.body.data(), response.body.size())) ImageFetcher::TrimCache();
    }
    return std::move(response.body);
}

// Averages each box of source pixels into one, so a picture drawn small keeps its colours.
std::vector<uint8_t> ScaleDown(const uint8_t* pixels, int width, int height, int toWidth, int toHeight) {
    std::vector<uint8_t> out(static_cast<size_t>(toWidth) * toHeight * 4);
    std::vector<uint32_t> sums(static_cast<size_t>(toWidth) * 4);
    for (int y = 0; y < toHeight; ++y) {
        const int top = static_cast<int>(int64_t{y} * height / toHeight);
        const int bottom = std::max(top + 1, static_cast<int>(int64_t{y + 1} * height / toHeight));
        std::fill(sums.begin(), sums.end(), 0u);
        std::vector<uint32_t> counts(toWidth, 0);
        for (int sy = top; sy < bottom; ++sy) {
            const uint8_t* row = pixels + static_cast<size_t>(sy) * width * 4;
            for (int x = 0; x < toWidth; ++x) {
                const int left = static_cast<int>(int64_t{x} * width / toWidth);
                const int right = std::max(left + 1, static_cast<int>(int64_t{x + 1} * width / toWidth));
                for (int sx = left; sx < right; ++sx)
                    for (int c = 0; c < 4; ++c) sums[x * 4 + c] += row[sx * 4 + c];
                counts[x] += static_cast<uint32_t>(right - left);
            }
        }
        uint8_t* target = out.data() + static_cast<size_t>(y) * toWidth * 4;
        for (int x = 0; x < toWidth; ++x)
            for (int c = 0; c < 4; ++c) target[x * 4 + c] = static_cast<uint8_t>(sums[x * 4 + c] / counts[x]);
    }
    return out;
}

// One full-size decode at a time: four large pictures decoded at once would hold four times
// the largest picture's pixels.
std::mutex& DecodeLock() {
    static std::mutex lock;
    return lock;
}

FetchedImage FetchOne(const std::string& url, int boxWidth, int boxHeight, const std::atomic<bool>& cancel) {
    FetchedImage image;
    image.url = url;
    image.boxWidth = boxWidth;
    image.boxHeight = boxHeight;
    const std::string path = ImageFetcher::CachePath(url);
    std::vector<uint8_t> bytes = ObtainBytes(url, path, cancel);
    if (bytes.empty()) return image;
    if (!ImageFetcher::WithinPixelBudget(bytes.data(), bytes.size())) {
        util::RemoveFile(path);
        return image;
    }
    std::lock_guard<std::mutex> decoding(DecodeLock());
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels =
        stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, 4);
    std::vector<uint8_t>().swap(bytes);
    if (!pixels) {
        // A copy that does not decode (a saved error page, a cut file) would otherwise be
        // read instead of the network on every later run.
        util::RemoveFile(path);
        return image;
    }
    // Just large enough to cover the box, as the screens draw it, keeping the picture's
    // proportions; never enlarged. A picture less than twice the box is kept as it is: the
    // memory saved would be small, and the renderer's own sampling keeps pixel art crisp.
    int toWidth = width, toHeight = height;
    const double scale = boxWidth > 0 && boxHeight > 0 ? std::max(static_cast<double>(boxWidth) / width,
                                                                  static_cast<double>(boxHeight) / height)
                                                       : 1.0;
    if (scale < 0.5) {
        toWidth = std::max(1, static_cast<int>(width * scale + 0.5));
        toHeight = std::max(1, static_cast<int>(height * scale + 0.5));
    }
    image.width = toWidth;
    image.height = toHeight;
    if (toWidth == width && toHeight == height) {
        image.rgba.assign(pixels, pixels + static_cast<size_t>(width) * height * 4);
    } else {
        image.rgba = ScaleDown(pixels, width, height, toWidth, toHeight);
    }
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
        Inbox::Wanted wanted = std::move(inbox_->queue.front());
        inbox_->queue.pop_front();
        const std::string url = wanted.url;
        const int boxWidth = wanted.boxWidth, boxHeight = wanted.boxHeight;
        ++inbox_->inFlight;
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        std::weak_ptr<Inbox> target = inbox_;
        const bool started = workers_.Start(
            "image",
            [target, url, boxWidth, boxHeight, cancel](const util::StopFlag&) {
                // A failure is an image that did not come.
                FetchedImage image;
                try {
                    image = FetchOne(url, boxWidth, boxHeight, *cancel);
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

void ImageFetcher::Request(const std::string& url, int boxWidth, int boxHeight) {
    inbox_->queue.push_back({url, boxWidth, boxHeight});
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

void ImageFetcher::TrimCache(int64_t maxBytes) {
    const std::string folder = util::DataDir("cache");
    std::vector<util::FileEntry> copies;
    int64_t total = 0;
    for (util::FileEntry& file : util::ListFiles(folder)) {
        if (file.folder) continue;
        total += file.bytes;
        copies.push_back(std::move(file));
    }
    std::sort(copies.begin(), copies.end(),
              [](const util::FileEntry& a, const util::FileEntry& b) { return a.modifiedMs < b.modifiedMs; });
    for (const util::FileEntry& copy : copies) {
        if (total <= maxBytes) break;
        util::RemoveFile(folder + "/" + copy.name);
        total -= copy.bytes;
    }
}

std::string ImageFetcher::CachePath(const std::string& url) {
    std::string digest = util::Sha256Hex(url.data(), static_cast<int>(url.size()));
    return util::DataDir("cache") + "/" + digest.substr(0, 20) + ".img";
}

}  // namespace catalog
