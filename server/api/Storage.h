// Where the API server keeps its data: ratings with each game's running total, reports, usage
// event counts and memory cards. One interface over SQLite (one file, the default) and
// PostgreSQL (several server processes on one database). Every call is safe from any thread;
// a false return means the database failed, and the reason went to the log.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace api {

struct GameRating {
    double rating = 0;  // average stars
    int64_t ratings = 0;
    int mine = 0;  // the asking user's stars, 0 when none
};

struct StoredCard {
    std::string gzip;     // the body as uploaded
    std::string sha;      // X-Card-Sha as uploaded
    std::string updated;  // X-Card-Updated as uploaded
};

class Storage {
public:
    virtual ~Storage() = default;

    // Every game with at least one rating; with a user, their own stars in mine.
    virtual bool Ratings(const std::string& user, std::map<std::string, GameRating>& out) = 0;
    // Every game with at least one rating and the change counter, read at one moment.
    virtual bool AllRatings(std::map<std::string, GameRating>& out, int64_t& version) = 0;
    // A counter that every change to the ratings moves (in the change's own transaction), so
    // a list read before it can be known to be old, whichever process made the change.
    virtual bool RatingsVersion(int64_t& version) = 0;
    // The user's own stars by game.
    virtual bool StarsOf(const std::string& user, std::map<std::string, int>& out) = 0;
    // Sets (or replaces) the user's stars for a game and gives the game's new record.
    virtual bool Rate(const std::string& user, const std::string& game, int stars, GameRating& out) = 0;
    // Withdraws the user's stars for a game (nothing happens when there are none) and gives the
    // game's record without them.
    virtual bool Unrate(const std::string& user, const std::string& game, GameRating& out) = 0;
    // A user's report with their own words (may be empty); reporting the same reason again
    // renews its time and its words.
    virtual bool Report(const std::string& user, const std::string& game, const std::string& reason,
                        const std::string& text, int64_t nowMs) = 0;
    // The words of a user's report, empty when it had none; found tells whether it exists.
    virtual bool ReportText(const std::string& user, const std::string& game, const std::string& reason,
                            std::string& text, bool& found) = 0;
    virtual bool CountEvent(const std::string& game, const std::string& type) = 0;
    // How often an event was counted (0 when never).
    virtual bool EventCount(const std::string& game, const std::string& type, int64_t& count) = 0;
    // Removes every rating (and its share of the totals), report and card of the user.
    virtual bool DeleteUser(const std::string& user) = 0;

    virtual bool GetCard(const std::string& user, const std::string& game, StoredCard& out, bool& found) = 0;
    virtual bool PutCard(const std::string& user, const std::string& game, const StoredCard& card,
                         int64_t nowMs) = 0;
    virtual bool DeleteCard(const std::string& user, const std::string& game, bool& found) = 0;
};

// The schema version this build creates and expects.
constexpr int kSchemaVersion = 3;

}  // namespace api
