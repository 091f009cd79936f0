/*
 * Answers the screens' per-frame questions about the account and memory cards without rereading
 * files, and passes other requests straight to the social and cards modules. CurrentAccount and
 * CardSynced each keep their last answer together with the FileStamp of the files it came from.
 * They recompute only when a path or a stamp differs. The caches are function-local statics,
 * shared by every caller.
 */
#include "screens/AccountLink.h"

#include <map>
#include <utility>

#include "account/Account.h"
#include "account/AccountFile.h"
#include "account/Cards.h"
#include "account/Social.h"
#include "catalog/GamePaths.h"
#include "util/Files.h"

namespace {

// What a file looked like when it was last read: the screens ask every frame, and a look at
// the file's time and size is far cheaper than reading, parsing or hashing it again.
struct FileStamp {
    int64_t modifiedMs = -2;
    int64_t size = -2;
    bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const std::string& path) {
    return {util::FileTimeMs(path), util::FileSize(path)};
}

struct AccountView {
    std::string path;
    FileStamp stamp;
    bool signedIn = false;
    std::string name;
};

const AccountView& CurrentAccount() {
    static AccountView view;
    const std::string path = account::AccountFilePath();
    const FileStamp stamp = StampOf(path);
    // A different account file path forces a reread, as a changed time or size does.
    if (path != view.path || !(stamp == view.stamp)) {
        view.path = path;
        view.stamp = stamp;
        std::string sub, name, nickname, email;
        view.signedIn = account::Profile(sub, name, nickname, email);
        // The display name is only looked up when signed in, so a signed-out view holds an empty
        // name.
        view.name = view.signedIn ? account::DisplayName() : std::string();
    }
    return view;
}

struct CardView {
    std::string cardPath;
    FileStamp card, record;
    bool synced = false;
};

}  // namespace

bool SignedIn() {
    return CurrentAccount().signedIn;
}

std::string SignedInName() {
    return CurrentAccount().name;
}

void DeleteAccountOnServer(std::function<void(std::string)> done) {
    social::DeleteAccount(std::move(done));
}

void RequestRatings(std::function<void(bool, RatingsMap)> done) {
    social::Ratings(std::move(done));
}

void TrackUsage(const std::string& event, const Game& game) {
    social::Track(event, game);
}

void RemoveCard(const Game& game) {
    cards::Remove(game);
}

bool CardSynced(const Game& game) {
    static std::map<std::string, CardView> known;
    // One entry per game id, created empty on first ask and kept from then on.
    CardView& view = known[game.id];
    const std::string cardPath = CardPath(game);
    const FileStamp card = StampOf(cardPath), record = StampOf(cards::SyncRecordPath(game));
    // A change to the card file's path or stamp, or to its sync record's stamp, triggers a new
    // cards::Synced call.
    if (cardPath != view.cardPath || !(card == view.card) || !(record == view.record)) {
        view.cardPath = cardPath;
        view.card = card;
        view.record = record;
        view.synced = cards::Synced(game);
    }
    return view.synced;
}
