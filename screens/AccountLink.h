// Where the screens meet the account, the program's server and the memory-card sync: whether
// someone is signed in, deleting the account, the ratings, usage events and the "Clear card"
// command. The program has no client of its server yet, so the ratings never load and the
// server deletes nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "catalog/Game.h"

namespace social {

// One game's ratings: the average, how many there are, and the user's own stars (0 for none).
struct Rating {
    double average = 0;
    int32_t count = 0;
    int32_t mine = 0;
};

}  // namespace social

// Game id to its ratings.
using RatingsMap = std::map<std::string, social::Rating>;

// The signed-in test (account::Profile).
bool SignedIn();
// Deletes the account and everything in it on the program's server (social::DeleteAccount);
// done gets the error text, empty on success, on the main thread.
void DeleteAccountOnServer(std::function<void(std::string error)> done);
// The name to show for the signed-in user, empty when signed out (account::DisplayName).
std::string SignedInName();
// Asks for every game's ratings (social::Ratings); done runs on the main thread.
void RequestRatings(std::function<void(bool ok, RatingsMap ratings)> done);
// Sends a usage event: "download", "share" or "play" (social::Track).
void TrackUsage(const std::string& event, const Game& game);
// Deletes the game's memory card here and in the account (cards::Remove).
void RemoveCard(const Game& game);
// The card on this PC is the one the account holds (cards::Synced).
bool CardSynced(const Game& game);
