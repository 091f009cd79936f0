#include "catalog/CatalogWorker.h"

#include <exception>
#include <mutex>
#include <thread>

#include "catalog/Catalog.h"
#include "util/Files.h"
#include "util/Http.h"

namespace catalog {
namespace {

constexpr int kFetchTimeoutMs = 20000;

struct SharedCatalog {
    std::mutex lock;
    std::vector<Game> games;
    Status status = Status::Loading;
    bool changed = false;
};

SharedCatalog& Shared() {
    static SharedCatalog shared;
    return shared;
}

std::string KeptCopyPath() {
    return util::DataDir() + "/catalog.json";
}

}  // namespace

void Start() {
    std::thread([base = BaseAddress()] {
        // Nothing may escape a detached thread: a catalog that could not be loaded is a failure.
        try {
            LoadCatalog(base);
        } catch (const std::exception&) {
            SharedCatalog& shared = Shared();
            std::lock_guard<std::mutex> hold(shared.lock);
            if (shared.games.empty()) {
                shared.status = Status::Failed;
                shared.changed = true;
            }
        }
    }).detach();
}

bool Poll() {
    SharedCatalog& shared = Shared();
    std::lock_guard<std::mutex> hold(shared.lock);
    bool changed = shared.changed;
    shared.changed = false;
    return changed;
}

Status Snapshot(std::vector<Game>& games) {
    SharedCatalog& shared = Shared();
    std::lock_guard<std::mutex> hold(shared.lock);
    games = shared.games;
    return shared.status;
}

void LoadCatalog(const std::string& base) {
    SharedCatalog& shared = Shared();
    {
        std::lock_guard<std::mutex> hold(shared.lock);
        shared.games.clear();
        shared.status = Status::Loading;
        shared.changed = false;
    }

    const std::string keptPath = KeptCopyPath();
    std::vector<Game> kept;
    if (ParseCatalog(util::ReadText(keptPath), base, kept)) {
        std::lock_guard<std::mutex> hold(shared.lock);
        shared.games = std::move(kept);
        shared.status = Status::Cached;
        shared.changed = true;
    }

    util::Response response = util::Get(base + "catalog.json", kFetchTimeoutMs);
    std::string text(response.body.begin(), response.body.end());
    std::vector<uint8_t>().swap(response.body);  // a large document is held once, not twice
    const bool answered = response.status == 200 && response.error.empty();
    std::vector<Game> fresh;
    std::lock_guard<std::mutex> hold(shared.lock);
    const bool parsed = response.status == 200 && ParseCatalog(text, base, fresh);
    if (parsed) {
        util::WriteText(keptPath, text);
        shared.games = std::move(fresh);
        shared.status = Status::Online;
        shared.changed = true;
    } else if (shared.games.empty()) {
        // The server sent a whole document that is not a catalog: the connection is not to blame.
        shared.status = answered ? Status::Unreadable : Status::Failed;
        shared.changed = true;
    }
}

}  // namespace catalog
