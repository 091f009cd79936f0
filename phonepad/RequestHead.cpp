#include "phonepad/RequestHead.h"

#include <algorithm>

namespace phonepad {

namespace {
constexpr size_t kMaxHeadBytes = 8192;
}

std::string ReadRequestHead(platform::Socket& socket) {
    // What follows the head (a WebSocket's first frames) stays on the socket: each step looks at
    // what has come and takes only the part up to the head's end.
    std::string head;
    char chunk[2048];
    while (head.size() < kMaxHeadBytes) {
        const long seen = socket.Peek(chunk, std::min(sizeof chunk, kMaxHeadBytes - head.size()));
        if (seen <= 0) return {};
        const size_t kept = std::min<size_t>(head.size(), 3);  // an end may straddle two steps
        const std::string window = head.substr(head.size() - kept) + std::string(chunk, static_cast<size_t>(seen));
        const size_t end = window.find("\r\n\r\n");
        const size_t take = end == std::string::npos ? static_cast<size_t>(seen) : end + 4 - kept;
        if (!socket.ReceiveAll(chunk, take)) return {};
        head.append(chunk, take);
        if (end != std::string::npos) return head;
    }
    return {};
}

}  // namespace phonepad
