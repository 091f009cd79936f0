#include "server/api/GamesCache.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>

#include "server/common/RateLimiter.h"
#include "server/common/ServerLog.h"
#include "util/Encoding.h"
#include "util/Json.h"

namespace api {
namespace {

// Games per compressed piece of the template: a user's answer compresses again only the
// pieces that hold their games, each a few KiB.
constexpr size_t kPieceGames = 64;
constexpr int kLevel = 6;
// A gzip member's head: deflate, no name or time, made on Unix.
constexpr char kGzipHead[] = {'\x1f', '\x8b', '\x08', 0, 0, 0, 0, 0, 0, '\x03'};
// A final empty block with fixed codes: ends a raw deflate stream after a sync flush.
constexpr char kFinalBlock[] = {'\x03', '\x00'};

std::string Trim(const std::string& text, size_t begin, size_t end) {
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    return text.substr(begin, end - begin);
}

bool SameText(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    }
    return i == a.size() && !b[i];
}

// Deflates text with a stream made ready by the caller; flush is Z_SYNC_FLUSH (more may
// follow) or Z_FINISH. Empty on failure.
std::string DeflateWith(z_stream& stream, const char* data, size_t size, int flush) {
    std::string out(deflateBound(&stream, size) + 16, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&stream, flush);
    const bool ok = flush == Z_FINISH ? rc == Z_STREAM_END : rc == Z_OK && stream.avail_in == 0;
    out.resize(ok ? stream.total_out : 0);
    return out;
}

// Raw deflate (or gzip, by windowBits) of text, with a stream of its own.
std::string Deflate(const char* data, size_t size, int flush, int windowBits) {
    z_stream stream{};
    if (deflateInit2(&stream, kLevel, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) return "";
    std::string out = DeflateWith(stream, data, size, flush);
    deflateEnd(&stream);
    return out;
}

// A piece of a user's answer, raw deflate ended by a sync flush, at the fastest level: a few
// per cent larger than the kept pieces, several times faster. The stream is kept by each thread
// and reset between pieces: making one takes a quarter of a megabyte, and freeing that after
// every piece had the allocator hand it back to the kernel and fault it in again each time.
std::string DeflatePiece(const char* data, size_t size) {
    struct Kept {
        z_stream stream{};
        bool ready = false;
        ~Kept() {
            if (ready) deflateEnd(&stream);
        }
    };
    thread_local Kept kept;
    if (kept.ready) {
        if (deflateReset(&kept.stream) != Z_OK) return "";
    } else {
        if (deflateInit2(&kept.stream, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return "";
        kept.ready = true;
    }
    return DeflateWith(kept.stream, data, size, Z_SYNC_FLUSH);
}

void PutLe32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// 16 hex digits of the user's part, so their tag differs from anyone's whose stars differ.
std::string MarksDigest(const std::vector<std::pair<size_t, int>>& marks) {
    std::string text;
    text.reserve(marks.size() * 8);
    for (const auto& [index, stars] : marks)
        text += std::to_string(index) + '=' + std::to_string(stars) + ';';
    return util::Sha256Hex(text.data(), static_cast<int>(text.size())).substr(0, 16);
}

std::string Number(double value) {
    char text[32];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return ec == std::errc() ? std::string(text, end) : "0";
}

}  // namespace

std::string RatingJson(const GameRating& rating, bool withMine) {
    std::string json =
        "{\"rating\":" + Number(rating.rating) + ",\"ratings\":" + std::to_string(rating.ratings);
    if (withMine) json += ",\"mine\":" + std::to_string(rating.mine);
    return json + "}";
}

bool AcceptsGzip(const std::string* acceptEncoding) {
    if (!acceptEncoding) return false;
    const std::string& text = *acceptEncoding;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        size_t semicolon = text.find(';', start);
        const size_t nameEnd = semicolon < comma ? semicolon : comma;
        const std::string name = Trim(text, start, nameEnd);
        if (SameText(name, "gzip") || SameText(name, "x-gzip") || name == "*") {
            // q=0 (or 0.0, 0.00...) refuses it; any other weight takes it.
            bool refused = false;
            if (semicolon < comma) {
                std::string params = Trim(text, semicolon + 1, comma);
                size_t q = params.find_first_of("qQ");
                if (q != std::string::npos && params.find('=', q) != std::string::npos) {
                    std::string weight = Trim(params, params.find('=', q) + 1, params.size());
                    refused = !weight.empty() && std::strtod(weight.c_str(), nullptr) <= 0;
                }
            }
            if (!refused) return true;
        }
        start = comma + 1;
    }
    return false;
}

bool MatchesEtag(const std::string* ifNoneMatch, const std::string& etag) {
    if (!ifNoneMatch) return false;
    const std::string& text = *ifNoneMatch;
    size_t start = 0;
    while (start < text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::string tag = Trim(text, start, comma);
        if (tag == "*") return true;
        if (tag.compare(0, 2, "W/") == 0) tag.erase(0, 2);
        if (tag == etag) return true;
        start = comma + 1;
    }
    return false;
}

GamesSnapshot::GamesSnapshot(const std::map<std::string, GameRating>& ratings, int64_t version)
    : version_(version) {
    ids_.reserve(ratings.size());
    ratings_.reserve(ratings.size());
    std::string body = "{\"games\":{";
    body.reserve(ratings.size() * 56 + 16);
    for (const auto& [game, rating] : ratings) {
        if (!ids_.empty()) body += ',';
        ids_.push_back(game);
        ratings_.push_back(rating);
        body += util::JsonQuote(game) + ":" + RatingJson(rating, false);
    }
    body += "}}";
    gzip_ = std::make_shared<const std::string>(Deflate(body.data(), body.size(), Z_FINISH, 16 + MAX_WBITS));
    tag_ = util::Sha256Hex(body.data(), static_cast<int>(body.size())).substr(0, 32);
    body_ = std::make_shared<const std::string>(std::move(body));
}

std::string GamesSnapshot::Etag(bool gzip) const {
    return "\"" + tag_ + (gzip ? "-gz\"" : "\"");
}

const GamesSnapshot::MineParts& GamesSnapshot::Mine() const {
    std::call_once(mineOnce_, [this] {
        MineParts& mine = mine_;
        mine.text = "{\"games\":{";
        mine.text.reserve(body_->size() + ids_.size() * 9 + 16);
        mine.digit.reserve(ids_.size());
        mine.pieceOf.reserve(ids_.size());
        std::vector<size_t> starts;
        for (size_t i = 0; i < ids_.size(); ++i) {
            if (i % kPieceGames == 0 && i > 0) starts.push_back(mine.text.size());
            if (i > 0) mine.text += ',';
            GameRating rating = ratings_[i];
            rating.mine = 0;
            mine.text += util::JsonQuote(ids_[i]) + ":" + RatingJson(rating, true);
            mine.digit.push_back(mine.text.size() - 2);  // the 0 before the closing brace
            mine.pieceOf.push_back(i / kPieceGames);
        }
        mine.text += "}}";
        size_t begin = 0;
        starts.push_back(mine.text.size());
        // One stream for every piece, reset between them.
        z_stream stream{};
        const bool ready =
            deflateInit2(&stream, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        for (size_t end : starts) {
            Piece piece;
            piece.begin = begin;
            piece.end = end;
            const char* data = mine.text.data() + begin;
            if (ready && deflateReset(&stream) == Z_OK)
                piece.deflated = DeflateWith(stream, data, end - begin, Z_SYNC_FLUSH);
            piece.crc = crc32(0, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(end - begin));
            mine.pieces.push_back(std::move(piece));
            begin = end;
        }
        if (ready) deflateEnd(&stream);
        mine.gzipSize = sizeof kGzipHead + sizeof kFinalBlock + 8;
        for (const Piece& piece : mine.pieces) mine.gzipSize += piece.deflated.size();
    });
    return mine_;
}

std::vector<std::pair<size_t, int>> GamesSnapshot::Marks(const UserStars& stars) const {
    std::vector<std::pair<size_t, int>> marks;
    marks.reserve(std::min(stars.size(), ids_.size()));
    // Both in order: each game is looked for past the one before.
    auto from = ids_.begin();
    for (const auto& [game, count] : stars) {
        from = std::lower_bound(from, ids_.end(), game);
        if (from == ids_.end()) break;
        if (*from == game && count >= 1 && count <= 5) marks.emplace_back(from - ids_.begin(), count);
    }
    return marks;
}

std::string GamesSnapshot::MineEtag(const UserStars& stars, bool gzip) const {
    return "\"" + tag_ + "-m" + MarksDigest(Marks(stars)) + (gzip ? "-gz\"" : "\"");
}

std::string GamesSnapshot::MineBody(const UserStars& stars) const {
    const MineParts& mine = Mine();
    std::string body = mine.text;
    for (const auto& [index, count] : Marks(stars)) body[mine.digit[index]] = static_cast<char>('0' + count);
    return body;
}

std::string GamesSnapshot::MineGzip(const UserStars& stars) const {
    const MineParts& mine = Mine();
    // The pieces that hold a game of the user's, with their digits patched.
    std::map<size_t, std::string> patched;
    for (const auto& [index, count] : Marks(stars)) {
        const size_t pieceIndex = mine.pieceOf[index];
        const Piece& piece = mine.pieces[pieceIndex];
        auto [entry, fresh] = patched.try_emplace(pieceIndex);
        if (fresh) entry->second = mine.text.substr(piece.begin, piece.end - piece.begin);
        entry->second[mine.digit[index] - piece.begin] = static_cast<char>('0' + count);
    }
    std::string out(kGzipHead, sizeof kGzipHead);
    out.reserve(mine.gzipSize + patched.size() * 256);
    uLong crc = crc32(0, nullptr, 0);
    for (size_t i = 0; i < mine.pieces.size(); ++i) {
        const Piece& piece = mine.pieces[i];
        const z_off_t length = static_cast<z_off_t>(piece.end - piece.begin);
        auto changed = patched.find(i);
        if (changed == patched.end()) {
            out += piece.deflated;
            crc = crc32_combine(crc, piece.crc, length);
            continue;
        }
        const std::string& text = changed->second;
        out += DeflatePiece(text.data(), text.size());
        crc = crc32_combine(
            crc, crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())),
            length);
    }
    out.append(kFinalBlock, sizeof kFinalBlock);
    PutLe32(out, static_cast<uint32_t>(crc));
    PutLe32(out, static_cast<uint32_t>(mine.text.size()));
    return out;
}

GamesCache::GamesCache(Storage& storage, const GameCatalog& catalog, int checkMs)
    : storage_(storage), catalog_(catalog), checkMs_(checkMs) {}

void GamesCache::Changed() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++changes_;
}

std::shared_ptr<const GamesSnapshot> GamesCache::Current() {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t catalog = catalog_.Generation();
    if (catalog != catalogSeen_) {
        catalogSeen_ = catalog;
        ++changes_;
    }
    // Another process's changes: one request at a time reads the counter, the others go on
    // with the snapshot they have meanwhile.
    const int64_t now = server::SteadyMs();
    if (snapshot_ && builtAfter_ == changes_ && !checking_ && !building_ && now >= nextCheckMs_) {
        checking_ = true;
        nextCheckMs_ = now + checkMs_;
        const int64_t have = snapshot_->Version();
        lock.unlock();
        int64_t version = 0;
        const bool read = storage_.RatingsVersion(version);
        lock.lock();
        checking_ = false;
        if (read && version != have && snapshot_ && snapshot_->Version() == have) ++changes_;
    }
    const uint64_t wanted = changes_;
    for (;;) {
        if (snapshot_ && builtAfter_ >= wanted) return snapshot_;
        if (!building_) break;
        built_.wait(lock);
    }
    building_ = true;
    const uint64_t after = changes_;
    lock.unlock();
    std::map<std::string, GameRating> ratings;
    int64_t version = 0;
    std::shared_ptr<const GamesSnapshot> fresh;
    if (storage_.AllRatings(ratings, version))
        fresh = std::make_shared<const GamesSnapshot>(ratings, version);
    lock.lock();
    building_ = false;
    if (fresh) {
        snapshot_ = fresh;
        builtAfter_ = after;
        nextCheckMs_ = server::SteadyMs() + checkMs_;
    }
    built_.notify_all();
    return fresh;
}

}  // namespace api
