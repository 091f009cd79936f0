// What the phone relay and the program's relay client say to each other, for both sides to
// include: the PC's host-key header, the keys of the JSON messages, the close statuses beyond
// the standard ones, and the longest text a phone may send.
//
// Messages: {"o":id} a phone opened (relay to PC); {"m":id,"d":text} a phone's text, either
// way; {"c":id} a phone closed, or the PC closes it; {} keeps the connection alive.
#pragma once

#include <cstddef>
#include <cstdint>

namespace util::relaywire {

// The SHA-256 text of a secret only the PC holds; a header, so no access log keeps it.
constexpr char kHostKeyHeader[] = "Tessaron-Host-Key";

constexpr char kOpenKey[] = "o";
constexpr char kPhoneKey[] = "m";
constexpr char kTextKey[] = "d";
constexpr char kCloseKey[] = "c";

constexpr uint16_t kReplaced = 4000;      // a newer PC took the room
constexpr uint16_t kHostLeft = 4001;      // the room's PC went away
constexpr uint16_t kNoHost = 4002;        // no PC came to the room in time
constexpr uint16_t kRoomFull = 4003;      // the room already holds its phones
constexpr uint16_t kTooManyRooms = 4004;  // the relay holds its cap of rooms
constexpr uint16_t kNotThisPc = 4005;     // a PC without the key of the PC the room belongs to
constexpr uint16_t kTooManyHere = 4006;   // the address holds its share of rooms or connections

constexpr size_t kMaxPhoneText = 1024;

}  // namespace util::relaywire
