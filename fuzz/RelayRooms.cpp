// The relay's rooms driven by a script: each step picks one of a few peers and does what a
// connection can do (join as PC, with or without one of two host keys, or as phone in one of
// three rooms, from one of two addresses; send a text; leave) or lets time pass. A peer the rooms closed must
// hear nothing more, and once every peer has left no room may be left behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/relay/Rooms.h"

namespace {

struct ScriptPeer : relay::Peer {
    bool closed = false;
    void Send(std::string) override {
        if (closed) std::abort();
    }
    void Close(relay::CloseReason) override {
        if (closed) std::abort();
        closed = true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    relay::Limits limits;
    limits.phonesPerRoom = 3;
    limits.maxRooms = 2;
    limits.maxText = 64;
    limits.phoneBurst = 6;
    limits.hostWaitMs = 50;
    limits.roomsPerAddress = 1;
    limits.connectionsPerAddress = 4;
    limits.hostKeyKeptMs = 200;
    limits.rememberedRooms = 1;
    relay::Rooms rooms(limits);
    const std::string addresses[2] = {"10.0.0.1", "10.0.0.2"};
    const std::string keys[2] = {std::string(64, '1'), std::string(64, '2')};
    const std::string names[3] = {std::string(64, 'a'), std::string(64, '0'), std::string(63, 'a') + "G"};
    ScriptPeer peers[6];
    int64_t now = 0;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty()) {
        const uint8_t step = static_cast<uint8_t>(input[0]);
        input.remove_prefix(1);
        const int which = (step >> 3) % 6;
        ScriptPeer& peer = peers[which];
        const std::string& room = names[(step >> 6) % 3];
        const std::string& address = addresses[which % 2];
        switch (step & 7) {
            case 0:
                if (!peer.closed) rooms.AddHost(room, &peer, now, address);
                break;
            case 1:
                if (!peer.closed) rooms.AddPhone(room, &peer, now, address);
                break;
            case 6:
            case 7:
                if (!peer.closed) rooms.AddHost(room, &peer, now, address, keys[step & 1]);
                break;
            case 2:
            case 3: {
                // A text: up to the next newline.
                const size_t end = input.find('\n');
                if (!peer.closed) rooms.Text(&peer, input.substr(0, end), now);
                input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
                break;
            }
            case 4:
                rooms.Left(&peer);
                peer = ScriptPeer();  // the connection is gone; the slot may connect anew
                break;
            case 5:
                now += step;
                rooms.Tick(now);
                break;
        }
        if (rooms.RememberedCount() > limits.rememberedRooms) std::abort();
    }
    for (ScriptPeer& peer : peers) rooms.Left(&peer);
    if (rooms.RoomCount() != 0 || rooms.PeerCount() != 0) std::abort();
    return 0;
}
