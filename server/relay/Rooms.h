// The relay's rooms without any sockets: who is in which room, the phone ids, the three messages
// each way between a room's PC (the host) and its phones, and the limits that keep one room or
// one connection from costing the others. Driven from one thread (the server's event loop).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace relay {

// Why the relay ends a connection; each maps to a WebSocket close code and reason.
enum class CloseReason {
    Normal,        // the PC closed this phone, or the relay shuts down
    Replaced,      // a newer PC took the room
    HostLeft,      // the room's PC went away
    NoHost,        // no PC came to the room in time
    RoomFull,      // the room already holds its phones
    TooManyRooms,  // the relay holds its cap of rooms
    TooLarge,      // a text over the size limit
    TooFast,       // messages over the rate limit
};
uint16_t CloseCode(CloseReason reason);
const char* CloseText(CloseReason reason);

// A connection as the rooms see it. Send queues a text; Close ends the connection after what is
// queued. Neither may call back into Rooms.
class Peer {
public:
    virtual ~Peer() = default;
    virtual void Send(std::string text) = 0;
    virtual void Close(CloseReason reason) = 0;
};

struct Limits {
    size_t maxRooms = 10000;
    size_t phonesPerRoom = 8;
    size_t maxText = 1024;          // a phone's text, and the "d" of a host message
    size_t maxHostMessage = 16384;  // a host message as a whole (an escaped "d" is longer)
    double phoneRate = 60;          // messages per second on average...
    double phoneBurst = 120;        // ...and at once
    double hostRate = 600;
    double hostBurst = 1200;
    int64_t hostWaitMs = 30000;      // how long a phone waits for a room's PC
    size_t queuedWhileWaiting = 16;  // a waiting phone's first texts, handed over when the PC comes
};

// Exactly 64 lower-case hexadecimal characters: the SHA-256 text of a room key.
bool ValidRoomName(std::string_view room);

class Rooms {
public:
    enum class Joined { Ok, BadRoom, TooManyRooms, RoomFull };

    // log receives one line per room opened and closed.
    explicit Rooms(Limits limits = {}, std::function<void(const std::string&)> log = {});

    // The room's PC; a PC already there is closed as replaced, with the phones it served.
    Joined AddHost(const std::string& room, Peer* host, int64_t nowMs);
    // A phone gets a fresh id; the PC hears of it at once, or when it arrives.
    Joined AddPhone(const std::string& room, Peer* phone, int64_t nowMs);
    void Text(Peer* peer, std::string_view text, int64_t nowMs);
    // The connection ended on its own; unknown peers are ignored.
    void Left(Peer* peer);
    // Closes phones that waited for a PC longer than allowed.
    void Tick(int64_t nowMs);
    // Forgets everyone without telling them (the event loop is going away).
    void Clear();

    size_t RoomCount() const { return rooms_.size(); }
    size_t PeerCount() const { return peers_.size(); }

private:
    struct Bucket {
        double tokens = 0;
        int64_t lastMs = 0;
    };
    struct Member {
        std::string room;
        bool host = false;
        int64_t id = 0;  // phones only
        int64_t joinedMs = 0;
        Bucket bucket;
        std::vector<std::string> queued;  // texts sent before the PC came
    };
    struct Room {
        Peer* host = nullptr;
        std::vector<Peer*> phones;  // in the order they came
    };

    Room* Open(const std::string& room);
    void CloseIfEmpty(const std::string& room);
    bool TakeToken(Member& member, int64_t nowMs);
    void HostText(Peer* host, Member& member, std::string_view text);
    void PhoneText(Peer* phone, Member& member, std::string_view text);
    // Removes a peer from its room and the tables; sends the PC a close when a phone goes.
    void Remove(Peer* peer, bool tellHost, bool keepRoom = false);
    void Drop(Peer* peer, CloseReason reason, bool tellHost);
    void Log(const std::string& room, const char* what);

    Limits limits_;
    std::function<void(const std::string&)> log_;
    std::unordered_map<std::string, Room> rooms_;
    std::unordered_map<Peer*, Member> peers_;
    std::unordered_map<int64_t, Peer*> phonesById_;
    int64_t nextId_ = 1;
};

}  // namespace relay
