// Latency of a button press from the phone's frame write to SlotButtons, and the server under
// four phones at 60 masks a second while hostile clients send broken heads and frames.
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "phonepad/Server.h"
#include "phonepad/Slots.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WebSocketClient.h"

namespace {

using Clock = std::chrono::steady_clock;

// The static lambda runs on the first call only, and later calls reuse its result. It writes a
// one-line pad page to a temporary folder and sets both environment variables before
// phonepad::Start, so the server finds them when it starts. It listens on loopback only. If Start
// fails, the process aborts, because no benchmark here can run without the server.
void StartServer() {
    static bool started = [] {
        // Static, so it lives until the process exits and outlasts every benchmark that uses the
        // folder.
        static testsupport::TempStorage storage;
        const std::string dir = testsupport::MakeTempDir();
        testsupport::WriteBytes(dir + "/pad.html", "<p>pad</p>");
        setenv("TESSARON_PAD_PAGE", (dir + "/pad.html").c_str(), 1);
        phonepad::testing::SetListenAddress("127.0.0.1");
        setenv("TESSARON_NO_RELAY", "1", 1);  // no relay on the internet from here
        return phonepad::Start();
    }();
    if (!started) std::abort();
}

// Join succeeds only if the room-key upgrade opens and the reply to the hello starts with a slot
// assignment. The name is sent as both "hello" and "id".
struct Phone : testsupport::WebSocketClient {
    bool Join(const std::string& name) {
        if (!Open(phonepad::ListenPort(), "/ws?k=" + phonepad::RoomKey())) return false;
        // The first text the server sends is read and dropped, so the next NextText is the answer
        // to the hello.
        NextText();  // mac
        SendText("{\"hello\":\"" + name + "\",\"id\":\"" + name + "\"}");
        return NextText().starts_with("{\"slot\":");
    }
};

// Counts the entries of /proc/self/fd. The count includes "." and ".." and the descriptor opendir
// itself holds, so only the difference between two counts means anything.
int OpenDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) ++count;
        closedir(dir);
    }
    return count;
}

// Takes the vector by value, so sorting leaves the caller's samples untouched. The index is
// fraction × size, capped at the last element. With 20,000 samples, 0.99 picks index 19,800 and
// 0.5 picks index 10,000.
double Percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(fraction * values.size()))];
}

void PressLatency(benchmark::State& state) {
    StartServer();
    // Frees all four slots first. The loop below reads only slot 0, so it relies on the new phone
    // taking slot 0.
    for (int slot = 0; slot < 4; ++slot) phonepad::Disconnect(slot);
    Phone phone;
    if (!phone.Join("lat")) std::abort();
    std::vector<double> micros;
    uint32_t bit = 1;
    for (auto _ : state) {
        // Called before the clock starts, so whatever work this read does stays outside the
        // measured time.
        phonepad::SlotButtons(0);
        // Alternates between bits 1 and 2, so each press waits for a different bit than the
        // previous press did.
        bit = bit == 1 ? 2 : 1;
        const auto start = Clock::now();
        phone.SendText(std::to_string(bit));
        // Spins with no sleep and no timeout, so sleep granularity does not enter the measured
        // latency.
        while (!(phonepad::SlotButtons(0) & bit)) {
        }
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    state.counters["median_us"] = Percentile(micros, 0.5);
    state.counters["p99_us"] = Percentile(micros, 0.99);
}
BENCHMARK(PressLatency)->Iterations(20000);

// Each phone walks its mask through bits 0 to 14; the main loop reads every slot each 16 ms
// frame, so every bit a phone sent must show in its slot.
void PhonesAmongHostileClients(benchmark::State& state) {
    StartServer();
    for (int slot = 0; slot < 4; ++slot) phonepad::Disconnect(slot);
    // Each iteration runs for state.range(0) seconds, which is 60 as registered below.
    const int seconds = static_cast<int>(state.range(0));
    // The baseline is taken before any thread or connection exists, so descriptors_leaked counts
    // only what this run leaves open.
    const int descriptorsBefore = OpenDescriptors();
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        // Each phone thread writes only its own sent[p]. seen is written only by this thread, and
        // both are compared only after the joins.
        std::vector<uint32_t> sent(4, 0), seen(4, 0);
        std::vector<std::thread> threads;
        // Atomic, because all 20 hostile threads increment it.
        std::atomic<long> hostileConnections{0};
        for (int p = 0; p < 4; ++p)
            threads.emplace_back([&, p] {
                Phone phone;
                if (!phone.Join("p" + std::to_string(p))) return;
                for (int n = 0; !stop; ++n) {
                    // Walks bits 0 to 14 in turn. For example, n = 16 gives 1u << 1.
                    const uint32_t mask = 1u << (n % 15);
                    // Only bits whose frame was handed to the socket are recorded as sent.
                    if (phone.SendText(std::to_string(mask))) sent[p] |= mask;
                    std::this_thread::sleep_for(std::chrono::microseconds(16667));
                }
            });
        for (int h = 0; h < 20; ++h)
            threads.emplace_back([&, h] {
                const std::string key = phonepad::RoomKey();
                for (int n = 0; !stop; ++n) {
                    testsupport::WebSocketClient client;
                    // A failed connect retries at once, without the 20 ms pause.
                    if (!client.Connect(phonepad::ListenPort())) continue;
                    ++hostileConnections;
                    // Indexing by (h + n) % 5 makes each client cycle through all five cases, with
                    // different clients offset from one another.
                    switch ((h + n) % 5) {
                        case 0:
                            // A handshake head cut off in the middle of a header name, never
                            // finished.
                            client.SendRaw("GET /ws?k=" + key + " HTTP/1.1\r\nSec-WebSocket-Ke");
                            break;
                        case 1:
                            // 9,000 bytes that never end a request head.
                            client.SendRaw(std::string(9000, 'x'));
                            break;
                        case 2:
                            // After a real handshake, a correctly masked text frame of 5,000
                            // digits.
                            if (client.Handshake("/ws?k=" + key))
                                client.SendRaw(util::EncodeMaskedWebSocketFrame(util::wsop::Text,
                                                                                std::string(5000, '1')));
                            break;
                        case 3:
                            // An unmasked frame, which the WebSocket standard does not allow a
                            // client to send.
                            if (client.Handshake("/ws?k=" + key))
                                client.SendRaw(util::EncodeWebSocketFrame(util::wsop::Text, "255"));
                            break;
                        default:
                            client.SendRaw("\x16\x03\x01 garbage \r\n\r\n");
                            break;
                    }
                    // About 50 attempts a second per client, about 1,000 a second across the 20
                    // clients.
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            });
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < end) {
            for (int slot = 0; slot < 4; ++slot) seen[slot] |= phonepad::SlotButtons(slot);
            phonepad::Buttons();
            std::this_thread::sleep_for(std::chrono::microseconds(16667));
        }
        stop = true;
        for (auto& thread : threads) thread.join();
        // After the joins, waits for the server to take in the frames still in flight, then reads
        // each slot once more.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the last frames are still being read
        for (int slot = 0; slot < 4; ++slot) seen[slot] |= phonepad::SlotButtons(slot);
        uint32_t lost = 0;
        // Matches phones to slots by the label prefix "p0" to "p3". lost keeps every bit a phone
        // sent that never showed in its slot.
        for (int p = 0; p < 4; ++p)
            for (int slot = 0; slot < 4; ++slot)
                if (phonepad::SlotLabel(slot).starts_with("p" + std::to_string(p)))
                    lost |= sent[p] & ~seen[slot];
        state.counters["lost_bits"] = lost;
        state.counters["hostile_connections"] = static_cast<double>(hostileConnections);
    }
    // Waits for the server to close every connection before counting what is left open.
    testsupport::WaitUntil([] { return phonepad::testing::OpenConnections() == 0; });
    state.counters["connections_left"] = phonepad::testing::OpenConnections();
    state.counters["descriptors_leaked"] = OpenDescriptors() - descriptorsBefore;
    // The four slots are still reserved for the phones that just left: a greeting is the answer.
    testsupport::WebSocketClient check;
    // Reports 1 only if a new client still upgrades and is greeted with the "mac" message.
    state.counters["still_answers"] = check.Open(phonepad::ListenPort(), "/ws?k=" + phonepad::RoomKey()) &&
                                      check.NextText().starts_with("{\"mac\":");
}
BENCHMARK(PhonesAmongHostileClients)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
