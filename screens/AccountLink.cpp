#include "screens/AccountLink.h"

#include "catalog/GameFiles.h"

bool SignedIn() {
    return false;
}

std::string SignedInName() {
    return "";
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
