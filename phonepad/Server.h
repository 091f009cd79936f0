// The pad server: phones load the pad page from this PC and talk back over a WebSocket on the
// same port (8732 to 8741). It runs from its first successful start until the program ends;
// phonepad.json in the storage folder remembers the room key that pairs phones with this PC
// and whether the server was on, so it starts again at the next launch.
#pragma once

#include <cstdint>
#include <string>

#include "phonepad/RequestHead.h"
#include "platform/Socket.h"

namespace phonepad {

// Starts the server unless it runs; true when it runs afterwards. Main thread only.
bool Start();
// At start-up: starts the server when it was on at the last run.
void Resume();
bool Running();
// The pairing token: the running server's, else the one in phonepad.json, or a new one stored there.
std::string RoomKey();
// The port the server listens on; 0 when it does not run.
uint16_t ListenPort();
// Whether the relay should be tried (TESSARON_NO_RELAY unset), read at the start.
bool RelayWanted();

namespace testing {
// Binds to this address instead of all IPv4 addresses (tests listen on loopback only).
void SetListenAddress(const std::string& address);
// Silence after which a WebSocket is closed, instead of 30 s.
void SetIdleTimeout(int milliseconds);
// Connections being served right now.
int OpenConnections();
}  // namespace testing

}  // namespace phonepad
