// The GET games answer kept ready: built once from the database, plain and gzip-compressed, with
// a strong entity tag, and built again only when the ratings or the catalog change. A signed-in
// user's answer is the same list with every game's "mine" member: it is made from a template
// whose "mine" digits are patched, and its gzip from the template's compressed pieces with only
// the pieces that hold the user's games compressed again.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/api/GameCatalog.h"
#include "server/api/Storage.h"

namespace api {

// {"rating":average,"ratings":count,"mine":stars}, "mine" left out when withMine is false.
std::string RatingJson(const GameRating& rating, bool withMine);

// Whether an Accept-Encoding value takes gzip (gzip, x-gzip or * without q=0).
bool AcceptsGzip(const std::string* acceptEncoding);
// Whether an If-None-Match value names this entity tag (weak comparison) or is "*".
bool MatchesEtag(const std::string* ifNoneMatch, const std::string& etag);

// A user's own stars by game.
using UserStars = std::map<std::string, int>;

// The answer for one moment of the ratings; immutable once built, shared by the threads.
class GamesSnapshot {
public:
    GamesSnapshot(const std::map<std::string, GameRating>& ratings, int64_t version);
    GamesSnapshot(const GamesSnapshot&) = delete;
    GamesSnapshot& operator=(const GamesSnapshot&) = delete;

    // The database's change counter the ratings were read at.
    int64_t Version() const { return version_; }

    // The anonymous answer: {"games":{id:{"rating","ratings"}}}, plain or gzip; shared, so an
    // answer is written without a copy.
    const std::shared_ptr<const std::string>& Body(bool gzip) const { return gzip ? gzip_ : body_; }
    // Quoted entity tags of the plain and the gzip form.
    std::string Etag(bool gzip) const;

    // The same for a signed-in user: every game with its "mine" member (0 when not rated).
    std::string MineEtag(const UserStars& stars, bool gzip) const;
    std::string MineBody(const UserStars& stars) const;
    std::string MineGzip(const UserStars& stars) const;

private:
    struct Piece {
        size_t begin = 0, end = 0;  // in the template
        std::string deflated;       // raw deflate, ended by a sync flush so pieces can follow it
        unsigned long crc = 0;      // CRC-32 of the piece's text
    };
    // The template and its pieces, made when the first signed-in user asks.
    struct MineParts {
        std::string text;             // every game with "mine":0
        std::vector<size_t> digit;    // per game (in ids_ order): where its "mine" digit is
        std::vector<size_t> pieceOf;  // per game: the piece that holds it
        std::vector<Piece> pieces;
        size_t gzipSize = 0;  // of the answer with no stars patched
    };
    const MineParts& Mine() const;
    // The user's games as (index in ids_, stars), for games in this list with 1 to 5 stars.
    std::vector<std::pair<size_t, int>> Marks(const UserStars& stars) const;

    int64_t version_;
    std::vector<std::string> ids_;
    std::vector<GameRating> ratings_;
    std::shared_ptr<const std::string> body_, gzip_;
    std::string tag_;
    mutable std::once_flag mineOnce_;
    mutable MineParts mine_;
};

// The snapshot the answers come from. A rating changed through this process makes the next
// answer wait for a new one; a change through another process (same database) is noticed by
// the change counter, read at most every checkMs (0: on every request).
class GamesCache {
public:
    GamesCache(Storage& storage, const GameCatalog& catalog, int checkMs);

    // The current snapshot, nullptr when the database could not be read.
    std::shared_ptr<const GamesSnapshot> Current();
    // A rating changed here: answers from now on come from a new snapshot.
    void Changed();

private:
    Storage& storage_;
    const GameCatalog& catalog_;
    const int checkMs_;
    std::mutex mutex_;
    std::condition_variable built_;
    std::shared_ptr<const GamesSnapshot> snapshot_;
    // Changes known so far, and the count the snapshot was built after.
    uint64_t changes_ = 1, builtAfter_ = 0;
    uint64_t catalogSeen_ = 0;
    bool building_ = false, checking_ = false;
    int64_t nextCheckMs_ = 0;
};

}  // namespace api
