/*
 * Tests the catalog parser, the text helpers for a game, the catalog base address, and the worker
 * that shows a kept catalog copy and then fetches a fresh one. The parsing tests build JSON with
 * Entry and Document and compare the ids or fields that ParseCatalog yields. The CatalogWorker
 * fixture, built on StorageFixture's storage folder, writes a kept catalog.json and installed-game
 * files, points LoadCatalog at a port with no listener or at a LoopbackServer, and reads results
 * only after running posted main-thread tasks.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <tuple>
#include <vector>

#include "catalog/Catalog.h"
#include "catalog/CatalogWorker.h"
#include "tests/catalog/StorageFixture.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestEnv.h"
#include "util/TaskQueue.h"

namespace {

// The trailing slash makes a relative name such as "roms/pong.p32" resolve to kBase +
// "roms/pong.p32".
const std::string kBase = "https://games.example/";
// Exactly 64 characters, the digest length the parser accepts.
const std::string kDigest(64, 'a');

// extra is spliced in raw after the sha256 member, so it must start with a comma; id and sha are
// not escaped.
std::string Entry(const std::string& id, const std::string& sha, const std::string& extra = "") {
    return R"({"id":")" + id + R"(","sha256":")" + sha + "\"" + extra + "}";
}

std::string Document(const std::vector<std::string>& entries) {
    std::string text = R"({"name":"ignored","games":[)";
    // Entries are joined with commas inside the games array.
    for (size_t i = 0; i < entries.size(); ++i) text += (i ? "," : "") + entries[i];
    return text + "]}";
}

std::vector<std::string> Ids(const std::vector<Game>& games) {
    std::vector<std::string> ids;
    for (const Game& game : games) ids.push_back(game.id);
    return ids;
}

// Expected: ids with uppercase letters, spaces, dots, or no characters are dropped, as are entries
// with 63- or 65-character digests or no id; the survivors keep their order.
TEST(ParseCatalog, KeepsOnlyEntriesWithAPlainIdAndA64ByteDigest) {
    std::vector<Game> games;
    ASSERT_TRUE(ParseCatalog(Document({
                                 Entry("abc_1-x", kDigest),
                                 Entry("Abc", kDigest),
                                 Entry("a b", kDigest),
                                 Entry("a.b", kDigest),
                                 Entry("", kDigest),
                                 Entry("short", std::string(63, 'a')),
                                 Entry("long", std::string(65, 'a')),
                                 R"({"sha256":")" + kDigest + "\"}",
                                 Entry("z9", kDigest),
                             }),
                             kBase, games));
    EXPECT_EQ(Ids(games), (std::vector<std::string>{"abc_1-x", "z9"}));
}

// Two tiles of one id would share one install: the first entry stands, the others are left out.
TEST(ParseCatalog, AnIdListedTwiceKeepsItsFirstEntry) {
    std::vector<Game> games;
    // The repeat differs in both digest and title, so checking the title shows which entry stood.
    ASSERT_TRUE(ParseCatalog(Document({Entry("a", kDigest, R"(,"title":"First")"), Entry("b", kDigest),
                                       Entry("a", std::string(64, 'b'), R"(,"title":"Second")")}),
                             kBase, games));
    EXPECT_EQ(Ids(games), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(games[0].title, "First");
}

// What an install keeps beside the cartridge reads back as the same game.
TEST(ParseCatalog, AnEntryKeptBesideAnInstallReadsBackWhole) {
    // Both a plain and a zipped download are tried; the title's quote, backslash and UTF-8 middle
    // dot and the description's newline test escaping.
    for (const bool zipped : {false, true}) {
        Game game;
        game.id = "pong";
        game.title = "P\"o\\ng \xC2\xB7";
        game.author = "Ann";
        game.genre = "Sports";
        game.version = "1.2";
        game.description = "Line one\nline two";
        game.controls = "Up/down";
        game.sha256 = kDigest;
        game.kofi = "https://ko-fi.com/ann";
        game.download = zipped ? "https://x.example/pong.p32.zip" : "https://x.example/pong.zip";
        game.cover = "https://x.example/c.png";
        game.screenshots = {"https://x.example/a.png", "https://x.example/b.png"};
        game.input = {"gamepad"};
        game.year = 2024;
        game.size = 5000;
        game.download_size = zipped ? 1234 : 5000;
        game.zipped = zipped;
        std::vector<Game> back;
        // With an empty base, the absolute addresses must come back unchanged.
        ASSERT_TRUE(ParseCatalog(CatalogEntryText(game), "", back));
        ASSERT_EQ(back.size(), 1u);
        const Game& g = back[0];
        // std::tie compares all seventeen fields in a single expectation.
        EXPECT_EQ(
            std::tie(g.id, g.title, g.author, g.genre, g.version, g.description, g.controls, g.sha256, g.kofi,
                     g.download, g.cover, g.screenshots, g.input, g.year, g.size, g.download_size, g.zipped),
            std::tie(game.id, game.title, game.author, game.genre, game.version, game.description,
                     game.controls, game.sha256, game.kofi, game.download, game.cover, game.screenshots,
                     game.input, game.year, game.size, game.download_size, game.zipped));
    }
}

TEST(ParseCatalog, ReadsEveryFieldAndResolvesNamesAgainstTheBase) {
    std::vector<Game> games;
    // The game is given through "rom" with no "download" key, and the test expects download_size
    // to fall back to size.
    ASSERT_TRUE(ParseCatalog(
        Document({Entry("pong", kDigest,
                        R"(,"title":"Pong","author":"Ann","genre":"Sports","version":"1.2",)"
                        R"("description":"Bounce.","controls":"Up/down","kofi":"https://ko-fi.com/ann",)"
                        R"("year":2024,"size":5000,"rom":"roms/pong.p32","cover":"img/pong.png",)"
                        R"("screenshots":["img/a.png","img/b.png"],"input":["gamepad","tv_remote"])")}),
        kBase, games));
    ASSERT_EQ(games.size(), 1u);
    const Game& game = games[0];
    EXPECT_EQ(game.title, "Pong");
    EXPECT_EQ(game.author, "Ann");
    EXPECT_EQ(game.genre, "Sports");
    EXPECT_EQ(game.version, "1.2");
    EXPECT_EQ(game.description, "Bounce.");
    EXPECT_EQ(game.controls, "Up/down");
    EXPECT_EQ(game.kofi, "https://ko-fi.com/ann");
    EXPECT_EQ(game.sha256, kDigest);
    EXPECT_EQ(game.year, 2024);
    EXPECT_EQ(game.size, 5000);
    EXPECT_EQ(game.download, kBase + "roms/pong.p32");
    EXPECT_EQ(game.download_size, 5000);
    EXPECT_FALSE(game.zipped);
    EXPECT_EQ(game.cover, kBase + "img/pong.png");
    EXPECT_EQ(game.screenshots, (std::vector<std::string>{kBase + "img/a.png", kBase + "img/b.png"}));
    EXPECT_EQ(game.input, (std::vector<std::string>{"gamepad", "tv_remote"}));
}

TEST(ParseCatalog, DownloadKeyDecidesZipAndSize) {
    struct Case {
        const char* extra;
        bool zipped;
        int64_t downloadSize;
        const char* download;
    };
    // Each case gives the extra members, the expected zip flag, the expected download size, and
    // the download name relative to kBase.
    const Case cases[] = {
        {R"(,"size":9000,"download":"g.p32.zip","download_size":1234)", true, 1234, "g.p32.zip"},
        // The suffix test is case-sensitive.
        {R"(,"size":9000,"download":"g.P32.ZIP","download_size":1234)", false, 1234, "g.P32.ZIP"},
        // "download" wins over "rom" when it is a string, and only then.
        {R"(,"size":9000,"download":"g.zip","rom":"g.p32","download_size":7)", true, 7, "g.zip"},
        {R"(,"size":9000,"download":5,"rom":"g.p32","download_size":7)", false, 9000, "g.p32"},
        {R"(,"size":9000,"rom":"g.p32")", false, 9000, "g.p32"},
    };
    for (const Case& c : cases) {
        std::vector<Game> games;
        ASSERT_TRUE(ParseCatalog(Document({Entry("g", kDigest, c.extra)}), kBase, games));
        ASSERT_EQ(games.size(), 1u) << c.extra;
        EXPECT_EQ(games[0].zipped, c.zipped) << c.extra;
        EXPECT_EQ(games[0].download_size, c.downloadSize) << c.extra;
        EXPECT_EQ(games[0].download, kBase + c.download) << c.extra;
    }
}

// Expected: numeric strings are read up to their leading digits, so "4096abc" gives 4096, and a
// string or an object where an array belongs gives an empty list.
TEST(ParseCatalog, NumericStringsMissingKeysAndOddKinds) {
    std::vector<Game> games;
    ASSERT_TRUE(ParseCatalog(
        Document(
            {Entry("g", kDigest, R"(,"year":"2023","size":"4096abc","input":"gamepad","screenshots":{})")}),
        kBase, games));
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0].year, 2023);
    EXPECT_EQ(games[0].size, 4096);
    EXPECT_TRUE(games[0].input.empty());
    EXPECT_TRUE(games[0].screenshots.empty());
    EXPECT_EQ(games[0].title, "");
    // An absent name still gets the base, so the cover is the base address itself.
    EXPECT_EQ(games[0].cover, kBase);
}

TEST(ParseCatalog, DocumentsWithoutAGamesArrayParseEmptyAndBrokenJsonFails) {
    struct Case {
        const char* text;
        bool ok;
    };
    // A top-level array or a non-array games member parses successfully but empty; truncated or
    // empty text fails.
    const Case cases[] = {
        {R"({"title":"x"})", true},
        {R"({"games":{"id":"x"}})", true},
        {"[1,2]", true},
        {R"({"games":[)", false},
        {"", false},
    };
    for (const Case& c : cases) {
        // games starts with one element, so the emptiness check shows the output is cleared
        // whether parsing succeeds or fails.
        std::vector<Game> games{Game{}};
        EXPECT_EQ(ParseCatalog(c.text, kBase, games), c.ok) << c.text;
        EXPECT_TRUE(games.empty()) << c.text;
    }
}

// Expected: megabytes are 10^6 bytes, with one decimal below 10 MB and none from 10 MB up; 9999999
// is 9.999999, shown as "10.0 MB", and 125600000 is 125.6, shown as "126 MB".
TEST(GameTexts, SizeText) {
    const std::pair<int64_t, const char*> cases[] = {
        {9999999, "10.0 MB"}, {10000000, "10 MB"}, {1500000, "1.5 MB"}, {0, "0.0 MB"}, {125600000, "126 MB"},
    };
    for (const auto& [bytes, text] : cases) {
        Game game;
        game.download_size = bytes;
        EXPECT_EQ(SizeText(game), text) << bytes;
    }
}

// Expected: keyboard is never listed, "tv_remote" shows as "TV remote", and entries are joined by
// two spaces, a middle dot and two spaces.
TEST(GameTexts, InputText) {
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"gamepad", "keyboard", "tv_remote"}, "Gamepad  ·  TV remote"},
        {{"tv_remote"}, "TV remote"},
        {{"keyboard"}, ""},
        {{}, ""},
    };
    for (const auto& [input, text] : cases) {
        Game game;
        game.input = input;
        EXPECT_EQ(InputText(game), text);
    }
}

TEST(CatalogAddress, EnvironmentOverridesTheBuiltInAddress) {
    // Cleared first so the built-in address is read, and cleared again at the end so later tests
    // see it too.
    unsetenv("TESSARON_CATALOG");
    std::string builtIn = catalog::BaseAddress();
    EXPECT_EQ(builtIn.back(), '/');
    setenv("TESSARON_CATALOG", "http://127.0.0.1:9/", 1);
    EXPECT_EQ(catalog::BaseAddress(), "http://127.0.0.1:9/");
    Game game;
    game.id = "pong";
    // GamePage appends "games/", the id and a slash to the base.
    EXPECT_EQ(catalog::GamePage(game), "http://127.0.0.1:9/games/pong/");
    unsetenv("TESSARON_CATALOG");
    EXPECT_EQ(catalog::BaseAddress(), builtIn);
}

class CatalogWorker : public StorageFixture {
protected:
    // Where the worker keeps its copy of the last good catalog.
    std::string KeptPath() const { return Storage() + "/catalog.json"; }
    // The files the fetched documents streamed into that are still in the storage folder.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Storage())) {
            const std::string name = entry.path().filename().string();
            // rfind at position 0 is a prefix test: it matches "catalog.json." followed by
            // anything, but not catalog.json itself.
            if (name.rfind("catalog.json.", 0) == 0) names.push_back(name);
        }
        return names;
    }
    void Keep(const std::string& text) {
        // The storage folder may not exist yet.
        std::filesystem::create_directories(Storage());
        testsupport::WriteBytes(KeptPath(), text);
    }
    // A base where nothing listens: every fetch fails to connect.
    static std::string Unreachable() {
        return "http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + "/";
    }
    // The main loop runs the worker's posted changes before it reads them; so do these.
    static bool Poll() {
        // Runs posted tasks first so catalog::Poll sees the worker's changes.
        RunMainThreadTasks();
        return catalog::Poll();
    }
    static catalog::Status Current(std::vector<Game>& games) {
        RunMainThreadTasks();
        return catalog::Snapshot(games);
    }
};

TEST_F(CatalogWorker, KeptCopyWithoutNetworkStaysCached) {
    Keep(Document({Entry("kept", kDigest)}));
    // LoadCatalog returns only once the fetch has ended, which is why a later test runs it on a
    // thread of its own.
    catalog::LoadCatalog(Unreachable());
    // One change is expected, the kept list being shown, and no second one after the failed fetch.
    EXPECT_TRUE(Poll());
    EXPECT_FALSE(Poll());
    std::vector<Game> games;
    EXPECT_EQ(Current(games), catalog::Status::Cached);
    EXPECT_EQ(Ids(games), std::vector<std::string>{"kept"});
}

// A damaged kept copy and no server: the installed games still show, from the entries kept
// beside them, and nothing else does.
TEST_F(CatalogWorker, WithNoCatalogTheInstalledGamesStillShow) {
    // Truncated JSON, so the kept copy cannot be parsed.
    Keep("{\"games\":[{\"id\":\"cut");
    const std::string roms = Storage() + "/roms/";
    std::filesystem::create_directories(roms);
    // The ids are written out of order; the expected result lists alpha before zeta. "gone" has
    // only its entry file, and broken.json cannot be parsed.
    for (const char* id : {"zeta", "alpha", "gone"}) {
        Game game;
        game.id = id;
        game.sha256 = kDigest;
        game.download = "https://x.example/" + game.id + ".p32";
        testsupport::WriteBytes(roms + game.id + ".json", CatalogEntryText(game));
        if (game.id == "gone") continue;  // an entry without its cartridge is no installed game
        testsupport::WriteBytes(roms + game.id + ".p32", "cartridge");
        testsupport::WriteBytes(roms + game.id + ".sha", kDigest);
    }
    testsupport::WriteBytes(roms + "broken.json", "{");
    catalog::LoadCatalog(Unreachable());
    std::vector<Game> games;
    EXPECT_EQ(Current(games), catalog::Status::Cached);
    EXPECT_EQ(Ids(games), (std::vector<std::string>{"alpha", "zeta"}));
}

// A fresh catalog gives games installed before entries were kept an entry of their own.
TEST_F(CatalogWorker, AFreshCatalogKeepsTheEntriesOfInstalledGames) {
    const std::string roms = Storage() + "/roms/";
    std::filesystem::create_directories(roms);
    testsupport::WriteBytes(roms + "old.p32", "cartridge");
    testsupport::WriteBytes(roms + "old.sha", kDigest);
    // The server lists both games, but only "old" has a cartridge and digest file, so only it
    // should gain an entry file.
    testsupport::LoopbackServer server([](const testsupport::HttpRequest&) {
        return testsupport::HttpReply{
            200, Document({Entry("old", kDigest, R"(,"title":"Old")"), Entry("new", kDigest)})};
    });
    catalog::LoadCatalog(server.Url());
    std::vector<Game> kept;
    // The entry kept beside the install parses back with an empty base.
    ASSERT_TRUE(ParseCatalog(testsupport::ReadBytes(roms + "old.json"), "", kept));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].title, "Old");
    EXPECT_FALSE(testsupport::Exists(roms + "new.json"));
}

TEST_F(CatalogWorker, NoKeptCopyAndNoNetworkFails) {
    catalog::LoadCatalog(Unreachable());
    // Even with nothing kept and nothing fetched, the failure counts as one change.
    EXPECT_TRUE(Poll());
    std::vector<Game> games;
    EXPECT_EQ(Current(games), catalog::Status::Failed);
    EXPECT_TRUE(games.empty());
}

TEST_F(CatalogWorker, ShowsTheKeptCopyAtOnceThenTheFreshDocumentAndKeepsIt) {
    Keep(Document({Entry("kept", kDigest)}));
    const std::string fresh = Document({Entry("new1", kDigest), Entry("new2", kDigest)});
    // The handler blocks on the gate until Open, so the test can look at the state while the fetch
    // is still pending.
    testsupport::Gate release;
    testsupport::LoopbackServer server([&](const testsupport::HttpRequest&) {
        release.Wait();
        return testsupport::HttpReply{200, fresh};
    });
    // LoadCatalog blocks through the fetch, so it runs on its own thread here.
    std::thread worker([&] { catalog::LoadCatalog(server.Url()); });

    // While the server holds the fresh document back, the kept list is already there.
    ASSERT_TRUE(server.WaitForRequests(1));
    // The fresh document is requested as catalog.json under the base.
    EXPECT_EQ(server.Paths()[0], "/catalog.json");
    EXPECT_TRUE(Poll());
    std::vector<Game> games;
    EXPECT_EQ(Current(games), catalog::Status::Cached);
    EXPECT_EQ(Ids(games), std::vector<std::string>{"kept"});

    // After the release, the fresh list replaces the kept one, the kept file holds the exact
    // fetched bytes, and no temporary file remains.
    release.Open();
    worker.join();
    EXPECT_TRUE(Poll());
    EXPECT_EQ(Current(games), catalog::Status::Online);
    EXPECT_EQ(Ids(games), (std::vector<std::string>{"new1", "new2"}));
    EXPECT_EQ(testsupport::ReadBytes(KeptPath()), fresh);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

TEST_F(CatalogWorker, AFreshDocumentThatFailsLeavesTheKeptCopyAlone) {
    const std::string kept = Document({Entry("kept", kDigest)});
    // An error status with a valid body, then a success with truncated JSON; both must leave the
    // kept list, file and folder as they were.
    const testsupport::HttpReply answers[] = {{500, Document({Entry("x", kDigest)})}, {200, R"({"games":[)"}};
    for (const testsupport::HttpReply& answer : answers) {
        // Rewritten each round, because each round starts its own server and fetch.
        Keep(kept);
        testsupport::LoopbackServer server([&](const testsupport::HttpRequest&) { return answer; });
        catalog::LoadCatalog(server.Url());
        std::vector<Game> games;
        EXPECT_EQ(Current(games), catalog::Status::Cached) << answer.status;
        EXPECT_EQ(Ids(games), std::vector<std::string>{"kept"});
        EXPECT_EQ(testsupport::ReadBytes(KeptPath()), kept);
        EXPECT_EQ(Leftovers(), std::vector<std::string>{}) << answer.status;
    }
}

TEST_F(CatalogWorker, AFreshDocumentWithoutGamesReplacesTheKeptList) {
    Keep(Document({Entry("kept", kDigest)}));
    testsupport::LoopbackServer server([](const testsupport::HttpRequest&) {
        // Per the parsing test, a null games member is a valid document with no games, so it
        // replaces the kept list and is written out verbatim.
        return testsupport::HttpReply{200, R"({"games":null})"};
    });
    catalog::LoadCatalog(server.Url());
    std::vector<Game> games;
    EXPECT_EQ(Current(games), catalog::Status::Online);
    EXPECT_TRUE(games.empty());
    EXPECT_EQ(testsupport::ReadBytes(KeptPath()), R"({"games":null})");
}

}  // namespace

namespace {

// Only a whole document that does not parse blames the document; a cut or refused answer
// still points at the connection.
TEST_F(CatalogWorker, WithoutAListTheFailureNamesItsCause) {
    struct Case {
        const char* name;
        testsupport::Script answer;
        catalog::Status status;
    };
    // An id holding 100 nested brackets, which the case name expects to exceed the parser's depth
    // limit.
    const std::string tooDeep =
        "{\"games\":[{\"id\":" + std::string(100, '[') + std::string(100, ']') + "}]}";
    const Case cases[] = {
        {"nested past the depth limit", testsupport::Reply(200, tooDeep), catalog::Status::Unreadable},
        {"not JSON at all", testsupport::Reply(200, "<html>maintenance</html>"), catalog::Status::Unreadable},
        {"cut short", testsupport::Script{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"games\":"},
         catalog::Status::Failed},
        {"an error status", testsupport::Reply(503, "busy"), catalog::Status::Failed},
        {"a redirect loop", testsupport::Reply(302, "", {"Location: /catalog.json"}),
         catalog::Status::Redirected},
    };
    for (const Case& c : cases) {
        // A fresh server for each case, replying with that case's scripted answer.
        testsupport::LoopbackServer server([&c](const testsupport::HttpRequest&) { return c.answer; });
        catalog::LoadCatalog(server.Url("/"));
        std::vector<Game> games;
        EXPECT_EQ(Current(games), c.status) << c.name;
        EXPECT_TRUE(games.empty()) << c.name;
    }
}

}  // namespace
