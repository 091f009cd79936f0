#include "phonepad/RequestHead.h"

namespace phonepad {

namespace {
constexpr size_t kMaxHeadBytes = 8192;
}

std::string ReadRequestHead(platform::Socket& socket) {
    std::string head;
    while (head.size() < kMaxHeadBytes) {
        char byte = 0;
        if (socket.Receive(&byte, 1) != 1) return {};
        head += byte;
        if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) return head;
    }
    return {};
}

}  // namespace phonepad
