// The API server under two attacks, as figures rather than a benchmark loop:
// - the anonymous GET games latency (median, 99th percentile) while one address holds 1,000
//   idle connections (reopened as the server closes them) and four account deletions wait on a
//   sign-in server that accepts connections but never answers (as a stopped process does);
// - the process's peak memory under 100 concurrent 8 MiB card uploads without a token.
// Runs the built tessaron-api, or the program named as the first argument (to compare builds).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/common/Jwt.h"
#include "tests/server/api/ApiProcess.h"
#include "tests/server/api/ApiTestKit.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestEnv.h"
#include "util/Http.h"

namespace {

constexpr int kIdleConnections = 1000, kStuckDeletions = 4, kSamples = 20, kUploads = 100;

// VmHWM in /proc/<pid>/status is in kB. "VmHWM:   204800 kB" gives 200. The result is -1 when the
// field is missing.
long PeakMiB(pid_t pid) {
    std::string status = testsupport::ReadBytes("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmHWM:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6) / 1024;
}

// Binding to a second loopback address before connecting makes every idle connection come from
// that one source address. The socket is non-blocking, so connect returns while the handshake is
// still in progress. Errors are ignored and the descriptor is returned either way.
int ConnectFrom(const char* from, int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    (void)!bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)!connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return fd;
}

// Nearest-rank percentile on a sorted copy. With 20 samples, p = 0.5 gives rank 10 (values[9]),
// and p = 0.99 gives rank 20, the maximum.
double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    size_t rank = static_cast<size_t>(p * static_cast<double>(values.size()) + 0.999999);
    return values[std::min(values.size(), std::max<size_t>(rank, 1)) - 1];
}

}  // namespace

int main(int argc, char** argv) {
    const std::string binary = argc > 1 ? argv[1] : TESSARON_API_PROGRAM;
    rlimit limit{};
    // Raises the open-file soft limit to the hard limit, room for the 1,000 idle sockets and the
    // rest.
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);

    auto key = server::SigningKey::Generate();
    testsupport::LoopbackServer signin(
        [&](const testsupport::HttpRequest&) { return testsupport::Reply(200, key->Jwks()); });
    // Lists two games; the uploads later target "maze" from this list.
    testsupport::LoopbackServer catalog([](const testsupport::HttpRequest&) {
        return testsupport::Reply(200, apitest::CatalogJson({"rocket", "maze"}));
    });
    // A sign-in server that takes connections into its backlog and never answers.
    int frozen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname below reads the chosen port back.
    bind(frozen, reinterpret_cast<sockaddr*>(&any), sizeof any);
    // The socket never accepts, so connections complete in its backlog and then wait for an answer
    // that never comes.
    listen(frozen, 64);
    socklen_t length = sizeof any;
    getsockname(frozen, reinterpret_cast<sockaddr*>(&any), &length);
    const std::string frozenUrl = "http://127.0.0.1:" + std::to_string(ntohs(any.sin_port)) + "/";

    const std::string dir = testsupport::MakeTempDir();
    testsupport::WriteBytes(dir + "/secret", "a-secret-long-enough-for-the-admin-route\n");
    // Each run passes its own database file name, so the two processes share no data.
    auto options = [&](const std::string& database) {
        return std::vector<std::string>{"--database",
                                        dir + "/" + database,
                                        "--issuer",
                                        apitest::kIssuer,
                                        "--audience",
                                        apitest::kAudience,
                                        "--jwks",
                                        signin.Url("/.well-known/jwks.json"),
                                        "--catalog",
                                        catalog.Url("/catalog.json"),
                                        "--signin",
                                        frozenUrl,
                                        "--admin-secret-file",
                                        dir + "/secret"};
    };

    std::printf("program: %s\n", binary.c_str());
    {
        // Held through a pointer so the process can be torn down with reset right after it is
        // killed.
        auto program = std::make_unique<apitest::ApiProcess>(options("latency.sqlite"), binary);
        apitest::ApiProcess& api = *program;
        if (!api.Running()) {
            std::fprintf(stderr, "the API did not start\n");
            return 1;
        }
        const std::string base = api.Base();
        // A warm-up request before anything is measured.
        util::Get(base + "games", 5000);
        std::atomic<bool> done{false};
        std::vector<std::thread> deletions;
        for (int i = 0; i < kStuckDeletions; ++i) {
            // Each thread repeats its deletion until done, with a 60 s timeout per request, so
            // four requests are always waiting on the frozen sign-in server.
            deletions.emplace_back([&, i] {
                const std::string token = apitest::AccessToken(*key, "auth0|stuck" + std::to_string(i));
                while (!done)
                    util::Fetch("DELETE", base + "account", {"Authorization: Bearer " + token}, nullptr,
                                60000, nullptr);
            });
        }
        // One address holding its idle connections, reopening those the server closes.
        std::vector<int> idle;
        for (int i = 0; i < kIdleConnections; ++i) idle.push_back(ConnectFrom("127.0.0.2", api.Port()));
        // A socket that polls readable has been closed by the server (or written to). It is closed
        // and replaced, so the count of held connections stays at 1,000.
        std::thread keeper([&] {
            while (!done) {
                for (int& fd : idle) {
                    pollfd check{fd, POLLIN, 0};
                    if (poll(&check, 1, 0) == 1) {
                        close(fd);
                        fd = ConnectFrom("127.0.0.2", api.Port());
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
        // One second for the connections and deletions to reach the server before sampling.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::vector<double> ms;
        int failed = 0;
        // The samples run one after another, so each latency belongs to a single request.
        for (int i = 0; i < kSamples; ++i) {
            const auto start = std::chrono::steady_clock::now();
            util::Response answer = util::Get(base + "games", 60000);
            ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            if (answer.status != 200) ++failed;
        }
        // Stops the keeper and ends each deletion loop after its current request.
        done = true;
        keeper.join();
        for (int fd : idle) close(fd);
        std::printf(
            "GET games under %d idle connections from one address and %d stuck deletions: median %.1f ms, "
            "99th %.1f ms, max %.1f ms, %d of %d not 200\n",
            kIdleConnections, kStuckDeletions, Percentile(ms, 0.5), Percentile(ms, 0.99),
            *std::max_element(ms.begin(), ms.end()), failed, kSamples);
        std::fflush(stdout);
        // The deletions end with the program, killed rather than left to finish them.
        kill(api.Pid(), SIGKILL);
        program.reset();
        for (auto& deletion : deletions) deletion.join();
    }
    {
        // A fresh process, so the peak memory is not carried over from the latency run.
        apitest::ApiProcess api(options("memory.sqlite"), binary);
        const std::string base = api.Base();
        util::Get(base + "games", 5000);
        // VmHWM is a high-water mark, so the figure before the uploads sets the baseline.
        const long before = PeakMiB(api.Pid());
        // 8 MiB of constant bytes with no Authorization header and a made-up SHA header.
        const std::string card(8 << 20, 'c');
        std::vector<std::thread> uploads;
        std::mutex statusLock;
        std::map<int, int> statuses;
        for (int i = 0; i < kUploads; ++i) {
            uploads.emplace_back([&] {
                util::Response answer =
                    util::Fetch("PUT", base + "cards/maze",
                                {"Content-Type: application/gzip", "X-Card-Sha: " + std::string(64, 'a'),
                                 "X-Card-Updated: 2024-03-05T07:08:09.010Z"},
                                &card, 120000, nullptr);
                // Statuses are tallied across threads; status 0 is printed as "no answer".
                std::lock_guard lock(statusLock);
                ++statuses[answer.status];
            });
        }
        for (auto& upload : uploads) upload.join();
        std::string answers;
        for (const auto& [status, count] : statuses)
            answers += " " + std::to_string(count) + " x " + (status ? std::to_string(status) : "no answer");
        std::printf(
            "peak memory under %d unauthenticated 8 MiB uploads: %ld MiB (%ld MiB before them), answers:%s\n",
            kUploads, PeakMiB(api.Pid()), before, answers.c_str());
    }
    close(frozen);
    testsupport::RemoveTree(dir);
    return 0;
}
