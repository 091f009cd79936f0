// The relay's rooms without any sockets: who is in which room, the phone ids, the three messages
// each way between a room's PC (the host) and its phones, the host key that binds a room to its
// PC, and the limits that keep one room, one connection or one address from costing the others.
// Driven from one thread (the server's event loop).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/RelayWire.h"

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
    NotThisPc,     // a PC without the key of the PC the room belongs to
    TooManyHere,   // the address holds its share of rooms or connections
    GoingAway,     // the relay is stopping: come back at once, to a process still serving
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
    // A phone's text, and the "d" of a host message.
    size_t maxText = util::relaywire::kMaxPhoneText;
    size_t maxHostMessage = 16384;  // a host message as a whole (an escaped "d" is longer)
    double phoneRate = 60;          // messages per second on average...
    double phoneBurst = 120;        // ...and at once
    double hostRate = 600;
    double hostBurst = 1200;
    int64_t hostWaitMs = 30000;      // how long a phone waits for a room's PC
    size_t queuedWhileWaiting = 16;  // a waiting phone's first texts, handed over when the PC comes
    // One address (a household, a phone network's gateway) may open this many rooms and hold
    // this many connections at once.
    size_t roomsPerAddress = 16;
    size_t connectionsPerAddress = 64;
    // Rooms one address may open in a minute on average (roomsPerAddress at once), so that
    // opening and closing rooms cannot wash the remembered host keys out.
    double roomOpensPerMinute = 60;
    // A room's host key outlives the room this long, so a PC coming back finds its room still
    // its own; at most this many closed rooms are remembered.
    int64_t hostKeyKeptMs = 24 * 3600 * 1000LL;
    size_t rememberedRooms = 100000;
};

// Exactly 64 lower-case hexadecimal characters: the SHA-256 text of a room key, and the form of
// a host key (the SHA-256 text of the PC's own secret).
bool ValidRoomName(std::string_view room);

class Rooms {
public:
    enum class Joined { Ok, BadRoom, TooManyRooms, RoomFull, NotThisPc, TooManyHere };
    struct Shared;

    // log receives one line per room opened and closed, and per PC refused for its key. Rooms on
    // several threads (each room on one of them) share the caps on rooms and addresses and the
    // phone ids through shared (SharedState()); without it the rooms keep their own.
    explicit Rooms(Limits limits = {}, std::function<void(const std::string&)> log = {},
                   std::shared_ptr<Shared> shared = nullptr);
    static std::shared_ptr<Shared> SharedState();

    // The room's PC, from address, with its host key (empty from a PC that sends none). The
    // first PC binds the room to its key for as long as the room is open and hostKeyKeptMs
    // after; a later PC with the same key replaces the one there (closed as replaced, with the
    // phones it served), any other is refused. A room bound to no key takes any PC, and the
    // key of the first one that has one.
    Joined AddHost(const std::string& room, Peer* host, int64_t nowMs, const std::string& address = {},
                   const std::string& hostKey = {});
    // A phone gets a fresh id; the PC hears of it at once, or when it arrives.
    Joined AddPhone(const std::string& room, Peer* phone, int64_t nowMs, const std::string& address = {});
    void Text(Peer* peer, std::string_view text, int64_t nowMs);
    // The connection ended on its own; unknown peers are ignored.
    void Left(Peer* peer);
    // Closes phones that waited for a PC longer than allowed.
    void Tick(int64_t nowMs);
    // Forgets everyone without telling them (the event loop is going away).
    void Clear();

    // Closes every connection (the relay is going away); they leave as their closes end.
    void CloseAll(CloseReason reason);
    // A connection the relay cut off for reading too slowly.
    void CountCut() { ++drops_; }

    size_t RoomCount() const { return rooms_.size(); }
    size_t PhoneCount() const { return phonesById_.size(); }
    // Since the start: texts received, and connections the relay ended for their own doing.
    uint64_t Texts() const { return texts_; }
    uint64_t Drops() const { return drops_; }
    size_t PeerCount() const { return peers_.size(); }
    size_t RememberedCount() const { return remembered_.size(); }

private:
    struct Bucket {
        double tokens = 0;
        int64_t lastMs = 0;
    };
    struct Member {
        std::string room;
        std::string address;
        bool host = false;
        int64_t id = 0;  // phones only
        int64_t joinedMs = 0;
        Bucket bucket;
        std::vector<std::string> queued;  // texts sent before the PC came
    };
    struct Room {
        Peer* host = nullptr;
        std::vector<Peer*> phones;  // in the order they came
        std::string opener;         // the address charged with the room
        std::string hostKey;        // empty: not bound to a key
    };
    struct Remembered {
        std::string hostKey;
        int64_t closedMs = 0;
        std::list<std::string>::iterator inOrder;
    };

    // Whether address may add a connection, and open a room when room is not open yet (these
    // and the ones below that count rooms and addresses: under the shared lock).
    bool AddressMayJoin(const std::string& room, const std::string& address, int64_t nowMs);
    // The address's room openings, refilled to nowMs.
    Bucket& Openings(const std::string& address, int64_t nowMs);
    Room* Open(const std::string& room, const std::string& address);
    void Forget(int64_t nowMs);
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
    // Locked while peers join and leave, never while texts pass.
    std::shared_ptr<Shared> shared_;
    // Host keys of closed rooms, and the rooms in the order they closed.
    std::unordered_map<std::string, Remembered> remembered_;
    std::list<std::string> closedOrder_;
    int64_t nowMs_ = 0;  // the latest time any call gave
    uint64_t texts_ = 0, drops_ = 0;
};

struct Rooms::Shared {
    std::recursive_mutex mutex;
    size_t openRooms = 0;
    int64_t nextId = 1;
    std::unordered_map<std::string, size_t> roomsByAddress, peersByAddress;
    std::unordered_map<std::string, Bucket> openingsByAddress;
    int64_t openingsSweptMs = 0;
};

}  // namespace relay
