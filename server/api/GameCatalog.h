// The ids of the games the catalog offers, read from the catalog document and refreshed from
// time to time. A failed refresh keeps the last good list, so a catalog server's hiccup does
// not turn every rating into "not in the catalog". Safe from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace api {

// True for a game id the catalog may hold: 1 to 64 of a-z, 0-9, '_' and '-'.
bool IsValidGameId(const std::string& id);

// The ids of a catalog document's valid entries (an id as above and a 64-byte "sha256").
// False when the text is not a JSON object with a "games" array.
bool ParseCatalogIds(const std::string& text, std::set<std::string>& ids);

class GameCatalog {
public:
    explicit GameCatalog(std::string url = "");
    ~GameCatalog();
    GameCatalog(const GameCatalog&) = delete;
    GameCatalog& operator=(const GameCatalog&) = delete;

    // Fetches the document once; empty on success, else why the old list was kept.
    std::string Refresh();
    // Refreshes every intervalSeconds on a thread of its own until destruction.
    void StartRefreshing(int intervalSeconds);
    // Sets the list directly (tests, and a server run without a catalog address).
    void Replace(std::set<std::string> ids);

    // False until a list was loaded once.
    bool Loaded() const;
    bool Has(const std::string& id) const;
    // Moves on each time the list changes (a refresh that brings the same list does not move it).
    uint64_t Generation() const { return generation_.load(); }

private:
    std::string url_;
    mutable std::mutex mutex_;
    std::shared_ptr<const std::set<std::string>> ids_;
    std::atomic<uint64_t> generation_{0};
    std::condition_variable stopping_;
    bool stop_ = false;
    std::thread refresher_;
};

}  // namespace api
