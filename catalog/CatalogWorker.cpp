#include "catalog/CatalogWorker.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <unordered_set>
#include <utility>

#include "catalog/Catalog.h"
#include "catalog/GameFiles.h"
#include "catalog/GamePaths.h"
#include "platform/Platform.h"
#include "util/Encoding.h"
#include "util/Files.h"
#include "util/Http.h"
#include "util/TaskQueue.h"

namespace catalog {
namespace {

constexpr int kFetchTimeoutMs = 20000;

// What the screens see. The worker never touches it: it posts each change to the main thread.
struct MainThreadCatalog {
    std::vector<Game> games;  // until Snapshot hands it over
    Status status = Status::Loading;
    bool changed = false;
    bool listed = false;   // a list with games arrived, and the screens show it
    bool newList = false;  // games holds a list Snapshot has not handed over yet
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
        current.listed = !current.games.empty();
        current.newList = true;
    });
}

// The list on screen stays; only its status changes.
void PostStatus(Status status) {
    RunOnMainThread([status] {
        MainThreadCatalog& current = Current();
        current.status = status;
        current.changed = true;
    });
}

// Only when no list arrived before: a kept or fresh list stays on screen after a failure.
void PostFailureUnlessListed(Status status) {
    RunOnMainThread([status] {
        MainThreadCatalog& current = Current();
        if (current.listed) return;
        current.status = status;
        current.changed = true;
    });
}

std::string_view AsText(const std::vector<uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string KeptCopyPath() {
    return util::DataDir() + "/catalog.json";
}

// The entries kept beside installed games, in the order of their ids.
std::vector<Game> InstalledGames() {
    const std::string roms = util::DataDir("roms");
    std::vector<std::string> names;
    for (const util::FileEntry& file : util::ListFiles(roms)) {
        if (!file.folder && file.name.size() > 5 && file.name.compare(file.name.size() - 5, 5, ".json") == 0)
            names.push_back(file.name);
    }
    std::sort(names.begin(), names.end());
    std::vector<Game> games;
    for (const std::string& name : names) {
        std::vector<Game> one;
        if (ParseCatalog(util::ReadText(roms + "/" + name), "", one) && one.size() == 1 &&
            name == one[0].id + ".json" && IsInstalled(one[0]))
            games.push_back(std::move(one[0]));
    }
    return games;
}

// Games installed before their entries were kept get one from the fresh catalog.
void KeepInstalledEntries(const std::vector<Game>& games) {
    const std::string roms = util::DataDir("roms");
    std::unordered_set<std::string> installed, entries;
    for (const util::FileEntry& file : util::ListFiles(roms)) {
        const size_t dot = file.name.rfind('.');
        if (dot == std::string::npos) continue;
        const std::string kind = file.name.substr(dot);
        if (kind == ".sha") installed.insert(file.name.substr(0, dot));
        if (kind == ".json") entries.insert(file.name.substr(0, dot));
    }
    for (const Game& game : games) {
        if (installed.count(game.id) && !entries.count(game.id) && IsInstalled(game))
            util::WriteText(EntryPath(game), CatalogEntryText(game));
    }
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

Status Snapshot(std::vector<Game>& games, bool& newList) {
    MainThreadCatalog& current = Current();
    newList = current.newList;
    // Handed over, not copied: a huge list is never held twice.
    if (newList) {
        games = std::move(current.games);
        current.games = std::vector<Game>();
        current.newList = false;
    }
    return current.status;
}

Status Snapshot(std::vector<Game>& games) {
    bool newList = false;
    return Snapshot(games, newList);
}

void LoadCatalog(const std::string& base) {
    const std::atomic<bool> never{false};
    LoadCatalog(base, never);
}

void LoadCatalog(const std::string& base, const std::atomic<bool>& cancel) {
    RunOnMainThread([] { Current() = MainThreadCatalog(); });

    const std::string keptPath = KeptCopyPath();
    bool keptParsed = false;
    std::string keptDigest;
    {
        // Parsed where it was read, and let go before the fetch.
        std::vector<uint8_t> bytes;
        std::vector<Game> kept;
        keptParsed = util::ReadFile(keptPath, bytes) && ParseCatalog(AsText(bytes), base, kept);
        if (keptParsed) keptDigest = util::Sha256Hex(bytes.data(), static_cast<int>(bytes.size()));
        std::vector<uint8_t>().swap(bytes);
        if (keptParsed) {
            KeepInstalledEntries(kept);
            PostList(std::move(kept), Status::Cached);
        }
        platform::ReleaseFreeMemory();
    }

    util::Response response = util::Get(base + "catalog.json", kFetchTimeoutMs, cancel);
    // Stopped for the exit: nothing is wrong with the server, and nobody is left to tell.
    if (cancel) return;
    const bool answered = response.status == 200 && response.error.empty();
    if (answered && keptParsed &&
        util::Sha256Hex(response.body.data(), static_cast<int>(response.body.size())) == keptDigest) {
        // The list on screen is the fresh document already: not parsed a second time.
        PostStatus(Status::Online);
        return;
    }
    std::vector<Game> fresh;
    // The body is parsed and kept as it came: the document is held once.
    if (response.status == 200 && ParseCatalog(AsText(response.body), base, fresh)) {
        util::WriteFile(keptPath, response.body.data(), response.body.size());
        std::vector<uint8_t>().swap(response.body);
        KeepInstalledEntries(fresh);
        PostList(std::move(fresh), Status::Online);
        // What the parse and the body took goes back to the system, not to the heap's spares.
        platform::ReleaseFreeMemory();
    } else if (std::vector<Game> installed; !keptParsed && !(installed = InstalledGames()).empty()) {
        // No catalog at all: the installed games stay playable from their own entries.
        PostList(std::move(installed), Status::Cached);
    } else {
        // The server sent a whole document that is not a catalog: the connection is not to blame.
        PostFailureUnlessListed(answered                                    ? Status::Unreadable
                                : response.error == util::kTooManyRedirects ? Status::Redirected
                                                                            : Status::Failed);
    }
}

}  // namespace catalog
