/*
 * Tests the HTTP client in util/Http.h against loopback servers. Each server answers either with a
 * Reply or with a raw Script, so any wire behaviour can be forced, including broken heads, stalls,
 * cut bodies and chunk errors. The tests cover address checks, what requests carry, how response
 * headers merge, the Transfer callback, redirects, and the two failure classes: "no connection"
 * before a head and "the connection was cut" after it. They also cover size bounds, gzip bodies,
 * and how Download resumes, restarts or discards a partial file. Each fixture layer adds setup:
 * HttpTest clears proxies, DownloadTest adds a temp dir and records progress, and
 * NginxDownloadTest runs a real nginx and skips when there is none.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/System.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/Nginx.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wine.h"
#include "util/BuildSettings.h"
#include "util/Files.h"
#include "util/Gzip.h"
#include "util/Http.h"

namespace {

using testsupport::HttpRequest;
using testsupport::LoopbackServer;
using testsupport::Reply;
using testsupport::Script;

std::string Text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Byte i is letter (7i + i/251) mod 26. The i/251 term shifts the cycle every 251 bytes, so blocks
// repeat less and a misplaced block shows on compare. For example, i=251 gives 1758 mod 26 = 16,
// 'q', where without the shift it would be 'p'.
std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return bytes;
}

class HttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Loopback servers must be reached directly, whatever proxy the machine names.
        for (const char* name :
             {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
            unsetenv(name);
        }
        // curl reads no_proxy "*" as "no proxy for any host", which also covers *.localhost names
        // and any proxy set elsewhere.
        setenv("no_proxy", "*", 1);
    }
};

// The server must record no request at all, which shows each address is turned down before any
// connection.
TEST_F(HttpTest, AddressesThatAreNotHttpOrTooLongAreRejectedBeforeAnyRequest) {
    LoopbackServer server([](const HttpRequest&) { return Reply(200, "ok"); });
    std::string label(63, 'h');
    // Three 63-byte labels, three dots, 54 bytes and ".localhost" make 189+3+54+10 = 256, one past
    // the longest accepted host.
    std::string longHost = label + "." + label + "." + label + "." + std::string(54, 'h') + ".localhost";
    ASSERT_EQ(longHost.size(), 256u);
    // 1 + 2040 + 7 = 2048, one past the longest accepted path with its query.
    std::string longPath = "/" + std::string(2040, 'p') + "?q=1234";
    ASSERT_EQ(longPath.size(), 2048u);
    // The list mixes malformed and oversized addresses: non-HTTP schemes, a missing scheme, an
    // empty host, a space in the host, a port above 65535, and CR LF in the path that would inject
    // a header line.
    const std::vector<std::string> addresses = {
        "",
        "ftp://127.0.0.1/file",
        "127.0.0.1/no-scheme",
        "catalog.example",
        "http://",
        "http://bad host/",
        "file:///etc/passwd",
        "http://" + longHost + "/",
        server.Url(longPath),
        "http://127.0.0.1:99999/",
        server.Url("/a\r\nX-Injected: 1"),
    };
    for (const auto& address : addresses) {
        util::Response response = util::Get(address, 5000);
        EXPECT_EQ(response.status, 0) << address;
        EXPECT_EQ(response.error, "bad address") << address;
    }
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(HttpTest, AddressesAtTheLengthLimitsAreServed) {
    LoopbackServer server([](const HttpRequest& request) { return Reply(200, request.path); });
    // At 2047 the path, query included, is the longest accepted; the server echoes it to show it
    // arrived whole.
    std::string path = "/" + std::string(2039, 'p') + "?q=1234";
    ASSERT_EQ(path.size(), 2047u);
    util::Response response = util::Get(server.Url(path), 5000);
    EXPECT_EQ(response.error, "");
    EXPECT_EQ(Text(response.body), path);

    // curl resolves every *.localhost name to the loopback address itself.
    std::string label(63, 'h');
    // 189+3+53+10 = 255 bytes, the longest host accepted.
    std::string host = label + "." + label + "." + label + "." + std::string(53, 'h') + ".localhost";
    ASSERT_EQ(host.size(), 255u);
    // Keeps what follows the loopback address in the server URL, the ":port" part, so the long
    // name reaches the same server.
    std::string port = server.Url("").substr(std::string("http://127.0.0.1").size());
    response = util::Get("http://" + host + port + "/named", 5000);
    EXPECT_EQ(response.error, "");
    EXPECT_EQ(response.status, 200);
}

// A 404 with its full body is a finished transfer: error stays empty and the body is kept.
TEST_F(HttpTest, AnyStatusWithACompleteBodyIsACompleteTransfer) {
    LoopbackServer server(
        [](const HttpRequest&) { return Reply(404, "<html>not here</html>", {"Content-Type: text/html"}); });
    util::Response response = util::Get(server.Url("/missing"), 5000);
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(Text(response.body), "<html>not here</html>");
    EXPECT_EQ(response.error, "");
}

// Every request goes to the same server, so requests[i] lines up with cases[i]. The server's
// header keys are lower-case, as the lookups show.
TEST_F(HttpTest, RequestsCarryMethodHeadersAndBodyAndNothingElseTheServerWouldMisread) {
    LoopbackServer server([](const HttpRequest&) { return Reply(200, "done"); });
    struct Case {
        std::string method;
        std::string body;
        std::vector<std::string> headers;
    };
    const std::vector<Case> cases = {
        {"POST", std::string(3000, 'b'), {"Authorization: Bearer abc"}},
        {"POST", "{\"a\":1}", {"Content-Type: application/json"}},
        {"PUT", "card", {}},
        {"PATCH", "x=1", {}},
        {"DELETE", "", {}},
        {"GET", "", {}},
        {"POST", "", {}},
    };
    for (const auto& c : cases) {
        util::HeaderMap received;
        util::Response response =
            util::Fetch(c.method, server.Url("/api?x=1"), c.headers, &c.body, 5000, &received);
        EXPECT_EQ(response.status, 200) << c.method;
        EXPECT_EQ(Text(response.body), "done");
    }
    std::vector<HttpRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const HttpRequest& request = requests[i];
        SCOPED_TRACE(cases[i].method + " " + std::to_string(i));
        EXPECT_EQ(request.method, cases[i].method);
        EXPECT_EQ(request.path, "/api?x=1");
        EXPECT_EQ(request.body, cases[i].body);
        // The user agent joins the build version and the platform name.
        EXPECT_EQ(request.headers.at("user-agent"),
                  std::string("Tessaron/") + util::build::kVersion + " (" + platform::kSystemName + ")");
        // gzip is taken (inflated on arrival).
        ASSERT_EQ(request.headers.count("accept-encoding"), 1u);
        EXPECT_NE(request.headers.at("accept-encoding").find("gzip"), std::string::npos);
        // No Expect header, so the server never waits on 100-continue; no Range, because Fetch
        // passes no offset.
        EXPECT_EQ(request.headers.count("expect"), 0u);
        EXPECT_EQ(request.headers.count("range"), 0u);
        // rfind(prefix, 0) == 0 tests "starts with". Only the JSON case names a Content-Type, and
        // no default is added to the other cases.
        bool typed = !cases[i].headers.empty() && cases[i].headers[0].rfind("Content-Type", 0) == 0;
        if (typed) {
            EXPECT_EQ(request.headers.at("content-type"), "application/json");
        } else {
            EXPECT_EQ(request.headers.count("content-type"), 0u);
        }
    }
    EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer abc");
}

// Header names are lower-cased, and of two lines with the same name the later value wins. Leading
// spaces are trimmed but trailing ones stay, and only the first colon splits name from value.
TEST_F(HttpTest, ResponseHeadersArriveLowerCasedWithTheLaterDuplicateWinning) {
    LoopbackServer server([](const HttpRequest&) {
        return Reply(201, "{}",
                     {"Content-Type: application/json", "X-Twice: first", "x-twice: second",
                      "X-Padded:     value with trailing  ", "X-Empty:", "X-Colon: a:b"});
    });
    util::HeaderMap headers;
    // A key set before the call survives, so Fetch adds to the caller's map instead of clearing
    // it.
    headers["kept"] = "from before";
    util::Response response = util::Fetch("GET", server.Url(), {}, nullptr, 5000, &headers);
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(headers["content-type"], "application/json");
    EXPECT_EQ(headers["x-twice"], "second");
    EXPECT_EQ(headers["x-padded"], "value with trailing  ");
    EXPECT_EQ(headers["x-empty"], "");
    EXPECT_EQ(headers["x-colon"], "a:b");
    // Content-Length comes from the Reply helper: 2 for "{}".
    EXPECT_EQ(headers["content-length"], "2");
    EXPECT_EQ(headers["kept"], "from before");
    // The status line never becomes a key.
    for (const auto& [name, value] : headers) EXPECT_EQ(name.find("HTTP/"), std::string::npos) << name;
}

// total is the Content-Length when one is given, else -1 (chunked or ended by close). Every call
// for one response carries the same status and total.
TEST_F(HttpTest, TheCallbackGetsStatusAndContentLengthOrMinusOne) {
    LoopbackServer server([](const HttpRequest& request) {
        Script script;
        if (request.path == "/sized") return Reply(203, "twelve bytes");
        if (request.path == "/chunked") {
            script.send =
                "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                "5\r\nhello\r\n0\r\n\r\n";
        } else {
            script.send = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the end";
        }
        return script;
    });
    struct Case {
        std::string target;
        int status;
        int64_t total;
        std::string body;
    };
    for (const Case& c : std::vector<Case>{{"/sized", 203, 12, "twelve bytes"},
                                           {"/chunked", 200, -1, "hello"},
                                           {"/closed", 200, -1, "until the end"}}) {
        std::string body;
        std::vector<std::pair<int, int64_t>> calls;
        // Returning true asks Transfer to keep going.
        auto collect = [&](const uint8_t* data, uint64_t count, int status, int64_t total) {
            body.append(reinterpret_cast<const char*>(data), count);
            calls.emplace_back(status, total);
            return true;
        };
        // Arguments are the URL, a timeout of 5000, an offset of 0, the sink, the method, no extra
        // headers, and null for the body and the header map.
        util::Response response =
            util::Transfer(server.Url(c.target), 5000, 0, collect, "GET", {}, nullptr, nullptr);
        EXPECT_EQ(response.error, "") << c.target;
        EXPECT_EQ(response.status, c.status) << c.target;
        EXPECT_EQ(body, c.body) << c.target;
        ASSERT_FALSE(calls.empty());
        for (const auto& call : calls) {
            EXPECT_EQ(call.first, c.status) << c.target;
            EXPECT_EQ(call.second, c.total) << c.target;
        }
    }
}

// A non-zero offset adds "Range: bytes=offset-" next to the caller's own headers; an offset of 0
// adds no Range at all.
TEST_F(HttpTest, AnOffsetAsksForTheRestFromThere) {
    LoopbackServer server([](const HttpRequest&) { return Reply(206, "rest"); });
    auto ignore = [](const uint8_t*, uint64_t, int, int64_t) { return true; };
    util::Transfer(server.Url(), 5000, 1000, ignore, "GET", {"X-After: 1"}, nullptr, nullptr);
    util::Transfer(server.Url(), 5000, 0, ignore, "GET", {}, nullptr, nullptr);
    std::vector<HttpRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].headers["range"], "bytes=1000-");
    EXPECT_EQ(requests[0].headers["x-after"], "1");
    EXPECT_EQ(requests[1].headers.count("range"), 0u);
}

// Relative Locations resolve against the current path: "final?k=v" from "/second" becomes
// "/final?k=v". Headers from the hops (X-Hop, Location, the first X-Both) do not reach the
// caller's map.
TEST_F(HttpTest, RedirectsAreFollowedAndOnlyTheFinalResponseIsReported) {
    LoopbackServer server([](const HttpRequest& request) {
        if (request.path == "/first")
            return Reply(301, "moved", {"Location: /second", "X-Hop: 1", "X-Both: hop"});
        if (request.path == "/second") return Reply(307, "", {"Location: final?k=v", "X-Hop: 2"});
        return Reply(200, "arrived", {"X-Final: yes", "X-Both: final"});
    });
    util::HeaderMap headers;
    util::Response response = util::Fetch("GET", server.Url("/first"), {}, nullptr, 5000, &headers);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.error, "");
    EXPECT_EQ(Text(response.body), "arrived");
    EXPECT_EQ(headers["x-final"], "yes");
    EXPECT_EQ(headers["x-both"], "final");
    EXPECT_EQ(headers.count("x-hop"), 0u);
    EXPECT_EQ(headers.count("location"), 0u);
    std::vector<HttpRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].path, "/final?k=v");
}

// Each case ends with status 0 and an empty header map, even though every 302 carried headers.
TEST_F(HttpTest, RedirectsThatCannotBeFollowedMeanNoAnswer) {
    LoopbackServer server([](const HttpRequest& request) {
        if (request.path == "/elsewhere") return Reply(302, "", {"Location: ftp://127.0.0.1/file"});
        if (request.path == "/refused") {
            // The redirect points at a port from FreeLoopbackPort, where the connection is
            // expected to be refused.
            return Reply(
                302, "",
                {"Location: http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + "/"});
        }
        return Reply(302, "", {"Location: /loop"});
    });
    // A loop is the server's fault, and says so.
    const std::pair<const char*, std::string> cases[] = {
        {"/elsewhere", "no connection"}, {"/refused", "no connection"}, {"/loop", util::kTooManyRedirects}};
    for (const auto& [target, error] : cases) {
        util::HeaderMap headers;
        util::Response response = util::Fetch("GET", server.Url(target), {}, nullptr, 5000, &headers);
        EXPECT_EQ(response.status, 0) << target;
        EXPECT_EQ(response.error, error) << target;
        EXPECT_TRUE(headers.empty()) << target;
    }
}

TEST_F(HttpTest, FailuresBeforeTheHeadAreNoConnection) {
    LoopbackServer closes([](const HttpRequest&) { return Script{}; });
    // closes answers with an empty Script; silent sends nothing and stalls, so only the 1000 ms
    // timeout ends that call.
    LoopbackServer silent([](const HttpRequest&) { return Script{"", 0, Script::Then::Stall}; });
    // Heads that are cut short or that no HTTP peer would send; each answers every path.
    // Wine's WinHTTP takes some of them for whole heads and shows no sign of it (a head cut by
    // the peer's close, a line without a colon, a line past any limit): those rows are left to
    // Linux and to Windows itself.
    struct BadHead {
        std::string text;
        bool wholeForWine;
    };
    const std::vector<BadHead> badHeads = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", true},
        // Without a length the cut once passed for a complete, empty answer.
        {"HTTP/1.1 200 OK\r\nX-Cut: here\r\n", true},
        {"HTTP/1.1 204 No Content\r\n", true},
        {"not http at all\r\n\r\nbody", false},
        {"HTTP/1.1 abc Odd\r\nContent-Length: 2\r\n\r\nok", false},
        {"HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\nbody", false},
        {"HTTP/1.1 200 OK\r\nNo colon here\r\nContent-Length: 4\r\n\r\nbody", true},
        {"HTTP/1.1 200 OK\r\nX-Huge: " + std::string(200000, 'h') + "\r\nContent-Length: 4\r\n\r\nbody",
         true},
    };
    // The path "/i" selects badHeads[i], and the server closes after sending it.
    LoopbackServer badHead([&badHeads](const HttpRequest& request) {
        return Script{badHeads[std::stoul(request.path.substr(1))].text, 0, Script::Then::Close};
    });
    std::vector<std::string> addresses = {
        "http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + "/",
        closes.Url(),
        silent.Url(),
    };
    for (size_t i = 0; i < badHeads.size(); ++i) {
        // Under Wine the rows marked wholeForWine are left out, as the comment above explains.
        if (!(badHeads[i].wholeForWine && testsupport::UnderWine()))
            addresses.push_back(badHead.Url("/" + std::to_string(i)));
    }
    for (const auto& address : addresses) {
        util::HeaderMap headers;
        // Every address must give status 0 with no body and no headers, however much of a head
        // arrived.
        util::Response response = util::Fetch("GET", address, {}, nullptr, 1000, &headers);
        EXPECT_EQ(response.status, 0) << address;
        EXPECT_EQ(response.error, "no connection") << address;
        EXPECT_TRUE(response.body.empty()) << address;
        EXPECT_TRUE(headers.empty()) << address;
    }
}

// Once a head has arrived, its status and headers are kept with whatever body came before the
// failure.
TEST_F(HttpTest, FailuresAfterTheHeadAreACutConnectionWithWhatArrivedKept) {
    LoopbackServer cut([](const HttpRequest&) {
        // Only 7 of the 100 announced bytes come before the close.
        return Script{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial", 0, Script::Then::Close};
    });
    LoopbackServer headOnly([](const HttpRequest&) {
        // The head promises 10 bytes and then the server stalls, so the 1000 ms timeout cuts it.
        return Script{"HTTP/1.1 500 Oops\r\nContent-Length: 10\r\n\r\n", 0, Script::Then::Stall};
    });
    LoopbackServer badChunk([](const HttpRequest&) {
        // "zz" is not a hex chunk size, so the body is cut at its first chunk.
        return Script{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nbody\r\n0\r\n\r\n", 0,
                      Script::Then::Close};
    });
    struct Case {
        LoopbackServer* server;
        int status;
        std::string body;
        std::string length;
    };
    std::vector<Case> cases = {{&cut, 200, "partial", "100"}, {&headOnly, 500, "", "10"}};
    // Wine's WinHTTP ends a chunked body at a chunk size that is no number, unnoticed.
    if (!testsupport::UnderWine()) cases.push_back({&badChunk, 200, "", ""});
    for (const Case& c : cases) {
        util::HeaderMap headers;
        util::Response response = util::Fetch("GET", c.server->Url(), {}, nullptr, 1000, &headers);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.error, "the connection was cut");
        EXPECT_EQ(Text(response.body), c.body);
        // operator[] yields "" for the chunked case, which sends no Content-Length.
        EXPECT_EQ(headers["content-length"], c.length);
    }
}

// The sink returns true on its first call and false on its second. Transfer then stops with
// "cancelled", keeps the status, and makes no third call.
TEST_F(HttpTest, ACallbackThatStopsCancelsTheTransfer) {
    LoopbackServer server([](const HttpRequest&) {
        Script script = Reply(200, "");
        // The head claims 300000 bytes, and filler supplies them after it.
        script.send = "HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n";
        script.filler = 300000;
        return script;
    });
    uint64_t received = 0;
    int calls = 0;
    auto stopAfterOne = [&](const uint8_t*, uint64_t count, int, int64_t) {
        received += count;
        return ++calls < 2;
    };
    util::Response response =
        util::Transfer(server.Url(), 5000, 0, stopAfterOne, "GET", {}, nullptr, nullptr);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.error, "cancelled");
    EXPECT_EQ(calls, 2);
    EXPECT_LT(received, 300000u);
}

TEST_F(HttpTest, BodiesOverTheLimitAreCancelledWithWhatWasCollectedKept) {
    LoopbackServer server([](const HttpRequest& request) {
        Script script;
        // The path gives the body size, so one server can serve bodies on either side of a bound.
        uint64_t size = std::strtoull(request.path.c_str() + 1, nullptr, 10);
        script.send =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\nConnection: close\r\n\r\n";
        script.filler = size;
        return script;
    });
    // 33554431 is 32 MiB minus one byte, the most Fetch accepts.
    util::Response atLimit = util::Fetch("GET", server.Url("/33554431"), {}, nullptr, 20000, nullptr);
    EXPECT_EQ(atLimit.error, "");
    EXPECT_EQ(atLimit.body.size(), 33554431u);

    // One byte more is cancelled. The body kept is already over the bound, so the check happens
    // after bytes are added, not before.
    util::Response overFetch = util::Fetch("GET", server.Url("/33554432"), {}, nullptr, 20000, nullptr);
    EXPECT_EQ(overFetch.status, 200);
    EXPECT_EQ(overFetch.error, "cancelled");
    EXPECT_GT(overFetch.body.size(), 33554431u);

    // Get has a larger bound of its own; a 256 MiB body (268435456) exceeds it.
    util::Response overGet = util::Get(server.Url("/268435456"), 20000);
    EXPECT_EQ(overGet.error, "cancelled");
    EXPECT_GT(overGet.body.size(), 268435455u);
}

// EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
std::string Gzipped(const std::string& plain) {
    std::vector<uint8_t> packed;
    EXPECT_TRUE(util::Gzip(std::vector<uint8_t>(plain.begin(), plain.end()), packed));
    return std::string(packed.begin(), packed.end());
}

TEST_F(HttpTest, GzipBodiesArriveInflatedAndAreBoundedByTheirInflatedSize) {
    const std::string text = Pattern(300000);
    // 40 MiB of zeros in about 40 KiB: past Fetch's bound only once inflated.
    const std::string bomb = Gzipped(std::string(40u << 20, '\0'));
    // A gzip head, then a block of the reserved type.
    const std::string garbled = std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10) + "\xff\xff garbage";
    LoopbackServer server([&](const HttpRequest& request) {
        const std::vector<std::string> encoded = {"Content-Encoding: gzip"};
        if (request.path == "/text") return Reply(200, Gzipped(text), encoded);
        if (request.path == "/bomb") return Reply(200, bomb, encoded);
        if (request.path == "/broken") return Reply(200, garbled, encoded);
        return Reply(200, text);
    });

    util::Response inflated = util::Fetch("GET", server.Url("/text"), {}, nullptr, 5000, nullptr);
    EXPECT_EQ(inflated.error, "");
    EXPECT_TRUE(Text(inflated.body) == text);
    util::Response plain = util::Get(server.Url("/plain"), 5000);
    EXPECT_TRUE(Text(plain.body) == text);

    // The sink sees inflated bytes and no total (the length is the encoded one).
    std::string streamed;
    bool anyTotal = false;
    auto collect = [&](const uint8_t* data, uint64_t count, int, int64_t total) {
        streamed.append(reinterpret_cast<const char*>(data), count);
        // With gzip, Content-Length counts encoded bytes, which do not match what the sink sees,
        // so total stays -1.
        anyTotal = anyTotal || total != -1;
        return true;
    };
    // The last argument is acceptGzip.
    util::Transfer(server.Url("/text"), 5000, 0, collect, "GET", {}, nullptr, nullptr, nullptr, true);
    EXPECT_TRUE(streamed == text);
    EXPECT_FALSE(anyTotal);
    // Without acceptGzip (downloads) nothing is asked and the bytes stay as sent.
    streamed.clear();
    // Without acceptGzip the sink gets the gzip bytes as sent, and the request carries no
    // Accept-Encoding.
    util::Transfer(server.Url("/text"), 5000, 0, collect, "GET", {}, nullptr, nullptr);
    EXPECT_TRUE(streamed == Gzipped(text));
    EXPECT_EQ(server.Requests().back().headers.count("accept-encoding"), 0u);

    struct Case {
        const char* name;
        util::Response response;
        size_t bound;
    };
    // Each Case holds a finished response: both calls run while the array is built. Get here takes
    // an explicit 1 MiB bound.
    std::atomic<bool> cancel{false};
    Case cases[] = {
        {"Fetch", util::Fetch("GET", server.Url("/bomb"), {}, nullptr, 20000, nullptr), 33554431},
        {"Get", util::Get(server.Url("/bomb"), 20000, cancel, 1 << 20), 1 << 20},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.response.error, "cancelled") << c.name;
        // The body passes the bound by less than 1 MiB. The bound is checked on inflated bytes as
        // they arrive, so a bomb is stopped early.
        EXPECT_GT(c.response.body.size(), c.bound) << c.name;
        EXPECT_LT(c.response.body.size(), c.bound + (1u << 20)) << c.name;
    }
    // A gzip body that cannot be inflated counts as a cut connection, with the 200 status kept.
    util::Response broken = util::Fetch("GET", server.Url("/broken"), {}, nullptr, 5000, nullptr);
    EXPECT_EQ(broken.status, 200);
    EXPECT_EQ(broken.error, "the connection was cut");
}

// Each test gets a fresh temp dir. path is the ".part" file that Download writes to and resumes
// from, and it is removed with the dir.
class DownloadTest : public HttpTest {
protected:
    void SetUp() override {
        HttpTest::SetUp();
        dir = testsupport::MakeTempDir();
        path = dir + "/game.p32.part";
    }
    void TearDown() override { testsupport::RemoveTree(dir); }

    // progress is cleared on each Run, so it holds only that call's (written, total) reports.
    // cancel is shared with the download.
    util::Response Run(const std::string& url, int64_t expected) {
        progress.clear();
        return util::Download(
            url, path, expected,
            [&](int64_t written, int64_t total) { progress.emplace_back(written, total); }, cancel);
    }

    std::string dir;
    std::string path;
    std::atomic<bool> cancel{false};
    std::vector<std::pair<int64_t, int64_t>> progress;
};

// Serves `content` honouring or ignoring Range, as a real file server would.
LoopbackServer::Handler ServeFile(const std::string& content, bool honourRange) {
    return [content, honourRange](const HttpRequest& request) {
        auto range = request.headers.find("range");
        if (!honourRange || range == request.headers.end()) return Reply(200, content);
        size_t from = std::strtoull(range->second.c_str() + 6, nullptr, 10);
        if (from >= content.size()) return Reply(416, "<html>416</html>");
        return Reply(206, content.substr(from),
                     {"Content-Range: bytes " + std::to_string(from) + "-" +
                      std::to_string(content.size() - 1) + "/" + std::to_string(content.size())});
    };
}

// With no part file there is no Range. Progress rises strictly and ends at (200000, 200000), and
// the body goes to the file, not to response.body.
TEST_F(DownloadTest, AFreshDownloadWritesTheWholeBodyWithProgress) {
    std::string content = Pattern(200000);
    LoopbackServer server(ServeFile(content, true));
    util::Response response = Run(server.Url("/game.p32"), 200000);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.error, "");
    EXPECT_TRUE(response.body.empty());
    EXPECT_EQ(testsupport::ReadBytes(path), content);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), std::make_pair(int64_t{200000}, int64_t{200000}));
    for (size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i].first, progress[i - 1].first);
    EXPECT_EQ(server.Requests()[0].headers.count("range"), 0u);
}

TEST_F(DownloadTest, APartialFileResumesOnRangeAnswersAndRestartsOnFullAnswers) {
    std::string content = Pattern(200000);
    for (bool honour : {true, false}) {
        SCOPED_TRACE(honour ? "206" : "200");
        // The first half is already on disk, so the request asks for bytes=100000-.
        testsupport::WriteBytes(path, content.substr(0, 100000));
        LoopbackServer server(ServeFile(content, honour));
        util::Response response = Run(server.Url("/game.p32"), 200000);
        EXPECT_EQ(response.status, honour ? 206 : 200);
        EXPECT_EQ(response.error, "");
        EXPECT_EQ(testsupport::ReadBytes(path), content);
        EXPECT_EQ(server.Requests()[0].headers["range"], "bytes=100000-");
        ASSERT_FALSE(progress.empty());
        // Appending counts on from the partial file; a full answer counts from nothing.
        if (honour) {
            EXPECT_GT(progress.front().first, 100000);
        } else {
            EXPECT_LE(progress.front().first, 65536);
        }
        EXPECT_EQ(progress.back().first, 200000);
    }
}

TEST_F(DownloadTest, AFileLargerThanExpectedIsDiscardedAndFetchedWhole) {
    std::string content = Pattern(5000);
    // 6000 bytes on disk is more than the 5000 expected, so the part is dropped and no Range is
    // sent.
    testsupport::WriteBytes(path, Pattern(6000));
    LoopbackServer server(ServeFile(content, true));
    util::Response response = Run(server.Url(), 5000);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(testsupport::ReadBytes(path), content);
    EXPECT_EQ(server.Requests()[0].headers.count("range"), 0u);
}

// A part already at the expected size gets 416 for bytes=5000-. Download treats that as done and
// reports 206 with no error.
TEST_F(DownloadTest, ACompleteFileAnsweredWith416CountsAsDone) {
    std::string content = Pattern(5000);
    testsupport::WriteBytes(path, content);
    LoopbackServer server(ServeFile(content, true));
    util::Response response = Run(server.Url(), 5000);
    EXPECT_EQ(response.status, 206);
    EXPECT_EQ(response.error, "");
    EXPECT_EQ(testsupport::ReadBytes(path), content);
    EXPECT_EQ(server.Requests()[0].headers["range"], "bytes=5000-");

    // A 416 for a file that is not complete stays a failure.
    testsupport::WriteBytes(path, content.substr(0, 4000));
    LoopbackServer confused([](const HttpRequest&) { return Reply(416, "<html>416</html>"); });
    response = Run(confused.Url(), 5000);
    EXPECT_EQ(response.status, 416);
    EXPECT_EQ(response.error, "cancelled");
}

// A 404 with a body is cancelled rather than written. A 503 with no body ends with no error, yet
// no file is created and no progress is reported.
TEST_F(DownloadTest, OtherStatusesWriteNothing) {
    LoopbackServer server([](const HttpRequest& request) {
        return Reply(request.path == "/page" ? 404 : 503, request.path == "/page" ? "<html>404</html>" : "");
    });
    util::Response withBody = Run(server.Url("/page"), 5000);
    EXPECT_EQ(withBody.status, 404);
    EXPECT_EQ(withBody.error, "cancelled");
    util::Response empty = Run(server.Url("/empty"), 5000);
    EXPECT_EQ(empty.status, 503);
    EXPECT_EQ(empty.error, "");
    EXPECT_FALSE(testsupport::Exists(path));
    EXPECT_TRUE(progress.empty());
}

TEST_F(DownloadTest, CancellingKeepsThePartialFileForALaterResume) {
    std::string content = Pattern(300000);
    LoopbackServer server(ServeFile(content, true));
    // Sets cancel from the progress callback, so the download stops after its first chunk is
    // written.
    auto stopAfterFirst = [&](int64_t, int64_t) { cancel = true; };
    util::Response response = util::Download(server.Url(), path, 300000, stopAfterFirst, cancel);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.error, "cancelled");
    int64_t kept = util::FileSize(path);
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, 300000);

    cancel = false;
    // The second call sends a Range from exactly the size kept, gets 206, and completes the file.
    response = Run(server.Url(), 300000);
    EXPECT_EQ(response.status, 206);
    EXPECT_EQ(response.error, "");
    EXPECT_EQ(testsupport::ReadBytes(path), content);
    EXPECT_EQ(server.Requests()[1].headers["range"], "bytes=" + std::to_string(kept) + "-");
}

TEST_F(DownloadTest, AFileThatCannotBeWrittenNamesTheLocalCause) {
    LoopbackServer server(ServeFile("content", true));
    // A folder that is not there fails at once; a full device only when the bytes leave
    // the write buffer, which for a small file is when it is closed.
    std::vector<std::pair<std::string, std::string>> cases = {
        {dir + "/missing-folder/game.p32.part", "No such file or directory"},
    };
    // Windows has no device that is always full.
    if (!platform::kOnWindows) cases.emplace_back("/dev/full", "No space left on device");
    for (const auto& [target, reason] : cases) {
        path = target;
        util::Response response = Run(server.Url(), 7);
        EXPECT_EQ(response.status, 200) << target;
        // local marks a failure on this machine: the status stays 200, and the error joins
        // kCouldNotWrite with the system's message.
        EXPECT_TRUE(response.local) << target;
        EXPECT_EQ(response.error, util::kCouldNotWrite + reason) << target;
    }
}

// The resume rules against a real file server. nginx honours ranges under / and, like
// servers that cannot seek, ignores them under /whole/.
class NginxDownloadTest : public DownloadTest {
protected:
    // Serves a 1,000,000-byte file from a temp root. The extra location serves the same files
    // under /whole/ with max_ranges 0, which makes nginx ignore Range. The test is skipped when
    // nginx does not start.
    void SetUp() override {
        DownloadTest::SetUp();
        root = testsupport::MakeTempDir();
        content = Pattern(1000000);
        testsupport::WriteBytes(root + "/game.p32", content);
        nginx = std::make_unique<testsupport::Nginx>(
            root, "location /whole/ { alias " + root + "/; max_ranges 0; }");
        if (!nginx->Running()) GTEST_SKIP() << "nginx is not available";
    }
    // nginx is stopped before its root is removed, and the base cleanup runs last.
    void TearDown() override {
        nginx.reset();
        testsupport::RemoveTree(root);
        DownloadTest::TearDown();
    }

    std::string root;
    std::string content;
    std::unique_ptr<testsupport::Nginx> nginx;
};

TEST_F(NginxDownloadTest, PartialFilesResumeRestartOrAreDiscardedByTheirSize) {
    const int64_t size = 1000000;
    // If any 'z' is left after the restart, the file no longer matches content.
    const std::string stale(70000, 'z');  // bytes that must not survive a restart
    struct Case {
        const char* name;
        std::string onDisk;  // empty: no file before the call
        const char* target;
        int status;
        std::string rangeSent;  // as nginx logged it, "-" for none
        int64_t countsFrom;     // where progress starts; -1: no progress at all
    };
    // Each row gives what is on disk before the call and the Range nginx should log for it.
    // "ranges ignored" sends a Range but gets 200, so the stale bytes must be overwritten.
    // "oversized" is one byte too long, so no Range is sent.
    const std::vector<Case> cases = {
        {"fresh", "", "game.p32", 200, "-", 0},
        {"resumed", content.substr(0, 70000), "game.p32", 206, "bytes=70000-", 70000},
        {"ranges ignored", stale, "whole/game.p32", 200, "bytes=70000-", 0},
        {"oversized", std::string(size + 1, 'z'), "game.p32", 200, "-", 0},
        {"complete", content, "game.p32", 206, "bytes=1000000-", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        util::RemoveFile(path);
        if (!c.onDisk.empty()) testsupport::WriteBytes(path, c.onDisk);
        util::Response response = Run(nginx->Url() + c.target, size);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.error, "");
        EXPECT_TRUE(testsupport::ReadBytes(path) == content);
        // The request target, then the Range header between bars, as nginx logs it.
        std::string logged = std::string(c.target) + " HTTP/1.1|" + c.rangeSent + "|";
        EXPECT_TRUE(nginx->WaitForLog(logged)) << logged << "\n" << nginx->AccessLog();
        if (c.countsFrom < 0) {
            EXPECT_TRUE(progress.empty());
            continue;
        }
        ASSERT_FALSE(progress.empty());
        // The first report lies within one 64 KiB chunk past where counting starts.
        EXPECT_GT(progress.front().first, c.countsFrom);
        EXPECT_LE(progress.front().first, c.countsFrom + 65536);
        EXPECT_EQ(progress.back(), std::make_pair(size, size));
    }
}

TEST_F(NginxDownloadTest, ACancelledDownloadLeavesItsPartForTheNextCallToResume) {
    const int64_t size = 1000000;
    // Stops after the first progress report, leaving a part that is a prefix of the file.
    auto cancelAfterFirst = [&](int64_t, int64_t) { cancel = true; };
    util::Response response = util::Download(nginx->Url() + "game.p32", path, size, cancelAfterFirst, cancel);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.error, "cancelled");
    int64_t kept = util::FileSize(path);
    ASSERT_GT(kept, 0);
    ASSERT_LT(kept, size);
    EXPECT_TRUE(testsupport::ReadBytes(path) == content.substr(0, static_cast<size_t>(kept)));

    cancel = false;
    response = Run(nginx->Url() + "game.p32", size);
    EXPECT_EQ(response.status, 206);
    EXPECT_EQ(response.error, "");
    EXPECT_TRUE(testsupport::ReadBytes(path) == content);
    // nginx's log must show the Range from exactly the size kept, answered with 206.
    EXPECT_TRUE(nginx->WaitForLog("|bytes=" + std::to_string(kept) + "-|206")) << nginx->AccessLog();
}

}  // namespace
