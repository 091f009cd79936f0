// The relay as the program that is deployed: its command line, and two processes behind nginx
// with the shipped configuration (ports and certificate paths swapped for the test's own).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/relay/RelayFixture.h"
#include "tests/server/relay/WssClient.h"
#include "util/Http.h"

extern char** environ;

namespace {

using relaytest::WssClient;

// A child process with its standard error in a file; ended by SIGTERM when it goes.
class Child {
public:
    Child(std::vector<std::string> args, const std::string& errorFile) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() { Stop(); }
    // SIGTERM, then its exit status (-1 when it did not exit by itself).
    int Stop() {
        if (pid_ <= 0) return -1;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool Running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
};

bool Accepts(int port) {
    testsupport::WebSocketClient probe;
    return probe.Connect(static_cast<uint16_t>(port));
}

// The command's standard output and exit status.
std::pair<std::string, int> RunProgram(const std::string& arguments) {
    FILE* pipe = popen((std::string(RELAY_PROGRAM) + " " + arguments + " 2>&1").c_str(), "r");
    std::string output;
    char chunk[512];
    size_t got = 0;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
    const int status = pclose(pipe);
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << "the shipped configuration no longer holds: " << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(RelayProgram, CommandLine) {
    const auto [usage, status] = RunProgram("--help");
    EXPECT_EQ(status, 0);
    for (const char* option : {"--address", "--port", "--certificate", "--key", "--pad-page", "--max-rooms",
                               "--rooms-per-address", "--connections-per-address", "--real-ip-header"}) {
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    }
    for (const char* bad : {"--colour blue", "--port 70000", "--port", "--max-rooms 0", "--port=abc",
                            "--rooms-per-address 0", "--connections-per-address x"}) {
        EXPECT_EQ(RunProgram(bad).second, 2) << bad;
    }
    EXPECT_EQ(RunProgram("--port 0 --pad-page /nonexistent/pad.html").second, 1);
}

// A temporary folder removed after everything declared later in the test has ended.
struct TempDir {
    std::string path = testsupport::MakeTempDir();
    ~TempDir() { testsupport::RemoveTree(path); }
};

// Two relay processes behind nginx with the shipped configuration, in a folder of their own.
class RelaysBehindNginx {
public:
    // Empty on success, else what failed.
    std::string Start(const std::vector<std::string>& relayOptions = {}) {
        if (!relaytest::MakeCertificate(dir)) return "no certificate";
        const int ports[2] = {testsupport::FreeLoopbackPort(), testsupport::FreeLoopbackPort()};
        for (int i = 0; i < 2; ++i) {
            std::vector<std::string> args{RELAY_PROGRAM, "--port", std::to_string(ports[i]),
                                          "--real-ip-header", "X-Real-IP"};
            args.insert(args.end(), relayOptions.begin(), relayOptions.end());
            relays.push_back(std::make_unique<Child>(args, Log(i)));
            testsupport::WaitUntil([&] { return Accepts(ports[i]) || !relays[i]->Running(); });
            if (!relays[i]->Running())
                return "relay " + std::to_string(i) + ": " + testsupport::ReadBytes(Log(i));
        }
        std::string site = testsupport::ReadBytes(RELAY_NGINX_CONF);
        front = testsupport::FreeLoopbackPort();
        site = Replace(site, "listen 443 ssl;", "listen 127.0.0.1:" + std::to_string(front) + " ssl;");
        site = Replace(site, "server 127.0.0.1:8791;", "server 127.0.0.1:" + std::to_string(ports[0]) + ";");
        site = Replace(site, "server 127.0.0.1:8792;", "server 127.0.0.1:" + std::to_string(ports[1]) + ";");
        site = Replace(site, "/etc/letsencrypt/live/relay.tessaron.games/fullchain.pem", dir + "/cert.pem");
        site = Replace(site, "/etc/letsencrypt/live/relay.tessaron.games/privkey.pem", dir + "/key.pem");
        testsupport::WriteBytes(dir + "/relay.conf", site);
        std::string main = "master_process off;\nworker_processes 1;\npid " + dir +
                           "/nginx.pid;\nerror_log " + dir +
                           "/error.log;\nevents { worker_connections 512; }\nhttp {\n";
        for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
            main += std::string("  ") + temp + "_temp_path " + dir + "/" + temp + ";\n";
        }
        main += "  include " + dir + "/relay.conf;\n}\n";
        testsupport::WriteBytes(dir + "/nginx.conf", main);
        nginx = std::make_unique<Child>(
            std::vector<std::string>{"nginx", "-p", dir, "-c", dir + "/nginx.conf", "-g", "daemon off;"},
            dir + "/nginx.stderr");
        testsupport::WaitUntil([&] { return Accepts(front) || !nginx->Running(); });
        if (!nginx->Running()) return "nginx: " + testsupport::ReadBytes(dir + "/error.log");
        return "";
    }
    std::string Log(int relay) const { return dir + "/relay" + std::to_string(relay) + ".log"; }

    const TempDir temp;
    const std::string& dir = temp.path;
    std::vector<std::unique_ptr<Child>> relays;
    std::unique_ptr<Child> nginx;
    int front = 0;
};

TEST(RelayProgram, TwoProcessesBehindNginxShareTheRoomsByName) {
    RelaysBehindNginx site;
    const std::string why = site.Start();
    ASSERT_EQ(why, "");
    const std::string& dir = site.dir;
    const int front = site.front;

    // Every room's PC and phone meet, whichever process holds the room.
    const int rooms = 16;
    std::vector<std::unique_ptr<WssClient>> clients;
    for (int i = 0; i < rooms; ++i) {
        char name[65];
        std::snprintf(name, sizeof name, "%064x", i * 2654435761u);
        auto host = std::make_unique<WssClient>(dir + "/cert.pem");
        auto phone = std::make_unique<WssClient>(dir + "/cert.pem");
        ASSERT_TRUE(host->Open(front, relaytest::HostTarget(name)));
        ASSERT_TRUE(phone->Open(front, relaytest::PhoneTarget(name)));
        EXPECT_EQ(host->Read().substr(0, 5), "{\"o\":") << name;
        phone->Send("secret-" + std::to_string(i));
        EXPECT_NE(host->Read().find("\"d\":\"secret-" + std::to_string(i) + "\""), std::string::npos);
        clients.push_back(std::move(host));
        clients.push_back(std::move(phone));
    }
    const std::string logs[2] = {testsupport::ReadBytes(site.Log(0)), testsupport::ReadBytes(site.Log(1))};
    EXPECT_GT(Count(logs[0], "opened"), 0u);
    EXPECT_GT(Count(logs[1], "opened"), 0u);
    EXPECT_EQ(Count(logs[0], "opened") + Count(logs[1], "opened"), static_cast<size_t>(rooms));
    EXPECT_EQ(Count(logs[0] + logs[1], "secret"), 0u) << "the log never holds what is relayed";
}

// Each process counts only the connections it holds, so two behind nginx would let one address
// hold and open twice as many; nginx's limits per address hold over both. Every phone here has
// a room of its own, spread over both processes, each far under its own limits.
TEST(RelayProgram, LimitsPerAddressHoldAcrossTwoProcessesBehindNginx) {
    RelaysBehindNginx site;
    const std::string why = site.Start({"--rooms-per-address", "1000"});
    ASSERT_EQ(why, "");
    std::vector<std::unique_ptr<WssClient>> phones;
    int refused = 0;
    for (int i = 0; i < 100; ++i) {
        char name[65];
        std::snprintf(name, sizeof name, "%064x", (i + 7) * 2654435761u);
        auto phone = std::make_unique<WssClient>(site.dir + "/cert.pem");
        if (phone->Open(site.front, relaytest::PhoneTarget(name))) {
            phones.push_back(std::move(phone));
        } else {
            ++refused;
        }
    }
    // 40 at once and one a second after (a slow machine may take a few seconds), never more than
    // the 64 an address may hold.
    EXPECT_GE(phones.size(), 41u);
    EXPECT_LE(phones.size(), 46u);
    EXPECT_EQ(phones.size() + refused, 100u);
    // The refusals were nginx's, answered before any process saw the connection.
    const std::string logs = testsupport::ReadBytes(site.dir + "/error.log");
    EXPECT_NE(logs.find("limiting requests"), std::string::npos) << logs;
}

// The value of the sample line that begins with series (name and labels), or -1.
double Sample(const std::string& text, const std::string& series) {
    size_t at = text.find("\n" + series + " ");
    return at == std::string::npos ? -1 : std::stod(text.substr(at + series.size() + 2));
}

TEST(RelayProgram, CountsItsRoomsAndOnSigtermTellsEveryoneToReconnect) {
    const TempDir temp;
    const int port = testsupport::FreeLoopbackPort(), metricsPort = testsupport::FreeLoopbackPort();
    Child relay(
        {RELAY_PROGRAM, "--port", std::to_string(port), "--metrics-port", std::to_string(metricsPort)},
        temp.path + "/relay.log");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Accepts(port) || !relay.Running(); }));
    const std::string room = relaytest::Room('a');
    testsupport::WebSocketClient host, phone;
    ASSERT_TRUE(host.Open(static_cast<uint16_t>(port), relaytest::HostTarget(room)));
    ASSERT_TRUE(phone.Open(static_cast<uint16_t>(port), relaytest::PhoneTarget(room)));
    EXPECT_EQ(host.NextText().substr(0, 5), "{\"o\":");
    for (int i = 0; i < 3; ++i) phone.SendText("press " + std::to_string(i));
    for (int i = 0; i < 3; ++i) EXPECT_NE(host.NextText().find("press"), std::string::npos);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(util::Get(base + "/healthz", 5000).status, 200);
    EXPECT_EQ(util::Get(base + "/readyz", 5000).status, 200);

    // The rooms' figures reach the metrics within a second.
    const std::string metricsUrl = "http://127.0.0.1:" + std::to_string(metricsPort) + "/metrics";
    std::string text;
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        util::Response scraped = util::Get(metricsUrl, 5000);
        text.assign(scraped.body.begin(), scraped.body.end());
        return Sample(text, "tessaron_relay_messages_total") == 3;
    })) << text;
    const struct {
        const char* series;
        double value;
    } expected[] = {
        {"tessaron_relay_rooms", 1},
        {"tessaron_relay_phones", 1},
        {"tessaron_relay_drops_total", 0},
        {R"(tessaron_http_requests_total{route="host",status="101"})", 1},
        {R"(tessaron_http_requests_total{route="phone",status="101"})", 1},
    };
    for (const auto& e : expected) EXPECT_EQ(Sample(text, e.series), e.value) << e.series << "\n" << text;
    EXPECT_EQ(util::Get(base + "/metrics", 5000).status, 404) << "the public port never shows them";

    // SIGTERM: the relay takes no new connection and tells both to reconnect at once ("going
    // away", 1001). The PC answers the close, the phone never does: the relay ends all the same,
    // without waiting out its 10 s for it.
    const auto start = std::chrono::steady_clock::now();
    std::thread stopping([&] { EXPECT_EQ(relay.Stop(), 0); });
    EXPECT_EQ(relaytest::CloseCodeOf(host), 1001);
    EXPECT_EQ(relaytest::CloseCodeOf(phone), 1001);
    EXPECT_FALSE(Accepts(port));
    host.SendFrame(util::wsop::Close, util::WebSocketClosePayload(1001));
    EXPECT_TRUE(host.ClosedByServer(5000));
    EXPECT_TRUE(phone.ClosedByServer(5000));
    stopping.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_NE(testsupport::ReadBytes(temp.path + "/relay.log").find("stopping"), std::string::npos);
}

}  // namespace
