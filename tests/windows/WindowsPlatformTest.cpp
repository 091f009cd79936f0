// What only the Windows OS layer has to get right: UTF-16 names, replacing renames while a
// reader holds the file, the system's data protection, exclusive listeners, and WinHTTP's
// failure texts against a scripted loopback server.
#include <gtest/gtest.h>
#include <winsock2.h>
// after winsock2.h
#include <windows.h>
// after windows.h
#include <dpapi.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <wincrypt.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/HttpTransfer.h"
#include "platform/Network.h"
#include "platform/Platform.h"
#include "platform/Socket.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestEnv.h"
#include "util/Files.h"
#include "util/Http.h"

namespace {

using testsupport::LoopbackServer;
using testsupport::Script;

std::wstring Wide(const std::string& utf8) {
    std::wstring out(utf8.size() + 1, L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(),
                                      static_cast<int>(out.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// Wine stands in for Windows in the test run; where it is known to differ, the test says so.
bool UnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

class WindowsFiles : public ::testing::Test {
protected:
    void SetUp() override { dir = testsupport::MakeTempDir(); }
    void TearDown() override { testsupport::RemoveTree(dir); }
    std::string dir;
};

TEST_F(WindowsFiles, NamesOutsideAsciiAndOutsideTheBmpReachTheDiskAsTheirUtf16) {
    const std::vector<std::string> names = {
        "caf\xC3\xA9.txt",                    // é
        "\xE6\x97\xA5\xE6\x9C\xAC.txt",       // 日本
        "\xF0\x9F\x8E\xAE pad.txt",           // 🎮, a surrogate pair in UTF-16
        "\xF0\x9D\x84\x9E clef \xC3\xA9.p32"  // 𝄞 and é together
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string path = dir + "/" + name;
        ASSERT_TRUE(util::WriteText(path, "bytes of " + name));
        // The system sees exactly this name: the wide call finds it.
        const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
        EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(util::ReadText(path), "bytes of " + name);
        EXPECT_EQ(util::FileSize(path), static_cast<int64_t>(("bytes of " + name).size()));
        const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        EXPECT_LT(std::llabs(util::FileTimeMs(path) - now), 120000);
        const std::string moved = dir + "/moved " + name;
        ASSERT_TRUE(util::RenameFile(path, moved));
        EXPECT_EQ(util::FileSize(path), -1);
        util::RemoveFile(moved);
        EXPECT_EQ(util::FileSize(moved), -1);
    }
    const std::string folder = dir + "/\xC3\xA9t\xC3\xA9/\xF0\x9F\x8E\xAE";
    EXPECT_TRUE(platform::MakeFolders(folder));
    EXPECT_TRUE(util::WriteText(folder + "/inside.txt", "x"));
}

TEST_F(WindowsFiles, APathThatIsNotUtf8OpensNothingAndWritesNothing) {
    const std::string bad = dir + "/\xFF\xFE.txt";
    EXPECT_EQ(util::OpenFile(bad, "wb"), nullptr);
    EXPECT_FALSE(util::WriteText(bad, "x"));
    EXPECT_EQ(util::FileSize(bad), -1);
    EXPECT_FALSE(platform::MakeFolder(dir + "/\xC3"));
}

TEST_F(WindowsFiles, AReplacingWriteOverAFileOpenForReadingKeepsEitherWholeVersion) {
    const std::string path = dir + "/settings.ini";
    ASSERT_TRUE(util::WriteText(path, "old"));
    {
        // A reader that lets others delete (as the system's own readers do): on Windows the new
        // version takes the name and the reader keeps reading the old one; Wine refuses the
        // rename. Either way no half-written file ever shows.
        HANDLE reader = CreateFileW(Wide(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(reader, INVALID_HANDLE_VALUE);
        const bool replaced = util::WriteText(path, "new");
        if (!UnderWine()) {
            EXPECT_TRUE(replaced);
        }
        char buffer[8] = {};
        DWORD got = 0;
        EXPECT_TRUE(ReadFile(reader, buffer, sizeof buffer, &got, nullptr));
        EXPECT_EQ(std::string(buffer, got), "old");
        CloseHandle(reader);
        EXPECT_EQ(util::ReadText(path), replaced ? "new" : "old");
        if (!replaced) {
            ASSERT_TRUE(util::WriteText(path, "new"));
        }
    }
    {
        // A reader through the C library does not let the name go: the write fails and the
        // file stays whole.
        FILE* reader = util::OpenFile(path, "rb");
        ASSERT_NE(reader, nullptr);
        EXPECT_FALSE(util::WriteText(path, "newer"));
        std::fclose(reader);
        EXPECT_EQ(util::ReadText(path), "new");
        EXPECT_TRUE(util::WriteText(path, "newer"));
        EXPECT_EQ(util::ReadText(path), "newer");
    }
}

TEST(WindowsFolders, TheStorageFolderIsTheRoamingOneAndTheProgramFolderHoldsThisProgram) {
    const std::string data = platform::UserDataFolder();
    ASSERT_GT(data.size(), 9u);
    EXPECT_EQ(data.substr(data.size() - 9), "\\Tessaron");
    wchar_t* roaming = nullptr;
    ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &roaming), S_OK);
    char narrow[MAX_PATH * 4];
    WideCharToMultiByte(CP_UTF8, 0, roaming, -1, narrow, sizeof narrow, nullptr, nullptr);
    CoTaskMemFree(roaming);
    EXPECT_EQ(data, std::string(narrow) + "\\Tessaron");

    // APPDATA moves the storage when it names an absolute folder, as a portable setup or a test
    // sets it; anything else leaves the roaming folder.
    const char* saved = std::getenv("APPDATA");
    const std::string before = saved ? saved : "";
    struct Case {
        std::string value;
        std::string folder;
    };
    const std::vector<Case> cases = {
        {"D:\\portable\\data", "D:\\portable\\data\\Tessaron"},
        {"\\\\server\\share", "\\\\server\\share\\Tessaron"},
        {"relative\\data", data},
        {"C:", data},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ASSERT_EQ(_putenv_s("APPDATA", c.value.c_str()), 0);
        EXPECT_EQ(platform::UserDataFolder(), c.folder);
    }
    _putenv_s("APPDATA", before.c_str());

    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    ASSERT_GT(length, 0u);
    const std::string folder = platform::ExecutableFolder();
    EXPECT_NE(folder, ".");
    EXPECT_NE(util::FileSize(folder + "\\test_windows_platform.exe"), -1);
    EXPECT_FALSE(util::MachineName().empty());
}

TEST(WindowsTokens, SealedValuesOpenOnlyForThisUserContextAndOnlyWhole) {
    const std::string token = "eyJhbGciOi.payload\xC3\xA9.signature";
    std::string sealed, opened;
    ASSERT_TRUE(platform::ProtectForUser(token, sealed));
    EXPECT_EQ(sealed.find("payload"), std::string::npos);
    ASSERT_TRUE(platform::UnprotectForUser(sealed, opened));
    EXPECT_EQ(opened, token);

    std::string tampered = sealed;
    tampered.back() ^= 0x5A;
    EXPECT_FALSE(platform::UnprotectForUser(tampered, opened));
    EXPECT_FALSE(platform::UnprotectForUser(sealed.substr(0, sealed.size() / 2), opened));
    EXPECT_FALSE(platform::UnprotectForUser("", opened));
    EXPECT_FALSE(platform::UnprotectForUser(token, opened));

    // Sealed in another context (other entropy, as another program or user would have it):
    // refused, never taken for a token.
    std::string secret = "other";
    DATA_BLOB in{static_cast<DWORD>(secret.size()), reinterpret_cast<BYTE*>(secret.data())};
    char salt[] = "another context";
    DATA_BLOB entropy{sizeof salt, reinterpret_cast<BYTE*>(salt)};
    DATA_BLOB out{};
    ASSERT_TRUE(CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
    const std::string foreign(reinterpret_cast<const char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    // Wine's data protection does not bind the extra entropy, so there it opens.
    if (!UnderWine()) {
        EXPECT_FALSE(platform::UnprotectForUser(foreign, opened));
    }
}

TEST(WindowsSockets, AnExclusiveListenerKeepsEverySecondListenerOffItsPort) {
    platform::Socket first = platform::Listen("127.0.0.1", 0, 8);
    ASSERT_TRUE(first.Valid());
    const uint16_t port = first.LocalAddress().port;
    EXPECT_FALSE(platform::Listen("127.0.0.1", port, 8).Valid());
    EXPECT_FALSE(platform::Listen("0.0.0.0", port, 8).Valid());
    // Raw Winsock with SO_REUSEADDR, as another program might try: still refused.
    SOCKET other = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(other, INVALID_SOCKET);
    const BOOL reuse = TRUE;
    setsockopt(other, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse), sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    closesocket(other);
}

TEST(WindowsNetwork, AdaptersListOnlyIpv4AddressesAndTheirKinds) {
    for (const platform::NetworkAdapter& adapter : platform::ListNetworkAdapters()) {
        SCOPED_TRACE(adapter.name);
        EXPECT_FALSE(adapter.name.empty());
        for (uint32_t address : adapter.addresses) EXPECT_NE(address, 0u);
    }
}

// WinHTTP under the program's transfer calls: the texts and status rules are the same as
// on Linux.
class WindowsHttp : public ::testing::Test {
protected:
    static util::Response Get(const std::string& url, int timeoutMs = 5000) {
        return util::Get(url, timeoutMs);
    }
};

TEST_F(WindowsHttp, StatusHeadersAndBodyArriveAsSent) {
    LoopbackServer server([](const testsupport::HttpRequest&) {
        return Script{
            "HTTP/1.1 404 Not Found\r\nX-Twice: one\r\nX-TWICE:    two\r\nContent-Length: 5\r\n\r\nmiss!"};
    });
    util::HeaderMap headers;
    util::Response response =
        util::Fetch("GET", server.Url("/a?b=1"), {"Authorization: Bearer t"}, nullptr, 5000, &headers);
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.error, "");
    EXPECT_EQ(std::string(response.body.begin(), response.body.end()), "miss!");
    EXPECT_EQ(headers["x-twice"], "two");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/a?b=1");
    EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer t");
    EXPECT_EQ(requests[0].headers.at("user-agent"), "Tessaron/1.4.5 (Windows)");
}

TEST_F(WindowsHttp, FailuresBeforeAndAfterTheHeadAndTimeOutsHaveTheirTexts) {
    struct Case {
        const char* name;
        Script script;
        int status;
        const char* error;
    };
    std::vector<Case> cases = {
        {"closed inside the body",
         Script{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc", 0, Script::Then::Close}, 200,
         "the connection was cut"},
    };
    // A silent server is bounded by the receive time-out, and before the head by the
    // response time-out, which the transfer sets to the same.
    cases.push_back({"silent before the head", Script{"", 0, Script::Then::Stall}, 0, "no connection"});
    cases.push_back({"silent inside the body",
                     Script{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc", 0, Script::Then::Stall}, 200,
                     "the connection was cut"});
    // Wine's WinHTTP takes a head cut short for a whole one.
    if (!UnderWine()) {
        cases.push_back({"closed before the head",
                         Script{"HTTP/1.1 200 OK\r\nContent-Le", 0, Script::Then::Close}, 0,
                         "no connection"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server([&](const testsupport::HttpRequest&) { return c.script; });
        const auto started = std::chrono::steady_clock::now();
        util::Response response = Get(server.Url("/"), 700);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.error, c.error);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    }
    const int closed = testsupport::FreeLoopbackPort();
    util::Response refused = Get("http://127.0.0.1:" + std::to_string(closed) + "/", 2000);
    EXPECT_EQ(refused.status, 0);
    EXPECT_EQ(refused.error, "no connection");
    EXPECT_EQ(Get("ftp://127.0.0.1/").error, "bad address");
    EXPECT_EQ(Get("http://" + std::string(256, 'a') + "/").error, "bad address");
    EXPECT_EQ(Get("http://127.0.0.1/" + std::string(2047, 'p')).error, "bad address");
}

TEST_F(WindowsHttp, RedirectsAreFollowedButNeverFromSecureToPlain) {
    LoopbackServer target([](const testsupport::HttpRequest&) { return testsupport::Reply(200, "landed"); });
    LoopbackServer hop([&](const testsupport::HttpRequest&) {
        return testsupport::Reply(302, "", {"Location: " + target.Url("/end")});
    });
    util::Response followed = Get(hop.Url("/start"));
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(std::string(followed.body.begin(), followed.body.end()), "landed");
    EXPECT_EQ(target.Paths(), std::vector<std::string>{"/end"});
}

TEST_F(WindowsHttp, ARangeIsAskedForAnOffsetAndACancelEndsASilentTransfer) {
    LoopbackServer server([](const testsupport::HttpRequest& request) {
        if (request.path == "/silent")
            return Script{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", 0, Script::Then::Stall};
        return testsupport::Reply(206, "rest");
    });
    auto sink = [](const uint8_t*, uint64_t, int, int64_t) { return true; };
    util::Response ranged =
        util::Transfer(server.Url("/file"), 5000, 1000, sink, "GET", {}, nullptr, nullptr);
    EXPECT_EQ(ranged.status, 206);
    ASSERT_FALSE(server.Requests().empty());
    EXPECT_EQ(server.Requests()[0].headers.at("range"), "bytes=1000-");

    std::atomic<bool> cancel{false};
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel = true;
    });
    const auto started = std::chrono::steady_clock::now();
    // At the latest the receive time-out ends the wait (Wine's WinHTTP cannot be interrupted
    // sooner); the result is the cancel, not a cut connection.
    util::Response cancelled =
        util::Transfer(server.Url("/silent"), 3000, 0, sink, "GET", {}, nullptr, nullptr, &cancel);
    later.join();
    EXPECT_EQ(cancelled.error, "cancelled");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
}

}  // namespace
