// The main thread's side of the image cache: one entry per address, each requested once,
// turned into a texture by the caller's upload function when its pixels arrive. The textures
// together stay within a memory budget: past it the least recently drawn are released, and
// fetched again (from the disk copy) when they are asked for again. Generic in the texture
// record so that it works without an OpenGL context.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "catalog/ImageFetcher.h"

namespace catalog {

template <typename Texture>
class ImageTable {
public:
    // Covers and screenshots on screen at once take a small part of it: a screen shows a few
    // dozen at most, and a 4K display's tile takes under 2 MB.
    static constexpr int64_t kDefaultBudgetBytes = int64_t{96} << 20;

    struct Entry {
        Texture texture{};
        bool loaded = false;  // texture holds an uploaded image
        bool requested = false;
        bool failed = false;
        bool sized = false;               // asked for once: the box below holds
        int boxWidth = 0, boxHeight = 0;  // the largest box asked for (0: no limit)
        int64_t bytes = 0;                // of the loaded texture
        uint64_t lastUsed = 0;            // the frame it was last asked for
    };

    explicit ImageTable(int64_t budgetBytes = kDefaultBudgetBytes) : budget_(budgetBytes) {}

    // The texture of the address once it has arrived, else null; the first call for an
    // address queues its fetch. The image comes no larger than boxWidth x boxHeight pixels
    // (0: as it is); asked for a larger box later, it is fetched again at that size. An empty
    // address gives null.
    const Texture* Get(const std::string& url, int boxWidth = 0, int boxHeight = 0) {
        if (url.empty()) return nullptr;
        Entry& entry = entries_[url];
        entry.lastUsed = frame_;
        bool grown = false;
        if (!entry.sized) {
            entry.sized = true;
            entry.boxWidth = boxWidth;
            entry.boxHeight = boxHeight;
        } else if (Larger(boxWidth, entry.boxWidth) || Larger(boxHeight, entry.boxHeight)) {
            entry.boxWidth = Widest(boxWidth, entry.boxWidth);
            entry.boxHeight = Widest(boxHeight, entry.boxHeight);
            grown = entry.loaded;
        }
        if ((!entry.requested || grown) && !entry.failed) {
            entry.requested = true;
            fetcher_.Request(url, entry.boxWidth, entry.boxHeight);
        }
        return entry.loaded ? &entry.texture : nullptr;
    }

    // Uploads what the workers finished; upload(image, texture) returns whether it made one.
    // Then releases the least recently drawn textures, through release(texture), while over
    // the budget; what this frame or the last one drew stays.
    template <typename Upload, typename Release>
    void Pump(Upload&& upload, Release&& release) {
        ++frame_;
        for (FetchedImage& image : fetcher_.TakeFinished()) {
            Entry& entry = entries_[image.url];
            if (image.rgba.empty()) {
                if (!entry.loaded) entry.failed = true;
                continue;
            }
            Texture texture{};
            if (!upload(image, texture)) {
                if (!entry.loaded) entry.failed = true;
                continue;
            }
            if (entry.loaded) Drop(entry, release);
            entry.texture = texture;
            entry.loaded = true;
            entry.bytes = int64_t{image.width} * image.height * 4;
            held_ += entry.bytes;
            std::vector<uint8_t>().swap(image.rgba);
        }
        if (held_ > budget_) Evict(release);
    }
    template <typename Upload>
    void Pump(Upload&& upload) {
        Pump(upload, [](Texture&) {});
    }

    const Entry* Find(const std::string& url) const {
        auto found = entries_.find(url);
        return found == entries_.end() ? nullptr : &found->second;
    }
    int64_t HeldBytes() const { return held_; }

    ImageFetcher& Fetcher() { return fetcher_; }

private:
    // Sizes where 0 means no limit, the largest of all.
    static bool Larger(int wanted, int have) { return have > 0 && (wanted == 0 || wanted > have); }
    static int Widest(int a, int b) { return a == 0 || b == 0 ? 0 : std::max(a, b); }

    template <typename Release>
    void Drop(Entry& entry, Release& release) {
        release(entry.texture);
        entry.texture = Texture{};
        entry.loaded = false;
        held_ -= entry.bytes;
        entry.bytes = 0;
    }

    template <typename Release>
    void Evict(Release& release) {
        std::vector<std::pair<uint64_t, Entry*>> candidates;
        for (auto& [url, entry] : entries_) {
            if (entry.loaded && entry.lastUsed + 1 < frame_) candidates.push_back({entry.lastUsed, &entry});
        }
        std::sort(candidates.begin(), candidates.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [used, entry] : candidates) {
            if (held_ <= budget_) break;
            Drop(*entry, release);
            entry->requested = false;  // asked for again, it comes back from the disk copy
        }
    }

    std::map<std::string, Entry> entries_;
    ImageFetcher fetcher_;
    int64_t budget_;
    int64_t held_ = 0;
    uint64_t frame_ = 1;
};

}  // namespace catalog
