/*
 * Serves the pad page, its manifest and a WebSocket endpoint on the first port from 8732 to 8741
 * that binds, with one worker thread per accepted connection. Start loads the page, gets the room
 * key, binds the listener and fills ServerState before it sets running and starts the accept loop,
 * so the connection threads read that state without a lock. Each connection reads one request
 * head. A /ws request with the right key becomes a WebSocket: its text frames go to HandleText,
 * and ConnectionClosed runs when it ends. phonepad.json keeps the key and an "on" flag, which
 * Resume reads at launch.
 */
#include "phonepad/Server.h"

#include <atomic>
#include <cstdlib>
#include <memory>

#include "phonepad/Client.h"
#include "phonepad/Relay.h"
#include "phonepad/Slots.h"
#include "util/Encoding.h"
#include "util/Files.h"
#include "util/Json.h"
#include "util/ProgramFiles.h"
#include "util/WebSocket.h"
#include "util/Workers.h"

namespace phonepad {

namespace {

// Ports are tried in this order and the first one that binds wins, so a second copy of the program
// gets the next free port in the range.
constexpr uint16_t kFirstPort = 8732;
constexpr uint16_t kLastPort = 8741;
constexpr int kBacklog = 8;
constexpr int kHeadTimeoutMs = 5000;
// Passed to the frame reader as maxPayload. A larger frame makes the reader report Error, which
// ends the connection.
constexpr uint64_t kMaxFramePayload = 1024;
// 125 bytes is the largest payload a WebSocket control frame may carry, so a Pong never exceeds
// it.
constexpr size_t kMaxPongPayload = 125;
// A flood of half-open sockets must not exhaust threads; four phones need far fewer.
constexpr int kMaxConnections = 32;

// Served as-is at /manifest.json.
constexpr const char* kManifest =
    "{\"name\":\"Tessaron Joystick\",\"short_name\":\"TSN Pad\",\"display\":\"fullscreen\","
    "\"orientation\":\"landscape\",\"background_color\":\"#0c0b16\",\"theme_color\":\"#0c0b16\"}";

// Written by Start before any server thread exists, then only read.
struct ServerState {
    platform::Socket listener;
    uint16_t port = 0;
    std::string page;
    std::string key;
    std::string pcName;
    bool relayWanted = false;
};

ServerState& State() {
    static ServerState* state = new ServerState();  // outlives threads still ending at exit
    return *state;
}

// Set only by Start after all of ServerState is written, and never cleared in this file, so a
// successful Start happens once.
std::atomic<bool> running{false};
// AcceptLoop raises this before it starts a worker. It drops when Serve returns, or at once when
// the worker could not start. AcceptLoop compares it with kMaxConnections.
std::atomic<int> openConnections{0};
// Pre-incremented, so the first connection is number 1. Slots builds a phone's default id
// "s<number>" from it.
std::atomic<uint64_t> connectionCount{0};
// Becomes the receive timeout after the upgrade, so a phone that stays silent this long makes
// Receive fail and ReadFrames return.
std::atomic<int> idleTimeoutMs{30000};
std::string listenAddress = "0.0.0.0";

// Phones come from the network, so every address is bound unless TESSARON_PAD_LISTEN names
// one (tests and local trials keep the server on loopback with 127.0.0.1).
std::string ChosenListenAddress() {
    const char* chosen = std::getenv("TESSARON_PAD_LISTEN");
    return chosen && *chosen ? chosen : listenAddress;
}

std::string StatePath() {
    return util::DataDir() + "/phonepad.json";
}

void WriteState(const std::string& key, bool on) {
    util::WriteText(StatePath(),
                    "{\"key\":" + util::JsonQuote(key) + ",\"on\":" + (on ? "true" : "false") + "}");
}

util::Json ReadState(bool& ok) {
    return util::ParseJson(util::ReadText(StatePath()), ok);
}

// Drops every quote and backslash. A machine name made only of those characters, or an empty one,
// gives "PC".
std::string PcName() {
    std::string name;
    for (char c : util::MachineName())
        if (c != '"' && c != '\\') name += c;
    return name.empty() ? "PC" : name;
}

// An empty type leaves out Content-Type and Cache-Control. The answer always closes the
// connection.
void SendHttpAnswer(platform::Socket& socket, const std::string& status, const std::string& type,
                    const std::string& body) {
    std::string answer = "HTTP/1.1 " + status + "\r\n";
    if (!type.empty()) answer += "Content-Type: " + type + "\r\nCache-Control: no-store\r\n";
    answer += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    socket.SendAll(answer);
    // Closing with unread bytes would reset the connection and could cut the answer short.
    socket.Shutdown(platform::Socket::Side::Send);
    // Drains until the peer closes or errs. The 5 s receive timeout Serve set bounds this wait.
    char discard[1024];
    while (socket.Receive(discard, sizeof discard) > 0) {
    }
}

// Header names are matched without regard to case, byte by byte in the C locale's tolower.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Scans the head's CRLF-separated lines for one whose first colon sits right after the
// 17-character name, then trims spaces from the value. Example: "Sec-WebSocket-Key:  abc==  "
// gives "abc==". Empty when no line matches.
std::string WebSocketKeyHeader(const std::string& head) {
    constexpr std::string_view kName = "sec-websocket-key";
    for (size_t start = 0; start < head.size();) {
        size_t end = head.find("\r\n", start);
        if (end == std::string::npos) end = head.size();
        const std::string_view line(head.data() + start, end - start);
        if (line.find(':') == kName.size() && EqualsIgnoringCase(line.substr(0, kName.size()), kName)) {
            std::string_view value = line.substr(kName.size() + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
            return std::string(value);
        }
        // At the last line end equals head.size(), so start moves past the end and the loop stops.
        start = end + 2;
    }
    return {};
}

// Reads frames until the phone closes, breaks a limit, errs or falls silent.
void ReadFrames(const std::shared_ptr<Client>& client) {
    util::WebSocketLimits limits;
    limits.maxPayload = kMaxFramePayload;
    limits.allow64BitLength = false;
    limits.strictControlFrames = false;  // a long ping is answered with its first 125 bytes
    limits.strictHeader = false;         // unknown opcodes are ignored, not fatal
    limits.checkFragments = false;       // every frame stands alone
    util::WebSocketReader reader(limits);
    char buffer[2048];
    for (;;) {
        util::WebSocketFrame frame;
        const auto status = reader.Next(frame);
        if (status == util::WebSocketReader::Status::Error) return;
        if (status == util::WebSocketReader::Status::NeedMore) {
            // Fails on close, error or the idle timeout, and each of these ends the connection.
            const long got = client->socket.Receive(buffer, sizeof buffer);
            if (got <= 0) return;
            reader.Feed(buffer, static_cast<size_t>(got));
            continue;
        }
        switch (frame.opcode) {
            case util::wsop::Close:
                return;
            case util::wsop::Ping:
                SendFrame(*client, util::wsop::Pong,
                          std::string_view(frame.payload).substr(0, kMaxPongPayload));
                break;
            case util::wsop::Text:
                // Empty text frames are dropped before they reach the slots.
                if (!frame.payload.empty()) HandleText(client, frame.payload);
                break;
            default:
                break;
        }
    }
}

// Answers the upgrade; true when the connection became a WebSocket.
bool Upgrade(const std::shared_ptr<Client>& client, const std::string& head, const std::string& query) {
    const ServerState& state = State();
    const std::string key = WebSocketKeyHeader(head);
    if (key.empty() || ("&" + query + "&").find("&k=" + state.key + "&") == std::string::npos) {
        SendHttpAnswer(client->socket, "403 Forbidden", "", "");
        return false;
    }
    client->socket.SendAll(
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        util::WebSocketAccept(key) + "\r\n\r\n");
    client->lastActivity = NowMs();  // not yet in any slot: no other thread sees it
    // The 5 s head timeout is replaced by the idle timeout once the connection is a WebSocket.
    client->socket.SetReceiveTimeout(idleTimeoutMs.load());
    // A phone's first message after the handshake is the greeting with this PC's name.
    SendText(*client, MacMessage(state.pcName));
    return true;
}

// The target is whatever lies between the first two spaces. Example: "GET /ws?k=abc HTTP/1.1"
// gives path "/ws" and query "k=abc". A head with no space is treated as "/".
void Serve(const std::shared_ptr<Client>& client) {
    client->socket.SetReceiveTimeout(kHeadTimeoutMs);
    client->socket.SetNoDelay(true);
    const std::string head = ReadRequestHead(client->socket);
    bool upgraded = false;
    if (!head.empty()) {
        std::string target = "/";
        const size_t space = head.find(' ');
        if (space != std::string::npos) {
            const size_t next = head.find(' ', space + 1);
            target = head.substr(space + 1, next == std::string::npos ? std::string::npos : next - space - 1);
        }
        const size_t question = target.find('?');
        const std::string path = target.substr(0, question);
        const std::string query = question == std::string::npos ? "" : target.substr(question + 1);
        if (path == "/ws") {
            upgraded = Upgrade(client, head, query);
            if (upgraded) ReadFrames(client);
        } else if (path == "/" || path == "/index.html") {
            SendHttpAnswer(client->socket, "200 OK", "text/html; charset=utf-8", State().page);
        } else if (path == "/manifest.json") {
            SendHttpAnswer(client->socket, "200 OK", "application/manifest+json", kManifest);
        } else {
            SendHttpAnswer(client->socket, "404 Not Found", "", "");
        }
    }
    // Only an upgraded connection can have reached the slots, so only it is released there.
    if (upgraded) ConnectionClosed(client);
    // Another thread may still hold the client to send it away, so the descriptor is closed
    // by the last owner; shutting down now tells the phone at once.
    client->socket.Shutdown(platform::Socket::Side::Both);
}

void AcceptLoop(const util::StopFlag& stop) {
    platform::Socket& listener = State().listener;
    while (!stop.Requested()) {
        platform::Socket accepted = listener.Accept();
        // An invalid socket comes back once the stop callback has shut the listener down, and that
        // ends the loop.
        if (!accepted.Valid()) return;
        // Past the cap the connection gets no answer at all.
        if (openConnections.load() >= kMaxConnections) continue;  // closed as it goes out of scope
        auto client = std::make_shared<Client>();
        client->socket = std::move(accepted);
        client->connectionNumber = ++connectionCount;
        ++openConnections;
        const bool started = util::ProgramWorkers().Start(
            "pad-connection",
            [client](const util::StopFlag&) {
                Serve(client);
                --openConnections;
            },
            [weak = std::weak_ptr<Client>(client)] {
                if (auto alive = weak.lock()) alive->socket.Shutdown(platform::Socket::Side::Both);
            });
        // The worker never ran, so its decrement never happens and is made here.
        if (!started) --openConnections;
    }
}

}  // namespace

std::string RoomKey() {
    // A running server checks the key it started with; the file may have changed since.
    if (running.load()) return State().key;
    bool ok = false;
    const util::Json state = ReadState(ok);
    if (ok) {
        std::string key = state["key"].Text();
        // Keys of seven characters or fewer are replaced with a new one.
        if (key.size() > 7) return key;
    }
    // 32 characters: the lower-case letters without l and o, and the digits 2 to 9. 256 is a
    // multiple of 32, so byte % 32 picks each one equally often. Ten picks give a 10-character
    // key.
    static constexpr char kAlphabet[] = "abcdefghijkmnpqrstuvwxyz23456789";
    unsigned char bytes[10];
    // Without random bytes a key would be guessable; an empty key pairs nothing.
    if (util::RandomBytes(bytes, sizeof bytes) != 0) return {};
    std::string key;
    for (unsigned char byte : bytes) key += kAlphabet[byte % 32];
    // Stored with on=false, so Resume does not start the server just because a key was made.
    WriteState(key, false);
    return key;
}

// Each early false leaves running unset, so a later call tries again from the beginning.
bool Start() {
    if (running.load()) return true;
    ServerState& state = State();
    std::string page = util::ReadText(util::ProgramFile("pad.html"));
    // TESSARON_PAD_PAGE, when set, replaces the page shipped with the program.
    if (const char* override = std::getenv("TESSARON_PAD_PAGE")) page = util::ReadText(override);
    if (page.empty()) return false;
    std::string key = RoomKey();
    if (key.empty()) return false;
    const std::string address = ChosenListenAddress();
    platform::Socket listener;
    uint16_t port = 0;
    // The loop stops at the first candidate that binds. port keeps that number.
    for (uint16_t candidate = kFirstPort; candidate <= kLastPort && !listener.Valid(); ++candidate) {
        listener = platform::Listen(address, candidate, kBacklog);
        if (listener.Valid()) port = candidate;
    }
    if (!listener.Valid()) return false;
    state.listener = std::move(listener);
    state.port = port;
    state.page = std::move(page);
    state.key = std::move(key);
    state.pcName = PcName();
    state.relayWanted = std::getenv("TESSARON_NO_RELAY") == nullptr;
    // on=true makes Resume start the server again at the next launch.
    WriteState(state.key, true);
    running = true;
    util::ProgramWorkers().Start("pad-accept", AcceptLoop,
                                 [] { State().listener.Shutdown(platform::Socket::Side::Both); });
    // The pipe target is set before StartRelay, so relayed phones connect to this port with this
    // key.
    SetPipeTarget(state.port, state.key);
    if (state.relayWanted) StartRelay();
    return true;
}

void Resume() {
    bool ok = false;
    const util::Json state = ReadState(ok);
    // Only a JSON boolean true counts. A missing file, bad JSON or any other value leaves the
    // server off.
    if (ok && state["on"].kind == util::Json::Bool && state["on"].boolean) Start();
}

bool Running() {
    return running.load();
}

uint16_t ListenPort() {
    return running.load() ? State().port : 0;
}

bool RelayWanted() {
    return running.load() && State().relayWanted;
}

namespace testing {
void SetListenAddress(const std::string& address) {
    listenAddress = address;
}
void SetIdleTimeout(int milliseconds) {
    idleTimeoutMs = milliseconds;
}
int OpenConnections() {
    return openConnections.load();
}
}  // namespace testing

}  // namespace phonepad
