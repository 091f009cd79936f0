#include "phonepad/Relay.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "phonepad/RequestHead.h"
#include "platform/Socket.h"
#include "platform/System.h"
#include "util/BuildSettings.h"
#include "util/Encoding.h"
#include "util/Files.h"
#include "util/Json.h"
#include "util/RelayWire.h"
#include "util/WebSocketClient.h"
#include "util/Workers.h"

namespace phonepad {

namespace {

constexpr int kFirstWaitMs = 2000;
constexpr int kAfterSessionWaitMs = 2000;
constexpr int kLongestWaitMs = 60000;
constexpr int kRelayTimeoutMs = 15000;
constexpr size_t kReceiveBuffer = 8192;
constexpr size_t kMaxMessage = 65536;
constexpr size_t kMaxPhoneText = util::relaywire::kMaxPhoneText;
constexpr int kPipeConnectTimeoutMs = 5000;
// Any well-formed key serves: the pipe does not check the accept value.
constexpr char kPipeKey[] = "VGVzc2Fyb24gcGlwZWtleQ==";
// The relay closes every connection with the standard "going away" status when it stops; it
// closes a PC that does not hold its room's host key with kNotThisPc, and one whose address
// holds its share of rooms or connections with kTooManyHere.
constexpr uint16_t kGoingAway = 1001;
using util::relaywire::kNotThisPc;
using util::relaywire::kTooManyHere;

// Set by the pad server before the relay thread starts, then only read.
struct PipeTarget {
    uint16_t port = 0;
    std::string roomKey;
};

struct RelayState {
    PipeTarget pipeTarget;
    // The relay lock: every send to the relay goes out under it, and only while a session has
    // a connection, so messages never interleave and never go to a closed one.
    std::mutex relayLock;
    std::shared_ptr<util::WebSocketClient> relayHandle;
    // The pipe lock: the map from relayed phone to its loopback socket. Frames for pipes are
    // written under it. Never held together with the relay lock.
    std::mutex pipeLock;
    std::map<int64_t, std::shared_ptr<platform::Socket>> pipes;
    std::function<bool(int)> relayWait;  // set before the relay thread starts
};

RelayState& State() {
    static RelayState* state = new RelayState();  // outlives threads still ending at exit
    return *state;
}

std::atomic<bool> relayStarted{false};
std::atomic<int> keepAliveIntervalMs{20000};

void SendToRelay(const std::string& text) {
    std::lock_guard<std::mutex> hold(State().relayLock);
    if (State().relayHandle) State().relayHandle->SendText(text);
}

std::string CloseMessage(int64_t id) {
    return std::string("{\"") + util::relaywire::kCloseKey + "\":" + std::to_string(id) + "}";
}

void ClosePipe(int64_t id) {
    std::shared_ptr<platform::Socket> socket;
    {
        std::lock_guard<std::mutex> hold(State().pipeLock);
        auto found = State().pipes.find(id);
        if (found == State().pipes.end()) return;
        socket = std::move(found->second);
        State().pipes.erase(found);
    }
    // The pipe thread wakes, finds its entry gone and ends without telling the relay.
    socket->Shutdown(platform::Socket::Side::Both);
}

void DeliverToPipe(int64_t id, const std::string& text) {
    if (text.size() > kMaxPhoneText) return;
    const std::string frame = PipeFrame(text);
    if (frame.empty()) return;
    std::lock_guard<std::mutex> hold(State().pipeLock);
    auto found = State().pipes.find(id);
    if (found != State().pipes.end()) found->second->SendAll(frame);
}

void HandleRelayMessage(const std::string& message) {
    const RelayMessage parsed = ParseRelayMessage(message);
    switch (parsed.kind) {
        case RelayMessage::Kind::Open:
            PipeOpen(parsed.id);
            break;
        case RelayMessage::Kind::Text:
            DeliverToPipe(parsed.id, parsed.text);
            break;
        case RelayMessage::Kind::Close:
            ClosePipe(parsed.id);
            break;
        case RelayMessage::Kind::Ignored:
            break;
    }
}

// Carries the pad server's frames for one relayed phone to the relay until either side ends.
// The handshake is already sent (PipeOpen).
void RunPipe(const std::shared_ptr<platform::Socket>& socket, int64_t id) {
    if (!ReadRequestHead(*socket).empty()) {
        util::WebSocketLimits limits;
        limits.masking = util::WebSocketLimits::Masking::Either;
        limits.strictHeader = false;
        limits.strictControlFrames = false;
        limits.checkFragments = false;
        util::WebSocketReader reader(limits);
        char buffer[4096];
        bool open = true;
        while (open) {
            util::WebSocketFrame frame;
            const auto status = reader.Next(frame);
            if (status == util::WebSocketReader::Status::Error) break;
            if (status == util::WebSocketReader::Status::NeedMore) {
                const long got = socket->Receive(buffer, sizeof buffer);
                if (got <= 0) break;
                reader.Feed(buffer, static_cast<size_t>(got));
                continue;
            }
            if (frame.opcode == util::wsop::Close) open = false;
            if (frame.opcode == util::wsop::Text)
                SendToRelay(std::string("{\"") + util::relaywire::kPhoneKey + "\":" + std::to_string(id) +
                            ",\"" + util::relaywire::kTextKey + "\":" + util::JsonQuote(frame.payload) + "}");
        }
    }
    bool stillMine = false;
    {
        std::lock_guard<std::mutex> hold(State().pipeLock);
        auto found = State().pipes.find(id);
        if (found != State().pipes.end() && found->second == socket) {
            State().pipes.erase(found);
            stillMine = true;
        }
    }
    // Closed from the relay's side, or replaced: the relay knows already. The descriptor closes
    // with the last reference, so a thread still shutting this socket down never reaches a
    // reused descriptor.
    if (stillMine) SendToRelay(CloseMessage(id));
}

// Sends "{}" every interval until stopped; a failed send shuts the session's connection down,
// which ends its receive loop.
struct KeepAlive {
    std::mutex lock;
    std::condition_variable changed;
    bool stop = false;

    void Run() {
        const auto interval = std::chrono::milliseconds(keepAliveIntervalMs.load());
        auto next = std::chrono::steady_clock::now() + interval;
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            if (changed.wait_until(hold, next, [this] { return stop; })) return;
            next += interval;
            hold.unlock();
            {
                RelayState& state = State();
                std::lock_guard<std::mutex> relay(state.relayLock);
                if (state.relayHandle && !state.relayHandle->SendText("{}")) state.relayHandle->Close(1000);
            }
            hold.lock();
        }
    }
    void Stop() {
        {
            std::lock_guard<std::mutex> hold(lock);
            stop = true;
        }
        changed.notify_all();
    }
};

// Reads the relay's messages until the connection ends or one grows past the cap.
void ReceiveRelayMessages(util::WebSocketClient& connection) {
    std::vector<char> buffer(kReceiveBuffer);
    std::string message;
    for (;;) {
        size_t length = 0;
        const auto piece = connection.Receive(buffer.data(), buffer.size(), length);
        if (piece == util::WebSocketClient::Piece::Closed || piece == util::WebSocketClient::Piece::Failed)
            break;
        message.append(buffer.data(), length);
        if (message.size() > kMaxMessage) break;
        if (piece == util::WebSocketClient::Piece::Text) {
            HandleRelayMessage(message);
            message.clear();
        } else if (piece == util::WebSocketClient::Piece::Binary) {
            message.clear();
        }
    }
}

// The host key, computed once: the SHA-256 text of this PC's relay secret. Empty when no secret
// could be made, and the relay then sees a PC of the time before keys.
std::string HostKey() {
    static std::mutex lock;
    static std::string key;
    std::lock_guard<std::mutex> hold(lock);
    if (!key.empty()) return key;
    const std::string path = RelaySecretPath();
    std::string secret = util::ReadText(path);
    while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r' || secret.back() == ' '))
        secret.pop_back();
    if (secret.size() < 32) {
        unsigned char bytes[32];
        if (util::RandomBytes(bytes, sizeof bytes) != 0) return {};
        secret = util::Base64(bytes, sizeof bytes, true);
        // Unsaved, the secret still guards this run's room; the next run makes another.
        if (!util::WritePrivateFile(path, secret.data(), secret.size()))
            std::fprintf(stderr, "relay: could not keep the relay secret in %s\n", path.c_str());
    }
    key = util::Sha256Hex(secret.data(), static_cast<int>(secret.size()));
    return key;
}

bool Pause(int milliseconds, const util::StopFlag& stop) {
    if (State().relayWait) return State().relayWait(milliseconds);
    return !stop.WaitFor(std::chrono::milliseconds(milliseconds));
}

void RunRelay(const util::StopFlag& stop) {
    const std::string room = RelayRoom(State().pipeTarget.roomKey);
    int nextWait = kFirstWaitMs;
    while (!stop.Requested()) {
        const RelayEnd end = RelaySession(room);
        const int wait = end == RelayEnd::GoingAway ? 0
                         : end == RelayEnd::Ended   ? kAfterSessionWaitMs
                                                    : nextWait;
        if (!Pause(wait, stop)) return;
        nextWait = std::min(std::max(wait * 2, kFirstWaitMs), kLongestWaitMs);
    }
}

}  // namespace

std::string RelayRoom(const std::string& roomKey) {
    return util::Sha256Hex(roomKey.data(), static_cast<int>(roomKey.size()));
}

std::string RelaySecretPath() {
    return util::DataDir() + "/phonepad-relay.key";
}

std::string RelayUrl() {
    if (const char* url = std::getenv("TESSARON_RELAY")) return url;
    return util::build::kRelayUrl;
}

void SetPipeTarget(uint16_t port, const std::string& roomKey) {
    State().pipeTarget.port = port;
    State().pipeTarget.roomKey = roomKey;
}

void StartRelay() {
    if (relayStarted.exchange(true)) return;
    util::ProgramWorkers().Start("relay", RunRelay, [] {
        std::lock_guard<std::mutex> hold(State().relayLock);
        if (State().relayHandle) State().relayHandle->Shutdown();
    });
}

RelayEnd RelaySession(const std::string& room) {
    // No frame may be larger than a whole message may grow.
    auto connection = std::make_shared<util::WebSocketClient>(kMaxMessage);
    const std::string hostKey = HostKey();
    // A header, which a relay that knows nothing of keys ignores, and which no access log keeps.
    const std::string keyHeader =
        hostKey.empty() ? "" : std::string(util::relaywire::kHostKeyHeader) + ": " + hostKey + "\r\n";
    const std::string userAgent = std::string("Tessaron (") + platform::kSystemName + ")";
    if (!connection->Open(RelayUrl() + room, userAgent, kRelayTimeoutMs, keyHeader).empty())
        return RelayEnd::Failed;
    {
        std::lock_guard<std::mutex> hold(State().relayLock);
        State().relayHandle = connection;
    }
    KeepAlive keepAlive;
    std::thread keepAliveThread([&keepAlive] { keepAlive.Run(); });

    ReceiveRelayMessages(*connection);

    keepAlive.Stop();
    keepAliveThread.join();
    {
        std::lock_guard<std::mutex> hold(State().relayLock);
        State().relayHandle.reset();
    }
    connection->Shutdown();
    {
        std::lock_guard<std::mutex> hold(State().pipeLock);
        for (auto& [id, socket] : State().pipes) socket->Shutdown(platform::Socket::Side::Both);
        State().pipes.clear();
    }
    const uint16_t closeStatus = connection->PeerCloseStatus();
    if (closeStatus == kNotThisPc) {
        // Another PC holds this room (or this PC lost its secret): try again at the slower pace
        // of failed attempts, and say so once.
        static std::atomic<bool> told{false};
        if (!told.exchange(true))
            std::fprintf(stderr, "relay: the relay gives this PC's room to another PC; trying again later\n");
    }
    // Refusals that a quick retry would only repeat.
    if (closeStatus == kNotThisPc || closeStatus == kTooManyHere) return RelayEnd::Failed;
    return closeStatus == kGoingAway ? RelayEnd::GoingAway : RelayEnd::Ended;
}

void PipeOpen(int64_t id) {
    ClosePipe(id);
    platform::Socket connected;
    const PipeTarget& target = State().pipeTarget;
    if (target.port != 0) connected = platform::Connect("127.0.0.1", target.port, kPipeConnectTimeoutMs);
    if (connected.Valid()) connected.SetNoDelay(true);
    // The handshake goes out before the pipe is in the map: a phone's text that arrives at
    // once must follow it on the connection, not overtake it.
    const std::string handshake = "GET /ws?k=" + target.roomKey +
                                  " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: "
                                  "Upgrade\r\nSec-WebSocket-Key: " +
                                  std::string(kPipeKey) + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (!connected.Valid() || !connected.SendAll(handshake)) {
        SendToRelay(CloseMessage(id));
        return;
    }
    auto socket = std::make_shared<platform::Socket>(std::move(connected));
    {
        std::lock_guard<std::mutex> hold(State().pipeLock);
        State().pipes[id] = socket;
    }
    const bool started = util::ProgramWorkers().Start(
        "relay-pipe", [socket, id](const util::StopFlag&) { RunPipe(socket, id); },
        [weak = std::weak_ptr<platform::Socket>(socket)] {
            if (auto alive = weak.lock()) alive->Shutdown(platform::Socket::Side::Both);
        });
    if (!started) {
        ClosePipe(id);
        SendToRelay(CloseMessage(id));
    }
}

RelayMessage ParseRelayMessage(const std::string& message) {
    RelayMessage result;
    bool ok = false;
    const util::Json json = util::ParseJson(message, ok);
    if (!ok) return result;
    const util::Json& open = json[util::relaywire::kOpenKey];
    const util::Json& text = json[util::relaywire::kPhoneKey];
    const util::Json& data = json[util::relaywire::kTextKey];
    const util::Json& close = json[util::relaywire::kCloseKey];
    if (open.kind == util::Json::Number) {
        result.kind = RelayMessage::Kind::Open;
        result.id = open.Int();
    } else if (text.kind == util::Json::Number && data.kind == util::Json::String) {
        result.kind = RelayMessage::Kind::Text;
        result.id = text.Int();
        result.text = data.text;
    } else if (close.kind == util::Json::Number) {
        result.kind = RelayMessage::Kind::Close;
        result.id = close.Int();
    }
    return result;
}

std::string PipeFrame(std::string_view text) {
    return util::EncodeMaskedWebSocketFrame(util::wsop::Text, text);
}

namespace testing {
void SetRelayWait(std::function<bool(int milliseconds)> wait) {
    State().relayWait = std::move(wait);
}
void SetKeepAliveInterval(int milliseconds) {
    keepAliveIntervalMs = milliseconds;
}
void ReadRelayBytes(std::string_view bytes) {
    util::WebSocketClient connection(kMaxMessage);
    connection.FeedReceived(bytes);
    ReceiveRelayMessages(connection);
}
}  // namespace testing

}  // namespace phonepad
