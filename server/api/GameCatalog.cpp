/*
 * Holds the set of game ids the catalog document offers, fetched over HTTP and filtered to entries
 * with a valid id and a 64-byte "sha256". Refresh fetches and parses once and hands the result to
 * Replace, which swaps in a new immutable set under the mutex and moves the generation only when
 * the contents differ. Has copies the shared pointer under the lock and searches outside it.
 * StartRefreshing runs a thread that sleeps on stopping_ between refreshes; the destructor sets
 * stop_, wakes that thread and joins it before the members go.
 */
#include "server/api/GameCatalog.h"

#include <algorithm>
#include <chrono>

#include "server/common/ServerLog.h"
#include "util/Http.h"
#include "util/Json.h"

namespace api {
namespace {

constexpr int kFetchTimeoutMs = 15000;
constexpr int kFirstRetrySeconds = 10;

}  // namespace

// Only lower-case letters pass, so "Game1" fails at 'G'; empty ids and ids of 65 or more bytes
// fail before any character is looked at.
bool IsValidGameId(const std::string& id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
    }
    return true;
}

// ids is cleared first, so it is empty whenever false comes back. An entry that fails the checks
// is dropped without failing the document: a "games" array with no valid entry gives true and an
// empty set. Only the length of "sha256" is checked, not its digits.
bool ParseCatalogIds(const std::string& text, std::set<std::string>& ids) {
    ids.clear();
    bool ok = false;
    util::Json root = util::ParseJson(text, ok);
    const util::Json& games = root["games"];
    if (!ok || root.kind != util::Json::Object || games.kind != util::Json::Array) return false;
    for (const util::Json& game : games.items) {
        const util::Json& id = game["id"];
        if (id.kind == util::Json::String && IsValidGameId(id.text) && game["sha256"].Text().size() == 64) {
            ids.insert(id.text);
        }
    }
    return true;
}

GameCatalog::GameCatalog(std::string url) : url_(std::move(url)) {}

GameCatalog::~GameCatalog() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    stopping_.notify_all();
    if (refresher_.joinable()) refresher_.join();
}

// The fetch runs without the mutex. On failure nothing is replaced, so the last list and its
// generation stand; the reason is the transport error when no status came back, else the status,
// for example "status 404".
std::string GameCatalog::Refresh() {
    if (url_.empty()) return "no catalog address";
    util::Response response = util::Get(url_, kFetchTimeoutMs);
    std::string why;
    std::set<std::string> ids;
    if (!response.error.empty() || response.status != 200) {
        why = response.status == 0 ? response.error : "status " + std::to_string(response.status);
    } else if (!ParseCatalogIds(std::string(response.body.begin(), response.body.end()), ids)) {
        why = "not a catalog document";
    }
    if (!why.empty()) return why;
    Replace(std::move(ids));
    return "";
}

void GameCatalog::StartRefreshing(int intervalSeconds) {
    // The thread holds mutex_ except while refreshing; it must let go around Refresh because
    // Replace takes the same mutex. The sleep comes before each refresh, so with intervalSeconds
    // 3600 and no list yet the first attempt comes after 10 seconds, and after a list is loaded
    // the waits grow to 3600.
    refresher_ = std::thread([this, intervalSeconds] {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            // Until a first list arrives nothing can be rated, so try again soon.
            int wait = ids_ ? intervalSeconds : std::min(intervalSeconds, kFirstRetrySeconds);
            // The predicate form returns true once stop_ is set, so the loop ends at once rather
            // than after the full wait and without one more fetch.
            if (stopping_.wait_for(lock, std::chrono::seconds(wait), [&] { return stop_; })) break;
            lock.unlock();
            std::string why = Refresh();
            if (!why.empty()) server::LogLine("catalog refresh failed, keeping the last list: " + why);
            lock.lock();
        }
    });
}

// The new set is made before the lock is taken; a list equal to the current one replaces the
// pointer but keeps the generation, so watchers of Generation see no change.
void GameCatalog::Replace(std::set<std::string> ids) {
    auto list = std::make_shared<const std::set<std::string>>(std::move(ids));
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ids_ || *ids_ != *list) ++generation_;
    ids_ = std::move(list);
}

bool GameCatalog::Loaded() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ids_ != nullptr;
}

// Holding its own copy of the pointer keeps the set alive through the lookup even if Replace swaps
// it meanwhile; before any list was loaded the answer is false.
bool GameCatalog::Has(const std::string& id) const {
    std::shared_ptr<const std::set<std::string>> ids;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ids = ids_;
    }
    return ids && ids->count(id) > 0;
}

}  // namespace api
