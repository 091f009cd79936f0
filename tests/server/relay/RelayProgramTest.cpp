// The relay as the program that is deployed: its command line, and two processes behind nginx
// with the shipped configuration (ports and certificate paths swapped for the test's own).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/server/relay/RelayFixture.h"
#include "tests/server/relay/WssClient.h"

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
    ~Child() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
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

TEST(RelayProgram, TwoProcessesBehindNginxShareTheRoomsByName) {
    const TempDir temp;
    const std::string& dir = temp.path;
    ASSERT_TRUE(relaytest::MakeCertificate(dir));
    const int ports[2] = {testsupport::FreeLoopbackPort(), testsupport::FreeLoopbackPort()};
    std::vector<std::unique_ptr<Child>> relays;
    for (int i = 0; i < 2; ++i) {
        relays.push_back(std::make_unique<Child>(
            std::vector<std::string>{RELAY_PROGRAM, "--port", std::to_string(ports[i]), "--real-ip-header",
                                     "X-Real-IP"},
            dir + "/relay" + std::to_string(i) + ".log"));
        ASSERT_TRUE(testsupport::WaitUntil([&] { return Accepts(ports[i]) || !relays[i]->Running(); }));
        ASSERT_TRUE(relays[i]->Running());
    }

    std::string site = testsupport::ReadBytes(RELAY_NGINX_CONF);
    const int front = testsupport::FreeLoopbackPort();
    site = Replace(site, "listen 443 ssl;", "listen 127.0.0.1:" + std::to_string(front) + " ssl;");
    site = Replace(site, "server 127.0.0.1:8791;", "server 127.0.0.1:" + std::to_string(ports[0]) + ";");
    site = Replace(site, "server 127.0.0.1:8792;", "server 127.0.0.1:" + std::to_string(ports[1]) + ";");
    site = Replace(site, "/etc/letsencrypt/live/relay.tessaron.games/fullchain.pem", dir + "/cert.pem");
    site = Replace(site, "/etc/letsencrypt/live/relay.tessaron.games/privkey.pem", dir + "/key.pem");
    testsupport::WriteBytes(dir + "/relay.conf", site);
    std::string main = "master_process off;\nworker_processes 1;\npid " + dir + "/nginx.pid;\nerror_log " +
                       dir + "/error.log;\nevents { worker_connections 256; }\nhttp {\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        main += std::string("  ") + temp + "_temp_path " + dir + "/" + temp + ";\n";
    }
    main += "  include " + dir + "/relay.conf;\n}\n";
    testsupport::WriteBytes(dir + "/nginx.conf", main);
    Child nginx({"nginx", "-p", dir, "-c", dir + "/nginx.conf", "-g", "daemon off;"}, dir + "/nginx.stderr");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Accepts(front) || !nginx.Running(); }));
    ASSERT_TRUE(nginx.Running()) << testsupport::ReadBytes(dir + "/error.log");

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
    const std::string logs[2] = {testsupport::ReadBytes(dir + "/relay0.log"),
                                 testsupport::ReadBytes(dir + "/relay1.log")};
    EXPECT_GT(Count(logs[0], "opened"), 0u);
    EXPECT_GT(Count(logs[1], "opened"), 0u);
    EXPECT_EQ(Count(logs[0], "opened") + Count(logs[1], "opened"), static_cast<size_t>(rooms));
    EXPECT_EQ(Count(logs[0] + logs[1], "secret"), 0u) << "the log never holds what is relayed";
}

}  // namespace
