// Where the screens meet the account, the program's server and the memory-card sync: whether
// someone is signed in, deleting the account, the ratings, usage events and the "Clear card"
// command.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "account/Social.h"
#include "catalog/Game.h"

// Game id to its ratings.
using RatingsMap = social::RatingsTable;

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
