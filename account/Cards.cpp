#include "account/Cards.h"

#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

#include "account/Account.h"
#include "account/ApiRequest.h"
#include "catalog/GamePaths.h"
#include "util/Encoding.h"
#include "util/Files.h"
#include "util/Gzip.h"
#include "util/Http.h"
#include "util/TaskQueue.h"
#include "util/Workers.h"

namespace cards {

namespace {

constexpr int kCardTimeoutMs = 8000;

bool SignedIn() {
    std::string sub, name, nickname, email;
    return account::Profile(sub, name, nickname, email);
}

std::string CardUrl(const Game& game) {
    return social::ApiBaseUrl() + "cards/" + game.id;
}

std::vector<std::string> PlainHeaders(const std::string& token) {
    return {"Authorization: Bearer " + token, "Cache-Control: no-cache"};
}

bool WriteRecord(const Game& game, const std::string& hash, const std::string& updated) {
    return util::WriteText(SyncRecordPath(game), hash + " " + updated);
}

// Sends the card on this PC; on success the sync record names it.
bool Upload(const Game& game, const std::string& token) {
    std::vector<uint8_t> card;
    if (!util::ReadFile(CardPath(game), card)) return false;
    std::vector<uint8_t> gzip;
    if (!util::Gzip(card, gzip)) return false;
    const std::string hash = util::Sha256Hex(card.data(), static_cast<int>(card.size()));
    const std::string updated = CardTimeStamp(util::FileTimeMs(CardPath(game)));
    if (hash.empty()) return false;

    std::vector<std::string> headers = PlainHeaders(token);
    headers.push_back("Content-Type: application/gzip");
    headers.push_back("X-Card-Sha: " + hash);
    headers.push_back("X-Card-Updated: " + updated);
    const std::string body(gzip.begin(), gzip.end());
    const util::Response answer = util::Fetch("PUT", CardUrl(game), headers, &body, kCardTimeoutMs, nullptr);
    if (answer.status != 200 || !answer.error.empty()) return false;
    return WriteRecord(game, hash, updated);
}

std::function<void(const std::string&)>& NoticeHook() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

// Keeps the card on this PC beside the one about to replace it, under a name no earlier kept
// card has; false when it could not be kept, and then nothing may replace it.
bool KeepLocalCard(const Game& game) {
    const std::string path = CardPath(game);
    const std::string aside = util::NextAsideName(path, ".bak");
    std::vector<uint8_t> card;
    if (!util::ReadFile(path, card) || !util::WriteFile(aside, card.data(), card.size())) {
        std::fprintf(stderr,
                     "Memory card of %s: could not keep this PC's card as %s; left both as they were\n",
                     game.id.c_str(), aside.c_str());
        return false;
    }
    std::fprintf(stderr,
                 "Memory card of %s: this PC's card had progress the account never received and the account "
                 "holds another; kept this PC's card as %s\n",
                 game.id.c_str(), aside.c_str());
    util::PruneAside(path, ".bak", util::kAsideCopies);
    const std::string name = aside.substr(aside.find_last_of('/') + 1);
    RunOnMainThread([name] {
        if (NoticeHook())
            NoticeHook()("This PC's memory card had progress your account did not have. It was kept as " +
                         name + ".");
    });
    return true;
}

// A valid card from the account, with its hash, replaces or meets the card on this PC.
void TakeServerCard(const Game& game, const std::string& token, const std::vector<uint8_t>& serverCard,
                    const std::string& serverHash, const std::string& updated) {
    const std::string path = CardPath(game);
    const std::string localHash = util::Sha256File(path);
    if (localHash == serverHash) {
        WriteRecord(game, serverHash, updated);
        return;
    }
    const std::string record = SyncedHash(game);
    const bool localExists = util::FileSize(path) >= 0;
    const bool unexchanged = localExists && (record.empty() || localHash != record);
    if (unexchanged) {
        // The account still holds what this PC last exchanged: this PC's card is simply newer.
        if (!record.empty() && serverHash == record) {
            Upload(game, token);
            return;
        }
        if (!KeepLocalCard(game)) return;
    }
    if (!util::WriteFile(path, serverCard.data(), serverCard.size())) return;
    WriteRecord(game, serverHash, updated);
}

// Brings this PC's card and the account's together: the account's card replaces one that
// holds nothing new, this PC's card is sent when it is the newer one, and when both changed
// this PC's card is kept beside the account's.
void Reconcile(const Game& game, const std::string& token) {
    util::HeaderMap headers;
    const util::Response answer =
        util::Fetch("GET", CardUrl(game), PlainHeaders(token), nullptr, kCardTimeoutMs, &headers);
    if (answer.status == 404) {
        if (util::FileSize(CardPath(game)) >= 0) Upload(game, token);
        return;
    }
    if (answer.status != 200 || !answer.error.empty()) return;
    const std::string hash = headers["x-card-sha"];
    const std::string updated = headers["x-card-updated"];
    std::vector<uint8_t> card;
    if (hash.empty() || !util::GunzipBounded(answer.body.data(), answer.body.size(), card)) return;
    if (util::Sha256Hex(card.data(), static_cast<int>(card.size())) != hash) return;
    TakeServerCard(game, token, card, hash, updated);
}

// Runs work on a worker, then done on the main thread; when no worker can start (the program
// is quitting), done is posted at once.
void OnWorker(const char* name, std::function<void()> work, std::function<void()> done) {
    const bool started = util::ProgramWorkers().Start(name, [work, done](const util::StopFlag&) {
        work();
        if (done) RunOnMainThread(done);
    });
    if (!started && done) RunOnMainThread(done);
}

}  // namespace

std::string SyncRecordPath(const Game& game) {
    return util::DataDir("saves") + "/" + game.id + ".sync";
}

std::string SyncedHash(const Game& game) {
    const std::string record = util::ReadText(SyncRecordPath(game));
    const size_t space = record.find(' ');
    return space == std::string::npos ? "" : record.substr(0, space);
}

std::string CardTimeStamp(int64_t milliseconds) {
    if (milliseconds < 0) milliseconds = 0;
    const std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(milliseconds % 1000));
    return text;
}

void SetNoticeHook(std::function<void(const std::string&)> show) {
    NoticeHook() = std::move(show);
}

void SyncBefore(const Game& game, std::function<void()> done) {
    if (!SignedIn()) {
        if (done) done();
        return;
    }
    OnWorker(
        "card-fetch",
        [game] {
            const std::string token = account::AccessToken();
            if (!token.empty()) Reconcile(game, token);
        },
        std::move(done));
}

void SyncAfter(const Game& game, std::function<void()> done) {
    const std::string path = CardPath(game);
    const std::string hash = util::Sha256File(path);
    if (SignedIn() && !hash.empty() && util::FileSize(path) >= 0 && hash != SyncedHash(game)) {
        OnWorker(
            "card-upload",
            [game] {
                // Asking first: another PC may have sent its card since this one last looked,
                // and sending blindly would replace that progress.
                const std::string token = account::AccessToken();
                if (!token.empty()) Reconcile(game, token);
            },
            std::move(done));
        return;
    }
    if (done) done();
}

void Remove(const Game& game) {
    util::RemoveFile(CardPath(game));
    util::RemoveFile(SyncRecordPath(game));
    if (!SignedIn()) return;
    const std::string url = CardUrl(game);
    OnWorker("card-remove",
             [url] {
                 const std::string token = account::AccessToken();
                 if (token.empty()) return;
                 util::Fetch("DELETE", url, PlainHeaders(token), nullptr, kCardTimeoutMs, nullptr);
             },
             {});
}

bool Synced(const Game& game) {
    const std::string record = SyncedHash(game);
    return !record.empty() && record == util::Sha256File(CardPath(game));
}

}  // namespace cards
