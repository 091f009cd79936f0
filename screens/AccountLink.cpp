#include "screens/AccountLink.h"

#include <utility>

#include "account/Account.h"
#include "account/Cards.h"
#include "account/Social.h"

bool SignedIn() {
    std::string sub, name, nickname, email;
    return account::Profile(sub, name, nickname, email);
}

std::string SignedInName() {
    return account::DisplayName();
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
    return cards::Synced(game);
}
