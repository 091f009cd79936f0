// Memory-card sync against a card store on loopback that keeps what it is sent, and against
// scripted answers it would never give: the wire format both ways, every road of the sync
// rule, and that progress changed on two PCs is never lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <zlib.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "account/Cards.h"
#include "catalog/GamePaths.h"
#include "platform/System.h"
#include "tests/account/ApiFixture.h"
#include "tests/support/LoopbackServer.h"
#include "util/Encoding.h"
#include "util/Files.h"

using testsupport::HttpRequest;
using testsupport::LoopbackServer;
using testsupport::Reply;
using testsupport::Script;

namespace {

// The id must be "brick-bloom": CardStore answers only the path /api/tessaron/cards/brick-bloom
// and gives 404 to any other game.
Game Bricks() {
    Game game;
    game.id = "brick-bloom";
    game.title = "Brick Bloom";
    return game;
}

// Hex SHA-256 of the card bytes. The store puts it in X-Card-Sha and the sync record starts with
// it, so tests compare hashes through this helper.
std::string Sha(const std::string& bytes) {
    return util::Sha256Hex(bytes.data(), static_cast<int>(bytes.size()));
}

// zlib's own gzip writer and reader, so neither side of a test trusts our code.
std::string ZlibGzip(const std::string& bytes) {
    z_stream stream{};
    // Window bits 15 + 16 make zlib write a gzip wrapper rather than a zlib one, at the highest
    // compression level.
    deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // The output is sized to deflateBound plus slack, so the single Z_FINISH call below can finish
    // the stream in one pass. It is then cut to total_out.
    std::string out(deflateBound(&stream, bytes.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::optional<std::string> ZlibGunzip(const std::string& gzip) {
    z_stream stream{};
    inflateInit2(&stream, 15 + 16);
    // The output buffer is a fixed 64 KiB, and inflate gets one Z_FINISH call. Anything that
    // inflates to more than that does not reach Z_STREAM_END and gives nullopt. The test cards are
    // about 4 KB, well within it.
    std::string out(64 << 10, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gzip.data()));
    stream.avail_in = static_cast<uInt>(gzip.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    inflateEnd(&stream);
    if (result != Z_STREAM_END) return std::nullopt;
    return out;
}

// The folder the cards live under. Tests remove it to start a PC or a case afresh.
std::string Saves() {
    return util::DataDir("saves");
}

// Sets a file's modification time to a Unix time in milliseconds. Uploads send this time in
// X-Card-Updated.
void SetWriteTimeMs(const std::string& path, int64_t ms) {
#ifdef _WIN32
    // The C library under std::filesystem sets whole seconds there; the system keeps 100 ns.
    const uint64_t ticks = static_cast<uint64_t>(ms + 11644473600000LL) * 10000;
    const FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    HANDLE file = CreateFileW(std::filesystem::path(path).wstring().c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &time));
    CloseHandle(file);
#else
    using namespace std::chrono;
    std::error_code failed;
    // from_sys turns the system time into the file clock's own time, so the millisecond part
    // reaches the file.
    std::filesystem::last_write_time(path, file_clock::from_sys(sys_time<milliseconds>(milliseconds(ms))),
                                     failed);
    ASSERT_FALSE(failed) << failed.message();
#endif
}

// Reads the file's modification time back as Unix milliseconds, or -1 when it cannot be read, for
// example when the file is missing.
int64_t WriteTimeMs(const std::string& path) {
    using namespace std::chrono;
    std::error_code failed;
    const auto time = std::filesystem::last_write_time(path, failed);
    if (failed) return -1;
    return duration_cast<milliseconds>(file_clock::to_sys(time).time_since_epoch()).count();
}

// The account's card store: keeps what is put, answers what is asked, unless a test scripts
// the next answers itself.
class CardStore {
public:
    // The lambda calls Answer on the server's thread. This is why every member Answer reads sits
    // behind lock_.
    CardStore() : server_([this](const HttpRequest& request) { return Answer(request); }) {}

    // The base ends in "/", as ApiFixture::UseApi requires.
    std::string Base() const { return server_.Url("/api/tessaron/"); }

    // Stores a card as if uploaded at updated. GET hands that time back in X-Card-Updated.
    void Hold(const std::string& card, const std::string& updated = "2025-01-02T03:04:05.006Z") {
        std::lock_guard<std::mutex> hold(lock_);
        card_ = card;
        updated_ = updated;
    }
    std::optional<std::string> Held() const {
        std::lock_guard<std::mutex> hold(lock_);
        return card_;
    }
    // Answers of its own for requests with this method, instead of the store's; null: the
    // store answers again.
    void Script(const std::string& method, std::function<testsupport::Script()> answer) {
        std::lock_guard<std::mutex> hold(lock_);
        if (answer) {
            scripted_[method] = std::move(answer);
        } else {
            scripted_.erase(method);
        }
    }
    std::vector<HttpRequest> Requests() const { return server_.Requests(); }
    // Counts recorded requests of one method, scripted ones included. A PUT answered 500 by a
    // script still counts.
    size_t Count(const std::string& method) const {
        size_t n = 0;
        for (const HttpRequest& request : server_.Requests()) n += request.method == method;
        return n;
    }

private:
    testsupport::Script Answer(const HttpRequest& request) {
        std::lock_guard<std::mutex> hold(lock_);
        // Only this one game's card path is served; any other path gets 404 before scripts are
        // consulted.
        if (request.path != "/api/tessaron/cards/brick-bloom") return Reply(404, "{}");
        auto scripted = scripted_.find(request.method);
        // A scripted answer for the method takes precedence over the stored card, and the stored
        // card is left untouched. Scripts stay until Script is called again with null.
        if (scripted != scripted_.end()) return scripted->second();
        if (request.method == "GET") {
            // An empty store gives 404, which the sync treats as the account having no card.
            if (!card_) return Reply(404, R"({"error":"no card"})");
            return Reply(200, ZlibGzip(*card_),
                         {"X-Card-Sha: " + Sha(*card_), "X-Card-Updated: " + updated_});
        }
        if (request.method == "PUT") {
            const std::optional<std::string> card = ZlibGunzip(request.body);
            // A PUT whose body does not gunzip, or whose content does not hash to x-card-sha, is
            // refused with 400 and the held card stays. Header names are looked up in lower case.
            if (!card || Sha(*card) != request.headers.at("x-card-sha")) return Reply(400, "{}");
            card_ = card;
            updated_ = request.headers.at("x-card-updated");
            return Reply(200, "{}");
        }
        if (request.method == "DELETE") {
            card_.reset();
            return Reply(200, "{}");
        }
        return Reply(405, "{}");
    }

    mutable std::mutex lock_;
    std::optional<std::string> card_;
    std::string updated_;
    std::map<std::string, std::function<testsupport::Script()>> scripted_;
    LoopbackServer server_;  // last: its handler uses everything above
};

// Each test signs in through ApiFixture as it needs and talks to its own CardStore.
class CardsTest : public ApiFixture {
protected:
    // The base SetUp must run first: it sets the config and account variables before TESSARON_API
    // is pointed at the store.
    void SetUp() override {
        ApiFixture::SetUp();
        UseApi(store_.Base());
    }

    std::string CardFile() const { return CardPath(Bricks()); }
    // Cards kept aside after a lost conflict are named after the card path with ".N.bak" appended,
    // starting at 1.
    std::string Backup(int number = 1) const {
        return CardPath(Bricks()) + "." + std::to_string(number) + ".bak";
    }
    std::string Local() const { return testsupport::ReadBytes(CardFile()); }
    void SetLocal(const std::string& card) { testsupport::WriteBytes(CardFile(), card); }
    // Writes a record in the form "<sha> <time>" claiming that card was last exchanged. The time
    // is fixed because only the hash matters to the sync rule.
    void SetRecord(const std::string& card) {
        testsupport::WriteBytes(cards::SyncRecordPath(Bricks()), Sha(card) + " 2025-01-01T00:00:00.000Z");
    }
    std::string RecordHash() const { return cards::SyncedHash(Bricks()); }

    // done lives on the stack, but the callback can only run during the RunUntil below, which
    // pumps main-thread tasks until it fires or the wait runs out.
    void SyncBefore() {
        bool done = false;
        cards::SyncBefore(Bricks(), [&] { done = true; });
        ASSERT_TRUE(RunUntil([&] { return done; }));
    }
    void SyncAfter() {
        bool done = false;
        cards::SyncAfter(Bricks(), [&] { done = true; });
        ASSERT_TRUE(RunUntil([&] { return done; }));
    }

    CardStore store_;
};

// Each card has its own tag and filler byte, so all three hashes differ. At about 4012 bytes each,
// they fit the 64 KiB gunzip buffer.
const std::string kCardA = std::string("PIXON-CARD:A") + std::string(4000, '\1');
const std::string kCardB = std::string("PIXON-CARD:B") + std::string(4000, '\2');
const std::string kCardC = std::string("PIXON-CARD:C") + std::string(4000, '\3');

// There is no account file here, so both syncs report done inside the call. Remove deletes only
// the local file, and the store sees no request and keeps B.
TEST_F(CardsTest, SignedOutEverythingStaysOnThisPc) {
    SetLocal(kCardA);
    store_.Hold(kCardB);
    bool before = false, after = false;
    cards::SyncBefore(Bricks(), [&] { before = true; });
    cards::SyncAfter(Bricks(), [&] { after = true; });
    EXPECT_TRUE(before);  // inside the call
    EXPECT_TRUE(after);
    cards::Remove(Bricks());
    EXPECT_FALSE(testsupport::Exists(CardFile()));
    EXPECT_TRUE(store_.Requests().empty());
    EXPECT_EQ(store_.Held(), kCardB);
}

TEST_F(CardsTest, AnUploadIsGzipWithTheCardsHashAndTimeInItsHeaders) {
    SignIn("card.token.value");
    SetLocal(kCardA);
    SetWriteTimeMs(CardFile(), 1709622489010);  // 2024-03-05 07:08:09.010 UTC
    SyncAfter();

    ASSERT_EQ(store_.Count("PUT"), 1u);
    HttpRequest put;
    for (const HttpRequest& request : store_.Requests()) {
        if (request.method == "PUT") put = request;
    }
    // Header names arrive in lower case. The order check below keeps the five card headers in
    // exactly this sequence within the request.
    EXPECT_EQ(put.headers.at("authorization"), "Bearer card.token.value");
    EXPECT_EQ(put.headers.at("cache-control"), "no-cache");
    EXPECT_EQ(put.headers.at("content-type"), "application/gzip");
    EXPECT_EQ(put.headers.at("x-card-sha"), Sha(kCardA));
    EXPECT_EQ(put.headers.at("x-card-updated"), "2024-03-05T07:08:09.010Z");
    std::vector<std::string> order;
    for (const std::string& name : put.headerNames) {
        if (name == "authorization" || name == "cache-control" || name == "content-type" ||
            name == "x-card-sha" || name == "x-card-updated") {
            order.push_back(name);
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"authorization", "cache-control", "content-type", "x-card-sha",
                                               "x-card-updated"}));

    const std::string& gzip = put.body;
    // More than 18 bytes means the body has room for the 10-byte header plus the 8-byte trailer,
    // before the substr calls below.
    ASSERT_GT(gzip.size(), 18u);
    // The first ten bytes are compared whole to a fixed header, so any change to the header's
    // fields fails the test.
    EXPECT_EQ(gzip.substr(0, 10), std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\xFF", 10));
    const uLong crc =
        crc32(0L, reinterpret_cast<const Bytef*>(kCardA.data()), static_cast<uInt>(kCardA.size()));
    // The trailer is the CRC-32 of the raw card followed by its length, each four bytes with the
    // lowest byte first, as the shifts by 8 * i check.
    const std::string trailer = gzip.substr(gzip.size() - 8);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(static_cast<uint8_t>(trailer[i]), static_cast<uint8_t>(crc >> (8 * i)));
        EXPECT_EQ(static_cast<uint8_t>(trailer[4 + i]), static_cast<uint8_t>(kCardA.size() >> (8 * i)));
    }
    EXPECT_EQ(store_.Held(), kCardA);
    EXPECT_EQ(testsupport::ReadBytes(cards::SyncRecordPath(Bricks())),
              Sha(kCardA) + " 2024-03-05T07:08:09.010Z");
    EXPECT_TRUE(cards::Synced(Bricks()));

    // Unchanged since: nothing to send, no request at all.
    const size_t requests = store_.Requests().size();
    bool done = false;
    cards::SyncAfter(Bricks(), [&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_EQ(store_.Requests().size(), requests);
}

TEST_F(CardsTest, TimeStampsAreUtcWithMilliseconds) {
    struct Case {
        int64_t ms;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1709622489010, "2024-03-05T07:08:09.010Z"},
        {1709251199999, "2024-02-29T23:59:59.999Z"},
        {4102444800000, "2100-01-01T00:00:00.000Z"},
    };
    // The cases cover the epoch, a leap day's last millisecond and a date in 2100.
    for (const Case& c : cases) EXPECT_EQ(cards::CardTimeStamp(c.ms), c.text) << c.ms;
}

TEST_F(CardsTest, WithoutACardNothingIsSent) {
    SignIn();
    // The store holds nothing, so the GET gets 404. With no local card either, no file or record
    // is written and no upload follows.
    SyncBefore();  // answered 404
    SyncAfter();
    EXPECT_EQ(store_.Count("PUT"), 0u);
    EXPECT_FALSE(testsupport::Exists(CardFile()));
    EXPECT_FALSE(testsupport::Exists(cards::SyncRecordPath(Bricks())));
}

TEST_F(CardsTest, AnAccountWithoutTheCardReceivesThisPcsCard) {
    SignIn();
    SetLocal(kCardA);
    SyncBefore();
    // The account answered 404, so SyncBefore uploads this PC's card and records it as synced.
    EXPECT_EQ(store_.Held(), kCardA);
    EXPECT_EQ(Local(), kCardA);
    EXPECT_TRUE(cards::Synced(Bricks()));
}

TEST_F(CardsTest, TheSameCardRewritesOnlyTheRecord) {
    SignIn();
    SetLocal(kCardA);
    SetWriteTimeMs(CardFile(), 1000);
    store_.Hold(kCardA, "2025-06-07T08:09:10.011Z");
    SyncBefore();
    // The hashes match, so the card file is not rewritten and its time stays at 1000 ms. Only the
    // record changes, taking the store's updated time.
    EXPECT_EQ(WriteTimeMs(CardFile()), 1000);
    EXPECT_EQ(testsupport::ReadBytes(cards::SyncRecordPath(Bricks())),
              Sha(kCardA) + " 2025-06-07T08:09:10.011Z");
    EXPECT_FALSE(testsupport::Exists(Backup()));
}

// Answers that must leave the card and the record as they were.
TEST_F(CardsTest, BadServerCardsAreIgnored) {
    SignIn();
    const std::string gzipB = ZlibGzip(kCardB);
    const std::string bomb = ZlibGzip(std::string((8 << 20) + 1, '\0'));
    struct Case {
        const char* name;
        std::function<Script()> answer;
    } cases[] = {
        {"no X-Card-Sha", [&] { return Reply(200, gzipB, {"X-Card-Updated: 2025-01-01T00:00:00.000Z"}); }},
        {"wrong X-Card-Sha", [&] { return Reply(200, gzipB, {"X-Card-Sha: " + Sha(kCardC)}); }},
        {"upper-case digest", [&] { return Reply(200, gzipB, {"X-Card-Sha: " + std::string(64, 'A')}); }},
        {"not gzip", [&] { return Reply(200, kCardB, {"X-Card-Sha: " + Sha(kCardB)}); }},
        {"cut gzip",
         [&] { return Reply(200, gzipB.substr(0, gzipB.size() / 2), {"X-Card-Sha: " + Sha(kCardB)}); }},
        {"over 8 MiB inflated",
         [&] { return Reply(200, bomb, {"X-Card-Sha: " + Sha(std::string((8 << 20) + 1, '\0'))}); }},
        {"server error", [&] { return Reply(500, R"({"error":"later"})"); }},
        {"refused token", [&] { return Reply(401, ""); }},
    };
    // Scripts persist between cases, so each case replaces the GET answer. Every case restarts
    // from local A with a record of C, a state in which a good answer would change something.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetLocal(kCardA);
        SetRecord(kCardC);
        store_.Script("GET", c.answer);
        SyncBefore();
        EXPECT_EQ(Local(), kCardA);
        EXPECT_EQ(RecordHash(), Sha(kCardC));
        EXPECT_FALSE(testsupport::Exists(Backup()));
    }
    // Even though local A differs from the record C, a bad answer ends SyncBefore without an
    // upload.
    EXPECT_EQ(store_.Count("PUT"), 0u);
}

TEST_F(CardsTest, AFailedUploadLeavesTheRecordForTheNextTry) {
    SignIn();
    SetLocal(kCardA);
    SetRecord(kCardC);
    store_.Hold(kCardC);
    store_.Script("PUT", [] { return Reply(500, R"({"error":"disk full"})"); });
    SyncAfter();
    EXPECT_EQ(store_.Count("PUT"), 1u);
    // The failed PUT still counts as one request, but the record keeps C. Because of this, Synced
    // is false and the next SyncAfter tries again.
    EXPECT_EQ(RecordHash(), Sha(kCardC));
    EXPECT_FALSE(cards::Synced(Bricks()));

    // Null removes the PUT script, so the store accepts the retry and the record then names A.
    store_.Script("PUT", nullptr);
    SyncAfter();
    EXPECT_EQ(store_.Held(), kCardA);
    EXPECT_TRUE(cards::Synced(Bricks()));
}

// Which card wins, by what this PC holds, what it last exchanged, and what the account holds.
TEST_F(CardsTest, TheSyncRuleNeverLosesProgress) {
    SignIn();
    struct Case {
        const char* name;
        std::optional<std::string> local, record, account;
        std::string localAfter, accountAfter;
        std::optional<std::string> backup;
    } cases[] = {
        {"nothing new here: the account's card replaces it", kCardA, kCardA, kCardB, kCardB, kCardB, {}},
        {"no card here yet", {}, {}, kCardB, kCardB, kCardB, {}},
        {"no card here, an old record", {}, kCardA, kCardB, kCardB, kCardB, {}},
        {"changed here, the account holds what was last exchanged: sent",
         kCardB,
         kCardA,
         kCardA,
         kCardB,
         kCardB,
         {}},
        {"changed here and in the account: this PC's card kept beside", kCardB, kCardA, kCardC, kCardC,
         kCardC, kCardB},
        {"never exchanged, the account holds another", kCardA, {}, kCardB, kCardB, kCardB, kCardA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the saves folder starts each case without the previous case's card or backup.
        testsupport::RemoveTree(Saves());
        if (c.local) SetLocal(*c.local);
        if (c.record) SetRecord(*c.record);
        store_.Hold(*c.account);
        SyncBefore();
        EXPECT_EQ(Local(), c.localAfter);
        EXPECT_EQ(store_.Held(), c.accountAfter);
        // In every case the record ends up naming whatever card is left on this PC.
        EXPECT_EQ(RecordHash(), Sha(c.localAfter));
        EXPECT_EQ(testsupport::Exists(Backup()), c.backup.has_value());
        if (c.backup) {
            EXPECT_EQ(testsupport::ReadBytes(Backup()), *c.backup);
        }
    }
}

// Every lost conflict keeps its own copy and says its name; only the oldest go.
TEST_F(CardsTest, EachCardKeptAsideHasANameOfItsOwn) {
    SignIn();
    std::vector<std::string> notices;
    cards::SetNoticeHook([&](const std::string& text) { notices.push_back(text); });
    const std::string locals[] = {kCardA, kCardC, kCardA + "x", kCardC + "y"};
    for (const std::string& local : locals) {
        SetLocal(local);
        // A record that matches neither side makes every round a conflict that the account's card
        // wins.
        SetRecord(kCardA + "z");  // never what either side holds: both changed
        store_.Hold(kCardB);
        SyncBefore();
        EXPECT_EQ(Local(), kCardB);
    }
    cards::SetNoticeHook(nullptr);
    // After four conflicts, .1.bak, holding the first local card, is gone, and .2 to .4 hold the
    // later three in order. Each notice names its file by its base name.
    EXPECT_FALSE(testsupport::Exists(Backup(1)));
    for (int number = 2; number <= 4; ++number)
        EXPECT_EQ(testsupport::ReadBytes(Backup(number)), locals[number - 1]);
    ASSERT_EQ(notices.size(), 4u);
    EXPECT_EQ(notices[3], "This PC's memory card had progress your account did not have. It was kept as " +
                              CardPath(Bricks()).substr(CardPath(Bricks()).find_last_of('/') + 1) +
                              ".4.bak.");
}

TEST_F(CardsTest, ANewerCardHereIsKeptWhenItsUploadFails) {
    SignIn();
    SetLocal(kCardB);
    SetRecord(kCardA);
    store_.Hold(kCardA);
    // The local B is newer than the record, so SyncBefore tries to send it. When the PUT fails,
    // the card, the record of A and the backups all stay as they were.
    store_.Script("PUT", [] { return Reply(503, "<html>busy</html>"); });
    SyncBefore();
    EXPECT_EQ(Local(), kCardB);
    EXPECT_EQ(RecordHash(), Sha(kCardA));
    EXPECT_FALSE(testsupport::Exists(Backup()));
}

// Two PCs played the same game offline from the same card; whichever comes back online
// second keeps its own progress beside the other's, whether it first starts or ends a game.
TEST_F(CardsTest, ProgressMadeOfflineOnTwoPcsIsNeverLost) {
    SignIn();
    const std::string pcA = storage_.Home();
    const std::string pcB = testsupport::MakeTempDir();
    // The storage folder follows APPDATA on Windows.
    auto onPc = [](const std::string& home) {
        // Switching the data-folder variable makes the same process act as another PC with its own
        // saves and records.
        setenv(platform::kOnWindows ? "APPDATA" : "XDG_DATA_HOME", home.c_str(), 1);
    };

    for (const bool secondStartsAGame : {true, false}) {
        SCOPED_TRACE(secondStartsAGame ? "the second PC starts a game" : "the second PC ends a game");
        store_.Hold(kCardA);
        // Both PCs first pull A from the account, so each holds A with a record of A.
        for (const std::string& home : {pcA, pcB}) {
            onPc(home);
            testsupport::RemoveTree(Saves());
            SyncBefore();
            ASSERT_EQ(Local(), kCardA);
        }
        onPc(pcA);
        SetLocal(kCardB);  // played offline on A
        onPc(pcB);
        SetLocal(kCardC);  // and on B

        onPc(pcA);
        // PC A's record still matches the account's A, so A's card B is sent and the account then
        // holds B.
        SyncAfter();  // A is back first
        EXPECT_EQ(store_.Held(), kCardB);

        onPc(pcB);
        // PC B holds C with a record of A while the account holds B. This is a conflict: B is
        // taken and C goes to .1.bak.
        if (secondStartsAGame) {
            SyncBefore();
        } else {
            SyncAfter();
        }
        EXPECT_EQ(store_.Held(), kCardB);
        EXPECT_EQ(Local(), kCardB);
        EXPECT_EQ(testsupport::ReadBytes(Backup()), kCardC);

        onPc(pcA);
        // PC A's card, record and account all hold B now, so nothing changes.
        SyncBefore();
        EXPECT_EQ(Local(), kCardB);
    }
    // The data folder is put back on the fixture's own home before pcB is removed.
    onPc(pcA);
    testsupport::RemoveTree(pcB);
}

TEST_F(CardsTest, ClearingRemovesTheCardInBothPlaces) {
    SignIn("clear.token.value");
    SetLocal(kCardA);
    SyncAfter();
    ASSERT_EQ(store_.Held(), kCardA);
    cards::Remove(Bricks());
    EXPECT_FALSE(testsupport::Exists(CardFile()));
    EXPECT_FALSE(testsupport::Exists(cards::SyncRecordPath(Bricks())));
    // The wait pumps no main-thread tasks, so the DELETE reaches the store without them. The local
    // card and record are already gone when Remove returns.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return store_.Count("DELETE") == 1; }));
    EXPECT_FALSE(store_.Held().has_value());
    for (const HttpRequest& request : store_.Requests()) {
        if (request.method != "DELETE") continue;
        EXPECT_EQ(request.headers.at("authorization"), "Bearer clear.token.value");
        EXPECT_EQ(request.body, "");
    }
}

// Synced holds only when the record's hash, the part before the space, equals the local card's
// hash. A missing card or record, or a record without a space, gives false.
TEST_F(CardsTest, SyncedMeansTheRecordNamesThisCard) {
    EXPECT_FALSE(cards::Synced(Bricks()));  // neither
    SetLocal(kCardA);
    EXPECT_FALSE(cards::Synced(Bricks()));  // no record
    SetRecord(kCardA);
    EXPECT_TRUE(cards::Synced(Bricks()));
    SetLocal(kCardB);
    EXPECT_FALSE(cards::Synced(Bricks()));
    testsupport::WriteBytes(cards::SyncRecordPath(Bricks()), Sha(kCardB));  // no space: no hash
    EXPECT_FALSE(cards::Synced(Bricks()));
}

}  // namespace
