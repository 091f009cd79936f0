// Memory-card sync with the user's account: fetch a game's card before it starts, send it
// back after the game ended, remove it in both places. A sync record beside the card (the
// saves folder, game id + ".sync") holds the hash and time stamp last exchanged with the
// server. Local progress that never reached the server is never overwritten: it is uploaded
// when the server still holds the card last exchanged, else kept beside as the card's path +
// "." + number + ".bak" (a name of its own each time; the oldest go beyond a few), and the
// notice hook tells the player its name. done runs on the main thread exactly once per call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "catalog/Game.h"

namespace cards {

// Shows a sentence to the player; called on the main thread.
void SetNoticeHook(std::function<void(const std::string&)> show);
// Signed out: done runs at once, inside the call.
void SyncBefore(const Game& game, std::function<void()> done);
void SyncAfter(const Game& game, std::function<void()> done);
// Deletes the card and its sync record here, then the account's copy when signed in.
void Remove(const Game& game);
// The sync record's hash is not empty and equals the card's.
bool Synced(const Game& game);

std::string SyncRecordPath(const Game& game);
// The hash part of the sync record, empty when there is none.
std::string SyncedHash(const Game& game);
// Milliseconds since 1970 as "YYYY-MM-DDThh:mm:ss.mmmZ" (UTC).
std::string CardTimeStamp(int64_t milliseconds);

}  // namespace cards
