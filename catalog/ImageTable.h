// The main thread's side of the image cache: one entry per address, each requested once,
// turned into a texture by the caller's upload function when its pixels arrive. Generic in
// the texture record so that it works without an OpenGL context.
#pragma once

#include <map>
#include <string>

#include "catalog/ImageFetcher.h"

namespace catalog {

template <typename Texture>
class ImageTable {
public:
    struct Entry {
        Texture texture{};
        bool loaded = false;  // texture holds an uploaded image
        bool requested = false;
        bool failed = false;
    };

    // The texture of the address once it has arrived, else null; the first call for an
    // address queues its fetch. An empty address gives null.
    const Texture* Get(const std::string& url) {
        if (url.empty()) return nullptr;
        Entry& entry = entries_[url];
        if (entry.loaded) return &entry.texture;
        if (!entry.requested) {
            entry.requested = true;
            fetcher_.Request(url);
        }
        return nullptr;
    }

    // Uploads what the workers finished; upload(image, texture) returns whether it made one.
    template <typename Upload>
    void Pump(Upload&& upload) {
        for (FetchedImage& image : fetcher_.TakeFinished()) {
            Entry& entry = entries_[image.url];
            if (!image.rgba.empty() && !entry.loaded) entry.loaded = upload(image, entry.texture);
            if (!entry.loaded) entry.failed = true;
        }
    }

    const Entry* Find(const std::string& url) const {
        auto found = entries_.find(url);
        return found == entries_.end() ? nullptr : &found->second;
    }

    ImageFetcher& Fetcher() { return fetcher_; }

private:
    std::map<std::string, Entry> entries_;
    ImageFetcher fetcher_;
};

}  // namespace catalog
