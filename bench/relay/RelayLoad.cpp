// The relay under a steady load on loopback: ROOMS rooms, each with one PC and two phones, every
// phone sending its buttons 30 times a second for SECONDS seconds. It starts tessaron-relay (next
// to itself unless --relay names one) and reports the messages per second that reached the PCs,
// the latency phone -> PC (median, 99th percentile, worst), and the relay's CPU and memory.
//   bench_relay [--rooms N] [--seconds S] [--relay PATH] [--threads N (the relay's)]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Passed to posix_spawn, so the relay inherits this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// All timestamps count from this point. Phones send Micros() as their text and the PC side
// subtracts it from its own Micros(), so both ends read one clock.
const Clock::time_point kStart = Clock::now();
int64_t Micros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - kStart).count();
}

// Plain non-blocking sockets and one epoll loop: the generator must cost far less than what it
// measures, on a machine where it shares the cores with the relay.
struct Connection {
    int fd = -1;
    bool host = false;
    // Holds a partial frame between reads. ParseHostInput drops only the bytes of the frames it
    // has completed.
    std::string in;          // bytes read and not yet parsed (PCs)
    int64_t nextSendUs = 0;  // phones
};

// sent, received and backlogged count only while measuring. opens counts open notices throughout
// the whole run. latencies holds microseconds.
int64_t sent = 0, received = 0, backlogged = 0, opens = 0;
std::vector<uint32_t> latencies;

// Connects and upgrades while the socket is still blocking, then switches it to non-blocking for
// the epoll loop. It returns -1 and closes the socket on any failure, including a reply that is
// not 101.
int ConnectBlocking(uint16_t port, const std::string& target) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    const std::string request =
        "GET " + target +
        " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        close(fd);
        return -1;
    }
    // The answer's head, byte by byte so nothing after it is taken.
    std::string head;
    char c;
    // The head is capped at 4,096 bytes. Reading one byte at a time leaves any frame that follows
    // the head in the socket for the loop.
    while (head.size() < 4096 && recv(fd, &c, 1, 0) == 1) {
        head += c;
        if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) break;
    }
    if (head.rfind("HTTP/1.1 101", 0) != 0) {
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// A masked client text frame; the zero mask leaves the payload as it is.
std::string PhoneFrame(const std::string& text) {
    // 0x81 is FIN plus the text opcode. The second byte sets the mask bit and holds the length,
    // which fits only payloads of up to 125 bytes. A 7-digit timestamp gives 0x87, followed by
    // four zero mask bytes.
    std::string frame = {char(0x81), char(0x80 | text.size()), 0, 0, 0, 0};
    return frame + text;
}

// Parses the relay's unmasked frames. The length is 7 bits, or 16 bits when that field is 126. For
// example, bytes 0x81 0x05 are a text frame with a 2-byte head and 5 payload bytes. Frames that
// are not text are skipped. A frame that starts with {"o": counts as an open. Otherwise the digits
// after "d":" are the sender's Micros(), and the latency is now minus that value.
void ParseHostInput(Connection& host, bool measuringNow) {
    size_t at = 0;
    while (host.in.size() - at >= 2) {
        const uint8_t first = host.in[at], second = host.in[at + 1];
        size_t length = second & 0x7F, head = 2;
        if (length == 126) {
            if (host.in.size() - at < 4) break;
            length = (uint8_t(host.in[at + 2]) << 8) | uint8_t(host.in[at + 3]);
            head = 4;
        }
        // An incomplete frame stops parsing, and its bytes stay in host.in until more arrive.
        if (host.in.size() - at < head + length) break;
        const std::string_view payload(host.in.data() + at + head, length);
        at += head + length;
        if ((first & 0x0F) != 1) continue;
        if (payload.substr(0, 5) == "{\"o\":") {
            ++opens;
            continue;
        }
        const size_t d = payload.find("\"d\":\"");
        if (d == std::string_view::npos || !measuringNow) continue;
        const int64_t sentAt = std::strtoll(payload.data() + d + 5, nullptr, 10);
        ++received;
        // Clamped so that a negative or overlong difference still fits the uint32_t samples.
        latencies.push_back(static_cast<uint32_t>(std::clamp<int64_t>(Micros() - sentAt, 0, UINT32_MAX)));
    }
    host.in.erase(0, at);
}

struct ProcessUse {
    double cpuSeconds = 0;
    long rssKb = 0, peakKb = 0;
};

ProcessUse Use(pid_t pid) {
    ProcessUse use;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), {});
    // Fields are read after the last ')', since the process name may itself hold spaces or
    // parentheses. The first field read is field 3.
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
        // Both values are in KiB. std::stol skips the padding and stops at the " kB" suffix.
        if (line.rfind("VmRSS:", 0) == 0) use.rssKb = std::stol(line.substr(6));
        if (line.rfind("VmHWM:", 0) == 0) use.peakKb = std::stol(line.substr(6));
    }
    return use;
}

// The machine's one-minute load average: the relay shares the cores with whatever else runs.
std::string LoadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string first;
    file >> first;
    return first.empty() ? "?" : first;
}

// Polls every 20 ms. It returns false once the limit has passed without done() becoming true.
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
    // If the link cannot be read, the bare name is returned as is.
    if (length <= 0) return name;
    const std::string self(path, static_cast<size_t>(length));
    return self.substr(0, self.rfind('/') + 1) + name;
}

}  // namespace

int main(int argc, char** argv) {
    int rooms = 1000, seconds = 60;
    std::string relayThreads;  // the relay's own choice unless given
    std::string relayProgram = NextToProgram("tessaron-relay");
    // Options are read in pairs. Unknown names are skipped, a final unpaired argument is ignored,
    // and atoi gives 0 for text that is not a number.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--rooms") rooms = std::atoi(argv[i + 1]);
        if (name == "--seconds") seconds = std::atoi(argv[i + 1]);
        if (name == "--relay") relayProgram = argv[i + 1];
        if (name == "--threads") relayThreads = argv[i + 1];
    }
    // Three connections a room on each side of loopback: more than the usual 1024 descriptors.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    // Raises the soft descriptor limit to the hard one. The check then asks for three per room
    // plus 100 spare, so 1,000 rooms need 3,100.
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
        const int probe = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // Binding to port 0 lets the kernel pick a free port. The probe is then closed so the
        // relay can bind that port itself.
        if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port = ntohs(address.sin_port);
        }
        close(probe);
    }
    // Every connection comes from 127.0.0.1, so the per-address shares must hold them all.
    std::vector<std::string> args = {relayProgram,
                                     "--port",
                                     std::to_string(port),
                                     "--max-rooms",
                                     std::to_string(rooms + 10),
                                     "--rooms-per-address",
                                     std::to_string(rooms + 10),
                                     "--connections-per-address",
                                     std::to_string(rooms * 3 + 10)};
    if (!relayThreads.empty()) {
        args.push_back("--threads");
        args.push_back(relayThreads);
    }
    std::vector<char*> argvRelay;
    for (std::string& arg : args) argvRelay.push_back(arg.data());
    argvRelay.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The relay's stderr goes to /dev/null, so its output does not mix with the report.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t relayPid = -1;
    if (posix_spawn(&relayPid, relayProgram.c_str(), &actions, nullptr, argvRelay.data(), environ) != 0) {
        std::fprintf(stderr, "bench_relay: cannot start %s\n", relayProgram.c_str());
        return 1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // Tries a plain connect every 20 ms for up to 10 seconds, to learn when the relay is
    // listening.
    const bool listening = WaitFor(
        [&] {
            const int probe = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool ok = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            close(probe);
            return ok;
        },
        10);
    if (!listening) {
        std::fprintf(stderr, "bench_relay: the relay does not listen\n");
        kill(relayPid, SIGTERM);
        return 1;
    }
    // Memory before any client connects, reported as "idle".
    const ProcessUse atStart = Use(relayPid);

    std::vector<Connection> connections;
    int failures = 0;
    for (int r = 0; r < rooms; ++r) {
        char room[65];
        // Formats a 32-bit value as 64 hex digits. The multiplier is odd, so different r give
        // different room names. Member 0 of each room is the PC and the other two are phones.
        std::snprintf(room, sizeof room, "%064x", r * 2654435761u + 1);
        for (int member = 0; member < 3; ++member) {
            Connection connection;
            connection.host = member == 0;
            connection.fd = ConnectBlocking(
                port, std::string(connection.host ? "/relay/host" : "/relay/phone") + "?room=" + room);
            if (connection.fd < 0) {
                ++failures;
                continue;
            }
            connections.push_back(std::move(connection));
        }
    }
    const int poller = epoll_create1(0);
    // Only the PCs are registered with epoll. event.data holds the index into connections, which
    // stays valid because the vector is no longer resized.
    for (size_t i = 0; i < connections.size(); ++i) {
        if (!connections[i].host) continue;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = i;
        epoll_ctl(poller, EPOLL_CTL_ADD, connections[i].fd, &event);
    }
    // A fixed seed, so every run staggers the phones' first sends the same way across the period
    // of 33,333 µs.
    std::mt19937 random(15);
    const int64_t periodUs = 1000000 / 30;
    for (Connection& connection : connections) connection.nextSendUs = Micros() + random() % periodUs;

    // One loop: phones send when due, PCs read whatever arrived.
    bool measuringNow = false;
    ProcessUse connected{}, before{}, after{};
    std::string loadAtStart;
    int64_t measureFromUs = 0;
    // Three seconds of warm-up come before measuring, so the first connections' start-up stays out
    // of the counts.
    const int64_t warmUpUs = 3000000, endUs = warmUpUs + int64_t(seconds) * 1000000;
    const int64_t loopStart = Micros();
    std::vector<epoll_event> events(1024);
    char chunk[65536];
    for (;;) {
        const int64_t now = Micros();
        const int64_t since = now - loopStart;
        // Runs once. The usage taken here is both the "with every connection open" memory and the
        // CPU baseline.
        if (!measuringNow && since >= warmUpUs) {
            connected = before = Use(relayPid);
            loadAtStart = LoadAverage();
            measuringNow = true;
            measureFromUs = now;
        }
        if (since >= endUs) break;
        for (Connection& connection : connections) {
            if (connection.host || connection.nextSendUs > now) continue;
            const std::string frame = PhoneFrame(std::to_string(now));
            // MSG_DONTWAIT keeps one slow socket from stalling the loop. Any send that does not
            // take the whole frame counts as backlogged.
            if (send(connection.fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
                static_cast<ssize_t>(frame.size())) {
                if (measuringNow) ++sent;
            } else if (measuringNow) {
                ++backlogged;
            }
            connection.nextSendUs += periodUs;
            // A phone that falls more than a period behind is rescheduled one period from now
            // instead of sending the missed frames in a burst.
            if (connection.nextSendUs < now)
                connection.nextSendUs = now + periodUs;  // fell behind: no bursts
        }
        // A 1 ms timeout keeps the loop returning to the phones' schedule even when no PC has
        // data.
        const int ready = epoll_wait(poller, events.data(), int(events.size()), 1);
        for (int i = 0; i < ready; ++i) {
            Connection& host = connections[events[i].data.u64];
            ssize_t got;
            while ((got = recv(host.fd, chunk, sizeof chunk, 0)) > 0) host.in.append(chunk, size_t(got));
            ParseHostInput(host, measuringNow);
        }
    }
    const double elapsed = (Micros() - measureFromUs) / 1e6;
    const std::string loadAtEnd = LoadAverage();
    after = Use(relayPid);
    for (Connection& connection : connections) close(connection.fd);
    close(poller);
    // A full run needs every connection open and two open notices per room, matching its two
    // phones.
    const bool allOpen = failures == 0 && opens == rooms * 2;
    kill(relayPid, SIGTERM);
    waitpid(relayPid, nullptr, 0);

    std::sort(latencies.begin(), latencies.end());
    // Percentiles come from the sorted samples at index p × n, capped at the last sample, and are
    // converted to ms. With 60,000 samples, p = 0.99 picks index 59,400.
    auto percentile = [&](double p) {
        return latencies.empty()
                   ? 0.0
                   : latencies[std::min(latencies.size() - 1, size_t(p * latencies.size()))] / 1000.0;
    };
    // Two phones per room at 30 messages a second each, so 1,000 rooms target 60,000 a second.
    const double target = rooms * 2 * 30.0;
    std::printf("------------------------------------------------------------\n");
    std::printf("rooms %d (one PC, two phones each), %.0f s, %d connections open of %d, %lld opens seen%s\n",
                rooms, elapsed, int(connections.size()), rooms * 3, static_cast<long long>(opens),
                allOpen ? "" : " (some failed)");
    std::printf(
        "messages phone -> PC: %.0f/s sent, %.0f/s delivered (target %.0f/s), %lld sends refused by a full "
        "socket\n",
        sent / elapsed, received / elapsed, target, static_cast<long long>(backlogged));
    std::printf("latency phone -> PC: median %.3f ms, p99 %.3f ms, worst %.3f ms\n", percentile(0.5),
                percentile(0.99), latencies.empty() ? 0.0 : latencies.back() / 1000.0);
    const double cpuSeconds = after.cpuSeconds - before.cpuSeconds;
    std::printf("relay CPU: %.1f %% of one core while measuring, %.1f us per delivered message\n",
                100.0 * cpuSeconds / elapsed, received > 0 ? cpuSeconds * 1e6 / double(received) : 0.0);
    std::printf("load average %s at the start, %s at the end\n", loadAtStart.c_str(), loadAtEnd.c_str());
    std::printf(
        "relay memory: %ld KiB idle, %ld KiB with every connection open, %ld KiB at the end, peak %ld KiB\n",
        atStart.rssKb, connected.rssKb, after.rssKb, after.peakKb);
    // The exit status reports only whether every connection and open succeeded, not the speed.
    return allOpen ? 0 : 1;
}
