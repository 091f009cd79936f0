#include "screens/AccountLink.h"

#include "account/Account.h"
#include "catalog/GameFiles.h"
#include "util/TaskQueue.h"

bool SignedIn() {
    std::string sub, name, nickname, email;
    return account::Profile(sub, name, nickname, email);
}

std::string SignedInName() {
    return account::DisplayName();
}

// No client of the program's server yet: nothing can be deleted there.
void DeleteAccountOnServer(std::function<void(std::string)> done) {
    RunOnMainThread([done] { done("the server could not do it, please try later"); });
}

// Without an account server there is no answer, so the ratings map stays as it is.
void RequestRatings(std::function<void(bool, RatingsMap)>) {}

void TrackUsage(const std::string&, const Game&) {}

// Signed out, only the copy on this PC exists.
void RemoveCard(const Game& game) {
    DeleteCard(game);
}

bool CardSynced(const Game&) {
    return false;
}
