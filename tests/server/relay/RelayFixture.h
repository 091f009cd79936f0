// A relay served in-process on 127.0.0.1 by a thread of its own, and helpers to read what
// WebSocket clients are told when the relay closes them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "server/relay/RelayServer.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WebSocketClient.h"

namespace relaytest {

inline std::string Room(char fill) {
    return std::string(64, fill);
}
inline std::string HostTarget(const std::string& room) {
    return "/relay/host?room=" + room;
}
inline std::string PhoneTarget(const std::string& room) {
    return "/relay/phone?room=" + room;
}

// The status code of the next close frame, skipping texts; 0 when none came.
inline int CloseCodeOf(testsupport::WebSocketClient& client, int timeoutMs = 5000) {
    util::WebSocketFrame frame;
    while (client.Receive(frame, timeoutMs)) {
        if (frame.opcode == util::wsop::Close) {
            if (frame.payload.size() < 2) return 1005;
            return (static_cast<uint8_t>(frame.payload[0]) << 8) | static_cast<uint8_t>(frame.payload[1]);
        }
    }
    return 0;
}

class RelayProcess {
public:
    explicit RelayProcess(relay::ServerOptions options)
        : server_(std::move(options), [](const std::string&) {}) {
        std::string error;
        started_ = server_.Start(error);
        EXPECT_TRUE(started_) << error;
        if (started_) thread_ = std::thread([this] { server_.Run(); });
    }
    ~RelayProcess() {
        server_.Stop();
        if (thread_.joinable()) thread_.join();
    }
    uint16_t Port() const { return server_.Port(); }
    relay::Server& Server() { return server_; }

private:
    relay::Server server_;
    bool started_ = false;
    std::thread thread_;
};

}  // namespace relaytest
