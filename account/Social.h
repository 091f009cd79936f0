// The program's server seen from the screens: every game's ratings, rating and reporting a
// game, deleting the account, and anonymous usage events. Each call copies its arguments and
// returns at once; the request runs on a worker and done runs on the main thread, once. An
// error text is empty on success.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "catalog/Game.h"

namespace util {
struct Json;
}

namespace social {

// One game's ratings: the average, how many there are, and the user's own stars (0 for none).
struct Rating {
    double average = 0;
    int32_t count = 0;
    int32_t mine = 0;
};

using RatingsTable = std::map<std::string, Rating>;

// The codes a report sends, in the order the dialog offers them, with their labels.
struct ReportReason {
    const char* code;
    const char* label;
};
inline constexpr ReportReason kReportReasons[] = {
    {"broken", "It doesn't work"},
    {"offensive", "Offensive or inappropriate content"},
    {"copyright", "It copies someone else's work"},
    {"other", "Something else"},
};

// Every game's ratings; "mine" is filled when someone is signed in.
void Ratings(std::function<void(bool ok, RatingsTable ratings)> done);
// stars is 1 to 5; done receives the game's new ratings.
void Rate(const Game& game, int stars, std::function<void(Rating rating, std::string error)> done);
// Withdraws the user's own rating; done receives the game's ratings without it.
void Unrate(const Game& game, std::function<void(Rating rating, std::string error)> done);
void Report(const Game& game, const std::string& reasonCode, std::function<void(std::string error)> done);
// With the user's own words (at most kReportTextLimit characters; empty sends none).
void Report(const Game& game, const std::string& reasonCode, const std::string& text,
            std::function<void(std::string error)> done);
inline constexpr size_t kReportTextLimit = 280;
// Deletes the account and everything the server keeps for it.
void DeleteAccount(std::function<void(std::string error)> done);
// "play", "download" or "share"; fire and forget, failures are lost.
void Track(const std::string& type, const Game& game);

// A rating from one game's JSON object: missing or mistyped members count as 0.
Rating ReadRating(const util::Json& object);

}  // namespace social
