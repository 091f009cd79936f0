#include "catalog/CatalogWorker.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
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

// The largest catalog document taken, as for any other fetch into memory.
constexpr uint64_t kDocumentLimit = 268435455;

// Parses a catalog file a piece at a time, so a large one is never in memory whole; digest,
// when given, gets the SHA-256 of the whole file. False when it cannot be read or is no JSON.
bool ParseCatalogFile(const std::string& path, const std::string& base, std::vector<Game>& games,
                      std::string* digest) {
    FILE* file = util::OpenFile(path, "rb");
    if (!file) return false;
    util::Sha256Builder hash;
    auto read = [&](char* buffer, size_t size) {
        const size_t got = std::fread(buffer, 1, size, file);
        if (digest) hash.Add(buffer, got);
        return got;
    };
    bool parsed = ParseCatalog(read, base, games);
    if (parsed && digest) {
        // The reader stops at the end of the document's value; the digest takes what follows.
        std::vector<char> rest(65536);
        while (read(rest.data(), rest.size()) > 0) {
        }
        *digest = hash.Finish();
    }
    parsed = parsed && !std::ferror(file);
    std::fclose(file);
    if (!parsed) games.clear();
    return parsed;
}

// The fetched document as it arrives: into a file of its own beside the kept copy, with its
// digest taken along the way, so that it is never in memory whole. When the storage folder
// cannot take it, it is gathered in memory instead.
class FetchedDocument {
public:
    explicit FetchedDocument(const std::string& keptPath) {
        file_ = platform::OpenUniqueStream(keptPath + ".tmp-", false, path_);
        // Unbuffered, so what a failed write left on disk is known to the byte.
        if (file_) std::setvbuf(file_, nullptr, _IONBF, 0);
    }
    ~FetchedDocument() {
        if (file_) std::fclose(file_);
        if (!path_.empty()) platform::DeletePath(path_);
    }
    FetchedDocument(const FetchedDocument&) = delete;
    FetchedDocument& operator=(const FetchedDocument&) = delete;

    // Only an answer's 200 body is kept; false past the size bound or when it cannot be held.
    bool Add(const uint8_t* data, uint64_t count, int status, int64_t total) {
        if (status != 200) return true;
        bytes_ += count;
        if (bytes_ > kDocumentLimit) return false;
        hash_.Add(data, count);
        if (file_) {
            const size_t written = std::fwrite(data, 1, count, file_);
            onDisk_ += written;
            if (written == count) return true;
            if (!MoveToMemory()) return false;
            data += written;
            count -= written;
        }
        // Growing by doubling would hold up to twice a large body at once.
        if (memory_.empty() && total > 0 && static_cast<uint64_t>(total) <= kDocumentLimit)
            memory_.reserve(static_cast<size_t>(total));
        memory_.insert(memory_.end(), data, data + count);
        return true;
    }

    std::string Digest() { return hash_.Finish(); }

    bool Parse(const std::string& base, std::vector<Game>& games) {
        if (!file_) return ParseCatalog(AsText(memory_), base, games);
        return std::fflush(file_) == 0 && ParseCatalogFile(path_, base, games, nullptr);
    }

    // Replaces the kept copy at keptPath, atomically.
    void Keep(const std::string& keptPath) {
        if (!file_) {
            util::WriteFile(keptPath, memory_.data(), memory_.size());
            return;
        }
        // On disk before the rename, so a power loss leaves the old copy or the new one.
        const bool synced = platform::SyncFile(fileno(file_));
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        if (synced && closed && platform::ReplaceFile(path_, keptPath)) path_.clear();
    }

    // What parsing the body left behind goes with it.
    void Drop() { std::vector<uint8_t>().swap(memory_); }

private:
    // The storage folder failed a write (a full disk): what it took is read back, and the
    // rest of the body goes to memory.
    bool MoveToMemory() {
        std::fclose(file_);
        file_ = nullptr;
        std::vector<uint8_t> written;
        const bool read = util::ReadFile(path_, written) && written.size() == onDisk_;
        platform::DeletePath(path_);
        path_.clear();
        memory_ = std::move(written);
        return read;
    }

    FILE* file_ = nullptr;
    std::string path_;  // the file's, until it replaces the kept copy or is removed
    std::vector<uint8_t> memory_;
    util::Sha256Builder hash_;
    uint64_t bytes_ = 0;
    uint64_t onDisk_ = 0;
};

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
        // Read a piece at a time, and the list posted before the fetch.
        std::vector<Game> kept;
        keptParsed = ParseCatalogFile(keptPath, base, kept, &keptDigest);
        if (keptParsed) {
            KeepInstalledEntries(kept);
            PostList(std::move(kept), Status::Cached);
        }
        platform::ReleaseFreeMemory();
    }

    FetchedDocument document(keptPath);
    util::Response response = util::Transfer(
        base + "catalog.json", kFetchTimeoutMs, 0,
        [&document](const uint8_t* data, uint64_t count, int status, int64_t total) {
            return document.Add(data, count, status, total);
        },
        "GET", {}, nullptr, nullptr, &cancel, true);
    // Stopped for the exit: nothing is wrong with the server, and nobody is left to tell.
    if (cancel) return;
    const bool answered = response.status == 200 && response.error.empty();
    if (answered && keptParsed && document.Digest() == keptDigest) {
        // The list on screen is the fresh document already: not parsed a second time.
        PostStatus(Status::Online);
        return;
    }
    std::vector<Game> fresh;
    if (response.status == 200 && document.Parse(base, fresh)) {
        document.Keep(keptPath);
        document.Drop();
        KeepInstalledEntries(fresh);
        PostList(std::move(fresh), Status::Online);
        // What the parse took goes back to the system, not to the heap's spares.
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
