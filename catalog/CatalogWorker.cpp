#include "catalog/CatalogWorker.h"

#include <atomic>
#include <exception>
#include <memory>
#include <utility>

#include "catalog/Catalog.h"
#include "util/Files.h"
#include "util/Http.h"
#include "util/TaskQueue.h"

namespace catalog {
namespace {

constexpr int kFetchTimeoutMs = 20000;

// What the screens see. The worker never touches it: it posts each change to the main thread.
struct MainThreadCatalog {
    std::vector<Game> games;
    Status status = Status::Loading;
    bool changed = false;
};

MainThreadCatalog& Current() {
    // Never destroyed, so a change still queued at exit finds it.
    static MainThreadCatalog* current = new MainThreadCatalog();
    return *current;
}

void PostList(std::vector<Game> games, Status status) {
    auto list = std::make_shared<std::vector<Game>>(std::move(games));
    RunOnMainThread([list, status] {
        MainThreadCatalog& current = Current();
        current.games = std::move(*list);
        current.status = status;
        current.changed = true;
    });
}

// Only when no list arrived before: a kept or fresh list stays on screen after a failure.
void PostFailureUnlessListed(Status status) {
    RunOnMainThread([status] {
        MainThreadCatalog& current = Current();
        if (!current.games.empty()) return;
        current.status = status;
        current.changed = true;
    });
}

std::string KeptCopyPath() {
    return util::DataDir() + "/catalog.json";
}

}  // namespace

bool Start(util::WorkerGroup& workers) {
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    const bool started = workers.Start(
        "catalog",
        [base = BaseAddress(), cancel](const util::StopFlag&) {
            try {
                LoadCatalog(base, *cancel);
            } catch (const std::exception&) {
                // A catalog that could not be loaded is a failure the screens show.
                PostFailureUnlessListed(Status::Failed);
            }
        },
        [cancel] { *cancel = true; });
    if (!started) PostFailureUnlessListed(Status::Failed);
    return started;
}

bool Poll() {
    MainThreadCatalog& current = Current();
    const bool changed = current.changed;
    current.changed = false;
    return changed;
}

Status Snapshot(std::vector<Game>& games) {
    games = Current().games;
    return Current().status;
}

void LoadCatalog(const std::string& base) {
    const std::atomic<bool> never{false};
    LoadCatalog(base, never);
}

void LoadCatalog(const std::string& base, const std::atomic<bool>& cancel) {
    RunOnMainThread([] { Current() = MainThreadCatalog(); });

    const std::string keptPath = KeptCopyPath();
    std::vector<Game> kept;
    if (ParseCatalog(util::ReadText(keptPath), base, kept)) PostList(std::move(kept), Status::Cached);

    util::Response response = util::Get(base + "catalog.json", kFetchTimeoutMs, cancel);
    // Stopped for the exit: nothing is wrong with the server, and nobody is left to tell.
    if (cancel) return;
    std::string text(response.body.begin(), response.body.end());
    std::vector<uint8_t>().swap(response.body);  // a large document is held once, not twice
    const bool answered = response.status == 200 && response.error.empty();
    std::vector<Game> fresh;
    if (response.status == 200 && ParseCatalog(text, base, fresh)) {
        util::WriteText(keptPath, text);
        PostList(std::move(fresh), Status::Online);
    } else {
        // The server sent a whole document that is not a catalog: the connection is not to blame.
        PostFailureUnlessListed(answered ? Status::Unreadable : Status::Failed);
    }
}

}  // namespace catalog
