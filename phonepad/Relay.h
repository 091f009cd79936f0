// The PC's side of the relay, for phones that cannot reach this PC directly: the relay thread
// keeps one outgoing WebSocket to the relay server in a room named after the room key, and
// carries each phone the relay forwards into the pad server over a loopback connection of its
// own (a pipe), so the pad protocol and the player slots treat it like a local phone.
//
// Relay to PC: {"o":id} a phone joined, {"m":id,"d":text} its text, {"c":id} it left.
// PC to relay: {"m":id,"d":text} a text for that phone, {"c":id} its pipe ended, and "{}"
// every 20 s to keep the connection open.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace phonepad {

// The room of a room key: the SHA-256 of its characters in lower-case hex, so the key itself
// never reaches the relay.
std::string RelayRoom(const std::string& roomKey);
// The address the room is appended to: TESSARON_RELAY (whole) when set, else the build's.
std::string RelayUrl();

// Where pipes lead: the pad server's port and room key. Set by the pad server once it listens.
void SetPipeTarget(uint16_t port, const std::string& roomKey);
// Starts the relay thread (once): sessions for the room, the next attempt at once after the
// relay went away, 2 s after an established session ended otherwise, and 2, 4, 8 … up to 60 s
// after attempts that failed.
void StartRelay();

// How a relay session ended, which sets the pause before the next attempt.
enum class RelayEnd {
    // No WebSocket, or the relay refused this PC: the room belongs to another PC (4005) or this
    // address holds its share of the relay (4006). The pause grows as after any failure.
    Failed,
    // The session ran and ended: the next attempt comes soon.
    Ended,
    // The relay closed with 1001, "going away" (it is stopping): the next attempt comes at once,
    // to the relay started again or another process behind its address.
    GoingAway,
};

// Runs one session to its end. The PC sends the relay its host key (the SHA-256 of its relay
// secret) in the Tessaron-Host-Key header, which binds the room to this PC. At the end every
// pipe is shut down, so the pad server keeps the relayed phones' slots for their return as it
// does for any phone whose connection ended.
RelayEnd RelaySession(const std::string& room);
// The file that keeps this PC's relay secret, beside the pairing key; made, readable by this
// user only, on the first relay session.
std::string RelaySecretPath();
// Opens the pipe of a relayed phone, closing any pipe that id already had. When the pad
// server cannot be reached the relay is told at once that the phone's pipe ended.
void PipeOpen(int64_t id);

// One relay message as the session reads it.
struct RelayMessage {
    enum class Kind { Ignored, Open, Text, Close };
    Kind kind = Kind::Ignored;
    int64_t id = 0;
    std::string text;  // Text only
};
RelayMessage ParseRelayMessage(const std::string& message);
// The masked client frame that carries a phone's text into its pipe. Empty when no random
// mask could be drawn.
std::string PipeFrame(std::string_view text);

namespace testing {
// Replaces the relay thread's pause between attempts, given in milliseconds; the relay thread
// ends when it answers false. Set before the relay thread starts.
void SetRelayWait(std::function<bool(int milliseconds)> wait);
// Time between keep-alives instead of 20 s.
void SetKeepAliveInterval(int milliseconds);
// Reads bytes as a session reads what the relay sends (frames, then messages), without a
// connection: for fuzzing the reader.
void ReadRelayBytes(std::string_view bytes);
}  // namespace testing

}  // namespace phonepad
