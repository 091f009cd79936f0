// The header reader the pad server reads requests with and the relay's pipes read the pad
// server's answers with.
#pragma once

#include <string>

#include "platform/Socket.h"

namespace phonepad {

// Reads a head up to and including the blank line, and nothing after it (that stays on the
// socket). Empty when the peer closes, errs or times out first, or after 8192 bytes.
std::string ReadRequestHead(platform::Socket& socket);

}  // namespace phonepad
