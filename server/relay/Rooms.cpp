/*
 * Keeps the relay's rooms as plain tables. It maps close reasons to WebSocket codes and texts,
 * builds the three JSON messages sent to a PC, and admits PCs and phones under the caps held in
 * Shared. AddHost and AddPhone take the shared lock, check the room name, the address limits and
 * the host key, then record the peer in peers_ and in its room. Text rate-limits each member and
 * passes a phone's text to its PC (or queues it) and a PC's message to one phone of the same room.
 * Remove undoes the tables and counts, and CloseIfEmpty turns an empty room's key into a
 * remembered entry that Forget and Tick expire.
 */
#include "server/relay/Rooms.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>

#include "util/Json.h"
#include "util/RelayWire.h"

namespace relay {

// Generic reasons use the standard WebSocket codes (1000 normal, 1001 going away, 1008 policy
// violation, 1009 too big); the relay's own reasons take their codes from the wire constants, and
// the return after the switch covers a value outside the enum.
uint16_t CloseCode(CloseReason reason) {
    switch (reason) {
        case CloseReason::Normal:
            return 1000;
        case CloseReason::TooLarge:
            return 1009;
        case CloseReason::TooFast:
            return 1008;
        case CloseReason::Replaced:
            return util::relaywire::kReplaced;
        case CloseReason::HostLeft:
            return util::relaywire::kHostLeft;
        case CloseReason::NoHost:
            return util::relaywire::kNoHost;
        case CloseReason::RoomFull:
            return util::relaywire::kRoomFull;
        case CloseReason::TooManyRooms:
            return util::relaywire::kTooManyRooms;
        case CloseReason::NotThisPc:
            return util::relaywire::kNotThisPc;
        case CloseReason::TooManyHere:
            return util::relaywire::kTooManyHere;
        case CloseReason::GoingAway:
            return 1001;
    }
    return 1000;
}

// The reason text carried in the close frame; Normal closes carry none.
const char* CloseText(CloseReason reason) {
    switch (reason) {
        case CloseReason::Normal:
            return "";
        case CloseReason::TooLarge:
            return "message too large";
        case CloseReason::TooFast:
            return "too many messages";
        case CloseReason::Replaced:
            return "another PC took this room";
        case CloseReason::HostLeft:
            return "the PC left";
        case CloseReason::NoHost:
            return "the PC is not connected";
        case CloseReason::RoomFull:
            return "the room is full";
        case CloseReason::TooManyRooms:
            return "the relay is full";
        case CloseReason::NotThisPc:
            return "this room belongs to another PC";
        case CloseReason::TooManyHere:
            return "too many rooms or connections from this address";
        case CloseReason::GoingAway:
            return "the relay is restarting";
    }
    return "";
}

// Upper-case hex or any length but 64 fails, so such a name ends as BadRoom before any limit is
// checked.
bool ValidRoomName(std::string_view room) {
    if (room.size() != 64) return false;
    return std::all_of(room.begin(), room.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

namespace {

namespace wire = util::relaywire;

std::string OpenMessage(int64_t id) {
    return std::string("{\"") + wire::kOpenKey + "\":" + std::to_string(id) + "}";
}
std::string CloseMessage(int64_t id) {
    return std::string("{\"") + wire::kCloseKey + "\":" + std::to_string(id) + "}";
}
// The busiest message of all (every button a phone presses), built in one allocation.
std::string TextMessage(int64_t id, std::string_view text) {
    std::string message;
    message.reserve(text.size() + 40);
    message += "{\"";
    message += wire::kPhoneKey;
    message += "\":";
    // 24 bytes hold every int64 in decimal, so to_chars cannot run out of room here.
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, id);
    message.append(digits, written.ptr);
    message += ",\"";
    message += wire::kTextKey;
    message += "\":";
    util::AppendJsonQuoted(message, text);
    message += '}';
    return message;
}

// Equal host keys, in a time that does not tell how much of them matched.
bool SameKey(const std::string& a, const std::string& b) {
    // Only the lengths decide early; the loop ORs the XOR of every byte pair and runs over the
    // whole key whatever it finds.
    if (a.size() != b.size()) return false;
    unsigned difference = 0;
    for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// A JSON number as a phone id; false for fractions, huge values and anything not a number.
bool PhoneId(const util::Json& value, int64_t& id) {
    if (value.kind != util::Json::Number) return false;
    const double number = value.number;
    // 9e15 stays below 2^53, where a double still holds every integer exactly; 3.5 fails the floor
    // test, and 0 and negatives fail the lower bound, which matches ids starting at 1.
    if (!std::isfinite(number) || number < 1 || number > 9.0e15 || number != std::floor(number)) return false;
    id = static_cast<int64_t>(number);
    return true;
}

}  // namespace

// A null shared gets a fresh private state, so a Rooms on its own counts the caps by itself.
Rooms::Rooms(Limits limits, std::function<void(const std::string&)> log, std::shared_ptr<Shared> shared)
    : limits_(limits), log_(std::move(log)), shared_(shared ? std::move(shared) : SharedState()) {}

std::shared_ptr<Rooms::Shared> Rooms::SharedState() {
    return std::make_shared<Shared>();
}

void Rooms::Log(const std::string& room, const char* what) {
    if (log_) log_("room " + room.substr(0, 8) + " " + what);
}

// A new address starts with a full bucket of roomsPerAddress tokens; refills run at
// roomOpensPerMinute per 60000 ms. With 16 and 60, a bucket at 10 tokens gains 0.5 after 500 ms. A
// time not later than lastMs leaves the bucket as it is. No token is taken here; Open takes it.
Rooms::Bucket& Rooms::Openings(const std::string& address, int64_t nowMs) {
    const double burst = static_cast<double>(limits_.roomsPerAddress);
    auto [found, added] = shared_->openingsByAddress.try_emplace(address, Bucket{burst, nowMs});
    Bucket& bucket = found->second;
    if (!added && nowMs > bucket.lastMs) {
        bucket.tokens =
            std::min(burst, bucket.tokens + (nowMs - bucket.lastMs) * limits_.roomOpensPerMinute / 60000.0);
        bucket.lastMs = nowMs;
    }
    return bucket;
}

// The connection cap applies even when joining an open room, and the 64th connection of an address
// is the last one let in. Joining an open room needs no opening allowance; a new room needs both
// room count under the cap and a whole token.
bool Rooms::AddressMayJoin(const std::string& room, const std::string& address, int64_t nowMs) {
    auto peers = shared_->peersByAddress.find(address);
    if (peers != shared_->peersByAddress.end() && peers->second >= limits_.connectionsPerAddress)
        return false;
    if (rooms_.count(room)) return true;
    auto opened = shared_->roomsByAddress.find(address);
    if (opened != shared_->roomsByAddress.end() && opened->second >= limits_.roomsPerAddress) return false;
    return Openings(address, nowMs).tokens >= 1;
}

// An open room is returned without charging anyone. A new room is charged to address, one room and
// one opening token, and takes back a remembered key, whose map and list entries both go so Forget
// never meets it. Null only at the shared room cap.
Rooms::Room* Rooms::Open(const std::string& room, const std::string& address) {
    auto found = rooms_.find(room);
    if (found != rooms_.end()) return &found->second;
    if (shared_->openRooms >= limits_.maxRooms) return nullptr;
    Log(room, "opened");
    ++shared_->openRooms;
    Room& opened = rooms_[room];
    opened.opener = address;
    ++shared_->roomsByAddress[address];
    Openings(address, nowMs_).tokens -= 1;
    auto remembered = remembered_.find(room);
    if (remembered != remembered_.end()) {
        opened.hostKey = std::move(remembered->second.hostKey);
        closedOrder_.erase(remembered->second.inOrder);
        remembered_.erase(remembered);
    }
    return &opened;
}

// A room stays while it has a PC or any phone. The opener's count is erased at zero so the map
// holds only addresses with rooms.
void Rooms::CloseIfEmpty(const std::string& room) {
    auto found = rooms_.find(room);
    if (found == rooms_.end() || found->second.host || !found->second.phones.empty()) return;
    auto opener = shared_->roomsByAddress.find(found->second.opener);
    if (opener != shared_->roomsByAddress.end() && --opener->second == 0)
        shared_->roomsByAddress.erase(opener);
    if (!found->second.hostKey.empty()) {
        closedOrder_.push_back(room);
        remembered_[room] = {std::move(found->second.hostKey), nowMs_, std::prev(closedOrder_.end())};
        Forget(nowMs_);
    }
    rooms_.erase(found);
    --shared_->openRooms;
    Log(room, "closed");
}

// closedOrder_ runs oldest first, so the loop stops at the first entry both young enough and
// within rememberedRooms; at 100001 remembered rooms the oldest goes even if young.
void Rooms::Forget(int64_t nowMs) {
    while (!closedOrder_.empty()) {
        auto oldest = remembered_.find(closedOrder_.front());
        if (nowMs - oldest->second.closedMs < limits_.hostKeyKeptMs &&
            remembered_.size() <= limits_.rememberedRooms)
            break;
        remembered_.erase(oldest);
        closedOrder_.pop_front();
    }
}

Rooms::Joined Rooms::AddHost(const std::string& room, Peer* host, int64_t nowMs, const std::string& address,
                             const std::string& hostKey) {
    // Recursive, since replacing a PC calls Remove, which locks again.
    std::lock_guard lock(shared_->mutex);
    nowMs_ = nowMs;
    if (!ValidRoomName(room)) return Joined::BadRoom;
    // A peer already in any room gets Ok and nothing changes.
    if (peers_.count(host)) return Joined::Ok;
    if (!AddressMayJoin(room, address, nowMs)) return Joined::TooManyHere;
    auto found = rooms_.find(room);
    const Remembered* closed = nullptr;
    // The key the room is bound to: the open room's, else that of a remembered closed room, else
    // none.
    if (found == rooms_.end()) {
        auto remembered = remembered_.find(room);
        if (remembered != remembered_.end()) closed = &remembered->second;
    }
    const std::string& boundKey = found != rooms_.end() ? found->second.hostKey
                                  : closed              ? closed->hostKey
                                                        : std::string();
    if (!boundKey.empty() && !SameKey(boundKey, hostKey)) {
        if (log_) log_("room " + room.substr(0, 8) + " refused a PC without its key, from " + address);
        return Joined::NotThisPc;
    }
    // The old PC leaves with keepRoom so the room, its key and its opener's count survive; Remove
    // also closes its phones as HostLeft, so none remain for the loop below.
    if (found != rooms_.end() && found->second.host) {
        // The phones spoke to the old PC; they come back to the new one on their own.
        Peer* old = found->second.host;
        Remove(old, false, true);
        old->Close(CloseReason::Replaced);
    }
    Room* target = Open(room, address);
    if (!target) return Joined::TooManyRooms;
    // An empty hostKey leaves the room unbound, for the next PC that brings a key.
    if (target->hostKey.empty()) target->hostKey = hostKey;
    target->host = host;
    Member& member = peers_[host];
    member.room = room;
    member.address = address;
    member.host = true;
    member.joinedMs = nowMs;
    member.bucket = {limits_.hostBurst, nowMs};
    ++shared_->peersByAddress[address];
    // Phones that waited for a PC are announced, then their queued texts follow in the order sent;
    // shrink_to_fit frees the queue's buffer.
    for (Peer* phone : target->phones) {
        Member& waiting = peers_[phone];
        host->Send(OpenMessage(waiting.id));
        for (const std::string& text : waiting.queued) host->Send(TextMessage(waiting.id, text));
        waiting.queued.clear();
        waiting.queued.shrink_to_fit();
    }
    return Joined::Ok;
}

Rooms::Joined Rooms::AddPhone(const std::string& room, Peer* phone, int64_t nowMs,
                              const std::string& address) {
    std::lock_guard lock(shared_->mutex);
    nowMs_ = nowMs;
    if (!ValidRoomName(room)) return Joined::BadRoom;
    if (peers_.count(phone)) return Joined::Ok;
    auto found = rooms_.find(room);
    // A full room is refused before the address is charged anything.
    if (found != rooms_.end() && found->second.phones.size() >= limits_.phonesPerRoom)
        return Joined::RoomFull;
    if (!AddressMayJoin(room, address, nowMs)) return Joined::TooManyHere;
    Room* target = Open(room, address);
    if (!target) return Joined::TooManyRooms;
    // Ids come from the shared counter, so phones in Rooms on different threads never share one.
    const int64_t id = shared_->nextId++;
    target->phones.push_back(phone);
    phonesById_[id] = phone;
    Member& member = peers_[phone];
    member.room = room;
    member.address = address;
    member.id = id;
    member.joinedMs = nowMs;
    member.bucket = {limits_.phoneBurst, nowMs};
    ++shared_->peersByAddress[address];
    if (target->host) target->host->Send(OpenMessage(id));
    return Joined::Ok;
}

// Tokens per second, capped at the burst. A phone at 0 tokens has 3 after 50 ms at 60 per second;
// a full phone may send 120 at once.
bool Rooms::TakeToken(Member& member, int64_t nowMs) {
    const double rate = member.host ? limits_.hostRate : limits_.phoneRate;
    const double burst = member.host ? limits_.hostBurst : limits_.phoneBurst;
    if (nowMs > member.bucket.lastMs) {
        member.bucket.tokens =
            std::min(burst, member.bucket.tokens + (nowMs - member.bucket.lastMs) * rate / 1000.0);
        member.bucket.lastMs = nowMs;
    }
    if (member.bucket.tokens < 1) return false;
    member.bucket.tokens -= 1;
    return true;
}

// No lock here: texts touch only this instance's tables until a drop.
void Rooms::Text(Peer* peer, std::string_view text, int64_t nowMs) {
    nowMs_ = nowMs;
    ++texts_;
    auto found = peers_.find(peer);
    if (found == peers_.end()) return;
    Member& member = found->second;
    // Over the rate the sender is closed as TooFast and, if a phone, its PC hears the close.
    if (!TakeToken(member, nowMs)) {
        Drop(peer, CloseReason::TooFast, true);
        return;
    }
    if (member.host) {
        HostText(peer, member, text);
    } else {
        PhoneText(peer, member, text);
    }
}

void Rooms::PhoneText(Peer* phone, Member& member, std::string_view text) {
    if (text.size() > limits_.maxText) {
        Drop(phone, CloseReason::TooLarge, true);
        return;
    }
    Room& room = rooms_[member.room];
    if (room.host) {
        room.host->Send(TextMessage(member.id, text));
    } else if (member.queued.size() < limits_.queuedWhileWaiting) {
        member.queued.emplace_back(text);
    }
}

void Rooms::HostText(Peer* host, Member& member, std::string_view text) {
    (void)host;
    // The whole message is capped before parsing; messages too long are ignored, not dropped.
    if (text.size() > limits_.maxHostMessage) return;
    bool ok = false;
    const util::Json message = util::ParseJson(std::string(text), ok);
    if (!ok || message.kind != util::Json::Object) return;
    int64_t id = 0;
    const util::Json& data = message[wire::kTextKey];
    // A phone id with a string text is a message; otherwise a valid id under the close key asks
    // the relay to close that phone.
    const bool isMessage = PhoneId(message[wire::kPhoneKey], id) && data.kind == util::Json::String;
    if (!isMessage && !PhoneId(message[wire::kCloseKey], id)) return;  // keep-alives and anything unknown
    auto phone = phonesById_.find(id);
    // A PC reaches only the phones of its own room.
    if (phone == phonesById_.end() || peers_[phone->second].room != member.room) return;
    if (isMessage) {
        // The text goes to the phone as it was decoded, without the JSON around it; a text over
        // maxText is skipped.
        if (data.text.size() <= limits_.maxText) phone->second->Send(data.text);
    } else {
        // The PC is not told, since it asked for the close.
        Drop(phone->second, CloseReason::Normal, false);
    }
}

void Rooms::Remove(Peer* peer, bool tellHost, bool keepRoom) {
    std::lock_guard lock(shared_->mutex);
    auto found = peers_.find(peer);
    if (found == peers_.end()) return;
    const std::string roomName = found->second.room;
    const bool host = found->second.host;
    const int64_t id = found->second.id;
    // The address count is erased at zero, so AddressMayJoin finds no entry for an address holding
    // nothing.
    auto fromAddress = shared_->peersByAddress.find(found->second.address);
    if (fromAddress != shared_->peersByAddress.end() && --fromAddress->second == 0)
        shared_->peersByAddress.erase(fromAddress);
    peers_.erase(found);
    Room& room = rooms_[roomName];
    if (host) {
        room.host = nullptr;
        // The phones were the old PC's players; they rejoin and wait for the next one.
        const std::vector<Peer*> phones = room.phones;
        for (Peer* phone : phones) {
            // keepRoom keeps the room in rooms_ while the loop still uses the reference to it; the
            // room closes once below.
            Remove(phone, false, true);
            phone->Close(CloseReason::HostLeft);
        }
    } else {
        room.phones.erase(std::remove(room.phones.begin(), room.phones.end(), peer), room.phones.end());
        phonesById_.erase(id);
        if (tellHost && room.host) room.host->Send(CloseMessage(id));
    }
    if (!keepRoom) CloseIfEmpty(roomName);
}

// Every reason but Normal counts as a drop. The peer is out of the tables before its close is
// queued.
void Rooms::Drop(Peer* peer, CloseReason reason, bool tellHost) {
    if (reason != CloseReason::Normal) ++drops_;
    Remove(peer, tellHost);
    peer->Close(reason);
}

// A phone that leaves on its own is announced to its PC; no drop is counted.
void Rooms::Left(Peer* peer) {
    Remove(peer, true);
}

void Rooms::Tick(int64_t nowMs) {
    std::lock_guard lock(shared_->mutex);
    nowMs_ = nowMs;
    Forget(nowMs);
    // At most every 60000 ms; Openings refills each bucket to now before it is tested for being
    // full.
    if (nowMs - shared_->openingsSweptMs >= 60000) {
        // A refilled bucket says nothing a new one would not.
        for (auto it = shared_->openingsByAddress.begin(); it != shared_->openingsByAddress.end();) {
            const bool full =
                Openings(it->first, nowMs).tokens >= static_cast<double>(limits_.roomsPerAddress);
            it = full ? shared_->openingsByAddress.erase(it) : std::next(it);
        }
        shared_->openingsSweptMs = nowMs;
    }
    // Collected first, because Drop erases from rooms_ and peers_. With hostWaitMs 30000, a phone
    // that joined at 1000 goes at the first Tick at 31000 or later.
    std::vector<Peer*> expired;
    for (const auto& [name, room] : rooms_) {
        if (room.host) continue;
        for (Peer* phone : room.phones) {
            if (nowMs - peers_[phone].joinedMs >= limits_.hostWaitMs) expired.push_back(phone);
        }
    }
    // No PC is told, as the room has none.
    for (Peer* phone : expired) Drop(phone, CloseReason::NoHost, false);
}

void Rooms::CloseAll(CloseReason reason) {
    // Close only queues the close: nobody leaves the tables during the loop.
    for (const auto& [peer, member] : peers_) peer->Close(reason);
}

// Gives this instance's rooms back to the shared cap and empties the shared per-address tables as
// a whole; no peer is sent anything or closed.
void Rooms::Clear() {
    std::lock_guard lock(shared_->mutex);
    shared_->openRooms -= rooms_.size();
    rooms_.clear();
    peers_.clear();
    phonesById_.clear();
    shared_->roomsByAddress.clear();
    shared_->peersByAddress.clear();
    shared_->openingsByAddress.clear();
    remembered_.clear();
    closedOrder_.clear();
}

}  // namespace relay
