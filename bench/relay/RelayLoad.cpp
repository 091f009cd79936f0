// The relay under a steady load on loopback: ROOMS rooms, each with one PC and two phones, every
// phone sending its buttons 30 times a second for SECONDS seconds. It starts tessaron-relay (next
// to itself unless --relay names one) and reports the messages per second that reached the PCs,
// the latency phone -> PC (median, 99th percentile, worst), and the relay's CPU and memory.
//   bench_relay [--rooms N] [--seconds S] [--relay PATH]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Boost 1.74 uses std::exchange without including <utility> itself.
#include <utility>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

const Clock::time_point kStart = Clock::now();
int64_t Micros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - kStart).count();
}

std::atomic<bool> measuring{false};
std::atomic<bool> sending{false};
std::atomic<int64_t> sent{0}, received{0}, skipped{0}, opens{0}, failures{0};
std::mutex latencyLock;
std::vector<uint32_t> latencies;

// One WebSocket client; phones send on a timer, PCs collect what arrives.
class Client : public std::enable_shared_from_this<Client> {
public:
    Client(asio::io_context& io, bool host)
        : ws_(asio::make_strand(io)), timer_(ws_.get_executor()), host_(host) {}

    void Open(uint16_t port, const std::string& target) {
        beast::get_lowest_layer(ws_).async_connect(
            tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
            [self = shared_from_this(), target](beast::error_code error) {
                if (error) return Fail();
                beast::get_lowest_layer(self->ws_).socket().set_option(tcp::no_delay(true));
                self->ws_.async_handshake("127.0.0.1", target, [self](beast::error_code error) {
                    if (error) return Fail();
                    self->Read();
                });
            });
    }

    void StartSending(std::mt19937& random) {
        const auto phase = std::chrono::microseconds(random() % 33333);
        asio::post(ws_.get_executor(), [self = shared_from_this(), phase] {
            self->next_ = Clock::now() + phase;
            self->Tick();
        });
    }

    void Stop() {
        asio::post(ws_.get_executor(), [self = shared_from_this()] {
            self->timer_.cancel();
            beast::error_code ignored;
            beast::get_lowest_layer(self->ws_).socket().close(ignored);
        });
    }

private:
    static void Fail() { ++failures; }

    void Read() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code error, size_t) {
            if (error) return;
            self->Received();
            self->buffer_.consume(self->buffer_.size());
            self->Read();
        });
    }

    void Received() {
        if (!host_) return;
        const std::string text = beast::buffers_to_string(buffer_.data());
        if (text.rfind("{\"o\":", 0) == 0) {
            ++opens;
            return;
        }
        const size_t at = text.find("\"d\":\"");
        if (at == std::string::npos) return;
        const int64_t sentAt = std::strtoll(text.c_str() + at + 5, nullptr, 10);
        if (!measuring) return;
        ++received;
        const int64_t latency = Micros() - sentAt;
        std::lock_guard lock(latencyLock);
        latencies.push_back(static_cast<uint32_t>(std::clamp<int64_t>(latency, 0, UINT32_MAX)));
    }

    void Tick() {
        if (!sending) return;
        if (writing_) {
            ++skipped;
        } else {
            writing_ = true;
            text_ = std::to_string(Micros());
            if (measuring) ++sent;
            ws_.async_write(asio::buffer(text_), [self = shared_from_this()](beast::error_code, size_t) {
                self->writing_ = false;
            });
        }
        next_ += std::chrono::microseconds(33333);
        timer_.expires_at(next_);
        timer_.async_wait([self = shared_from_this()](beast::error_code error) {
            if (!error) self->Tick();
        });
    }

    websocket::stream<beast::tcp_stream> ws_;
    asio::steady_timer timer_;
    bool host_;
    beast::flat_buffer buffer_;
    std::string text_;
    bool writing_ = false;
    Clock::time_point next_;
};

struct ProcessUse {
    double cpuSeconds = 0;
    long rssKb = 0, peakKb = 0;
};

ProcessUse Use(pid_t pid) {
    ProcessUse use;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(all.substr(all.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    use.cpuSeconds = double(utime + stime) / sysconf(_SC_CLK_TCK);
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) use.rssKb = std::stol(line.substr(6));
        if (line.rfind("VmHWM:", 0) == 0) use.peakKb = std::stol(line.substr(6));
    }
    return use;
}

bool WaitFor(const std::function<bool()>& done, int seconds) {
    const auto limit = Clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (Clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string NextToProgram(const std::string& name) {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return name;
    const std::string self(path, static_cast<size_t>(length));
    return self.substr(0, self.rfind('/') + 1) + name;
}

}  // namespace

int main(int argc, char** argv) {
    int rooms = 1000, seconds = 60;
    std::string relayProgram = NextToProgram("tessaron-relay");
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--rooms") rooms = std::atoi(argv[i + 1]);
        if (name == "--seconds") seconds = std::atoi(argv[i + 1]);
        if (name == "--relay") relayProgram = argv[i + 1];
    }
    // Three connections a room on each side of loopback: more than the usual 1024 descriptors.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < static_cast<rlim_t>(rooms) * 3 + 100) {
        std::fprintf(stderr, "bench_relay: %d rooms need %d descriptors; the limit is %lu\n", rooms,
                     rooms * 3 + 100, static_cast<unsigned long>(files.rlim_cur));
        return 1;
    }

    // The relay on a port it picks is awkward to learn from outside; take a free one first.
    uint16_t port = 0;
    {
        asio::io_context probe;
        tcp::acceptor acceptor(probe, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        port = acceptor.local_endpoint().port();
    }
    std::vector<std::string> args = {relayProgram, "--port", std::to_string(port), "--max-rooms",
                                     std::to_string(rooms + 10)};
    std::vector<char*> argvRelay;
    for (std::string& arg : args) argvRelay.push_back(arg.data());
    argvRelay.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t relayPid = -1;
    if (posix_spawn(&relayPid, relayProgram.c_str(), &actions, nullptr, argvRelay.data(), environ) != 0) {
        std::fprintf(stderr, "bench_relay: cannot start %s\n", relayProgram.c_str());
        return 1;
    }
    posix_spawn_file_actions_destroy(&actions);
    const bool listening = WaitFor(
        [&] {
            asio::io_context probe;
            tcp::socket socket(probe);
            beast::error_code error;
            socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), error);
            return !error;
        },
        10);
    if (!listening) {
        std::fprintf(stderr, "bench_relay: the relay does not listen\n");
        kill(relayPid, SIGTERM);
        return 1;
    }
    const ProcessUse atStart = Use(relayPid);

    asio::io_context io;
    auto work = asio::make_work_guard(io);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) threads.emplace_back([&io] { io.run(); });

    std::vector<std::shared_ptr<Client>> hosts, phones;
    for (int r = 0; r < rooms; ++r) {
        char room[65];
        std::snprintf(room, sizeof room, "%064x", r * 2654435761u + 1);
        hosts.push_back(std::make_shared<Client>(io, true));
        hosts.back()->Open(port, std::string("/relay/host?room=") + room);
        for (int p = 0; p < 2; ++p) {
            phones.push_back(std::make_shared<Client>(io, false));
            phones.back()->Open(port, std::string("/relay/phone?room=") + room);
        }
        // A few at a time, so the listen queue never overflows.
        if (r % 50 == 49) WaitFor([&] { return opens + failures >= (r + 1) * 2; }, 30);
    }
    const bool allOpen = WaitFor([&] { return opens + failures >= rooms * 2; }, 60);
    const ProcessUse connected = Use(relayPid);
    std::mt19937 random(15);
    sending = true;
    for (auto& phone : phones) phone->StartSending(random);
    std::this_thread::sleep_for(std::chrono::seconds(2));  // everyone in step before counting

    const ProcessUse before = Use(relayPid);
    const auto begin = Clock::now();
    measuring = true;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    measuring = false;
    const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
    const ProcessUse after = Use(relayPid);
    sending = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    for (auto& client : hosts) client->Stop();
    for (auto& client : phones) client->Stop();
    work.reset();
    io.stop();
    for (auto& thread : threads) thread.join();
    kill(relayPid, SIGTERM);
    waitpid(relayPid, nullptr, 0);

    std::sort(latencies.begin(), latencies.end());
    auto percentile = [&](double p) {
        return latencies.empty()
                   ? 0.0
                   : latencies[std::min(latencies.size() - 1, size_t(p * latencies.size()))] / 1000.0;
    };
    const double target = rooms * 2 * 30.0;
    std::printf("------------------------------------------------------------\n");
    std::printf("rooms %d (one PC, two phones each), %.0f s, %d connections open of %d%s\n", rooms, elapsed,
                int(opens.load() + rooms), rooms * 3, allOpen && failures == 0 ? "" : " (some failed)");
    std::printf(
        "messages phone -> PC: %.0f/s sent, %.0f/s delivered (target %.0f/s), %lld late sends skipped\n",
        sent / elapsed, received / elapsed, target, static_cast<long long>(skipped.load()));
    std::printf("latency phone -> PC: median %.3f ms, p99 %.3f ms, worst %.3f ms\n", percentile(0.5),
                percentile(0.99), latencies.empty() ? 0.0 : latencies.back() / 1000.0);
    std::printf("relay CPU: %.1f %% of one core while measuring\n",
                100.0 * (after.cpuSeconds - before.cpuSeconds) / elapsed);
    std::printf(
        "relay memory: %ld KiB idle, %ld KiB with every connection open, %ld KiB at the end, peak %ld KiB\n",
        atStart.rssKb, connected.rssKb, after.rssKb, after.peakKb);
    return allOpen && failures == 0 ? 0 : 1;
}
