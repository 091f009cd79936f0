/*
 * Keeps the four player slots and the button bits phones send, all under one mutex. Connection
 * threads call HandleText and ConnectionClosed. HandleText sends a bare number to HandleButtons
 * and a JSON object to HandleBye or HandleHello. ConnectionClosed empties a slot but keeps its id
 * and name as a 10 s reservation. The game and the menus read SlotButtons and Buttons: presses
 * gathered since the last read, ORed with the buttons of phones heard from within the last second,
 * after which the gathered bits are cleared. HandleHello and Disconnect send their messages only
 * after the lock is released.
 */
#include "phonepad/Slots.h"

#include <array>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

#include "phonepad/Client.h"
#include "util/Json.h"
#include "util/Workers.h"

namespace phonepad {

namespace {

// A slot that has an id but no client stays reserved for this long after releasedAt.
constexpr int64_t kReservationMs = 10000;
// A phone's last mask counts as held only while its last message is under a second old. Example:
// at lastActivity 5000, it still counts at 5999 but not at 6000.
constexpr int64_t kHeldButtonsMs = 1000;
constexpr size_t kMaxIdBytes = 40;
constexpr size_t kMaxNameChars = 16;

// id is what lets a returning phone take its slot back. client is null while nobody is connected.
// releasedAt is set by ConnectionClosed.
struct Slot {
    std::string id;
    std::string name;
    std::shared_ptr<Client> client;
    int64_t releasedAt = 0;
};

// allPhones feeds Buttons and slotMasks feeds SlotButtons. Each one gathers presses until its own
// reader clears it.
struct PadState {
    std::mutex lock;  // the pad lock
    std::array<Slot, kSlotCount> slots;
    uint32_t allPhones = 0;
    std::array<uint32_t, kSlotCount> slotMasks{};
};

PadState& Pad() {
    // Never destroyed: connection threads may still be ending while statics are torn down.
    static PadState* state = new PadState();
    return *state;
}

// Read without the pad lock, so a change takes effect at the next placement or listing.
std::atomic<uint32_t> gamepadPorts{0};

bool PortHasGamepad(int slot) {
    return (gamepadPorts.load() >> slot) & 1u;
}

// Example: released at 1000, the slot is still reserved at 10999 and free at 11000. A reset slot
// has no id, so it is never reserved.
bool Reserved(const Slot& slot, int64_t now) {
    return !slot.client && !slot.id.empty() && now - slot.releasedAt < kReservationMs;
}

bool Free(const Slot& slot, int64_t now) {
    return !slot.client && !Reserved(slot, now);
}

void ResetSlot(Slot& slot) {
    slot = Slot{};
}

// The client is left in no slot. It keeps its connection, so a later hello can seat it again.
void LoseSlot(Client& client) {
    client.slot = -1;
    client.buttons = 0;
}

bool InSlotRange(int slot) {
    return static_cast<unsigned>(slot) < kSlotCount;
}

uint32_t HeldButtons(const Slot& slot, int64_t now) {
    if (slot.client && now - slot.client->lastActivity < kHeldButtonsMs) return slot.client->buttons;
    return 0;
}

// Sends the kicked message (when kicker is given) and pushes the client off the network.
void SendAway(Client& client, const std::string* kickerName) {
    if (kickerName) SendText(client, "{\"kicked\":" + util::JsonQuote(*kickerName) + "}");
    client.socket.Shutdown(platform::Socket::Side::Both);
}

// lastActivity moves even without a slot. The mask keeps only kMessageBits: -1 casts to all ones
// and becomes exactly those bits. Presses are ORed into both accumulators, while buttons is
// replaced by the latest mask.
void HandleButtons(Client& client, int64_t value) {
    PadState& pad = Pad();
    std::lock_guard<std::mutex> hold(pad.lock);
    client.lastActivity = NowMs();
    if (client.slot < 0) return;
    const uint32_t mask = static_cast<uint32_t>(value) & buttons::kMessageBits;
    pad.allPhones |= mask;
    pad.slotMasks[client.slot] |= mask;
    client.buttons = mask;
}

// The slot is reset only when this client holds it. That clears the id, so no reservation follows
// a goodbye.
void HandleBye(Client& client) {
    PadState& pad = Pad();
    std::lock_guard<std::mutex> hold(pad.lock);
    if (client.slot >= 0 && pad.slots[client.slot].client.get() == &client) ResetSlot(pad.slots[client.slot]);
    LoseSlot(client);
}

// The slot is chosen in this order: the client's current slot, then a slot with the same id, then
// a free slot, then the slot named by kick. Ports with a gamepad are skipped at every step except
// the first.
void HandleHello(const std::shared_ptr<Client>& client, const util::Json& message) {
    const std::string name = CleanName(message["hello"].text);
    std::string id = message["id"].Text().substr(0, kMaxIdBytes);
    // This default is different for every connection, so a phone without an id cannot reclaim its
    // slot after it reconnects.
    if (id.empty()) id = "s" + std::to_string(client->connectionNumber);
    int kick = -1;
    // Casting a non-finite or out-of-range double to int is undefined. Values under 1e9 in
    // magnitude fit, and fractions are truncated toward zero.
    if (message["kick"].kind == util::Json::Number && std::isfinite(message["kick"].number) &&
        std::fabs(message["kick"].number) < 1e9)
        kick = static_cast<int>(message["kick"].number);

    std::shared_ptr<Client> kicked, displaced;
    std::string reply;
    {
        PadState& pad = Pad();
        std::lock_guard<std::mutex> hold(pad.lock);
        const int64_t now = NowMs();
        int chosen = -1;
        if (client->slot >= 0) chosen = client->slot;
        for (int i = 0; chosen < 0 && i < kSlotCount; ++i)
            if (pad.slots[i].id == id && !PortHasGamepad(i)) chosen = i;
        // Another connection that holds this id's slot loses it and is sent away without a kicked
        // message.
        if (chosen >= 0 && chosen != client->slot && pad.slots[chosen].client) {
            displaced = pad.slots[chosen].client;
            LoseSlot(*displaced);
        }
        for (int i = 0; chosen < 0 && i < kSlotCount; ++i)
            if (Free(pad.slots[i], now) && !PortHasGamepad(i)) chosen = i;
        // kick takes the slot even from a seated phone. The default -1 fails InSlotRange.
        if (chosen < 0 && InSlotRange(kick) && !PortHasGamepad(kick)) {
            chosen = kick;
            if (pad.slots[kick].client) {
                kicked = pad.slots[kick].client;
                LoseSlot(*kicked);
            }
        }
        // Example with a gamepad on port 1:
        // {"full":[{"slot":0,"name":"..."},{"slot":2,...},{"slot":3,...}]}.
        if (chosen < 0) {
            reply = "{\"full\":[";
            bool first = true;
            for (int i = 0; i < kSlotCount; ++i) {
                if (PortHasGamepad(i)) continue;
                if (!first) reply += ",";
                first = false;
                reply += "{\"slot\":" + std::to_string(i) +
                         ",\"name\":" + util::JsonQuote(pad.slots[i].name) + "}";
            }
            reply += "]}";
        } else {
            Slot& slot = pad.slots[chosen];
            slot.id = id;
            slot.name = name;
            slot.client = client;
            client->slot = chosen;
            reply = "{\"slot\":" + std::to_string(chosen) + ",\"name\":" + util::JsonQuote(name) + "}";
        }
    }
    // The sends happen after the lock is released, so a slow phone never stalls the pad lock.
    if (kicked) SendAway(*kicked, &name);
    if (displaced) SendAway(*displaced, nullptr);
    SendText(*client, reply);
}

}  // namespace

// A character is one byte, or a whole UTF-8 sequence whose length is read from its lead byte. A
// stray continuation byte counts as one character. Example: "  Ace  " gives "Ace". Only spaces are
// trimmed.
std::string CleanName(std::string_view raw) {
    std::string name;
    size_t characters = 0;
    for (size_t i = 0; i < raw.size() && characters < kMaxNameChars;) {
        const auto byte = static_cast<unsigned char>(raw[i]);
        if (byte < 0x20 || byte == 0x7F || byte == '"' || byte == '\\') {
            ++i;
            continue;
        }
        size_t length = 1;
        if ((byte & 0xE0) == 0xC0)
            length = 2;
        else if ((byte & 0xF0) == 0xE0)
            length = 3;
        else if ((byte & 0xF8) == 0xF0)
            length = 4;
        // A sequence cut off at the end is copied only as far as the input goes.
        length = std::min(length, raw.size() - i);
        name.append(raw.substr(i, length));
        i += length;
        ++characters;
    }
    const size_t begin = name.find_first_not_of(' ');
    if (begin == std::string::npos) return "Player";
    return name.substr(begin, name.find_last_not_of(' ') - begin + 1);
}

// Whitespace means a space or \t through \r. Anything after the digits is ignored: "  -3x" gives
// -3. Longer numbers wrap modulo 2^64, and only the low bits survive masking.
bool ParseButtonMessage(std::string_view text, int64_t& value) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    uint64_t magnitude = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits)
        magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - '0');  // only the low bits matter
    if (digits == 0) return false;
    value = static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
    return true;
}

std::string MacMessage(const std::string& pcName) {
    return "{\"mac\":" + util::JsonQuote(pcName) + "}";
}

void HandleText(const std::shared_ptr<Client>& client, std::string_view payload) {
    if (payload.empty()) return;
    if (payload[0] != '{') {
        int64_t value = 0;
        if (ParseButtonMessage(payload, value)) HandleButtons(*client, value);
        return;
    }
    bool ok = false;
    const util::Json message = util::ParseJson(std::string(payload), ok);
    if (!ok || message.kind != util::Json::Object) return;
    // A message carrying both bye and hello is treated as bye.
    if (!message["bye"].IsNull()) {
        HandleBye(*client);
        return;
    }
    if (message["hello"].kind == util::Json::String) HandleHello(client, message);
}

void ConnectionClosed(const std::shared_ptr<Client>& client) {
    PadState& pad = Pad();
    std::lock_guard<std::mutex> hold(pad.lock);
    // A kicked or displaced client already has slot -1, so its slot is left as it is. The id and
    // name stay behind, which reserves the slot.
    if (client->slot >= 0 && pad.slots[client->slot].client == client) {
        Slot& slot = pad.slots[client->slot];
        slot.client.reset();
        slot.releasedAt = NowMs();
    }
    LoseSlot(*client);
}

uint32_t SlotButtons(int slot) {
    if (!InSlotRange(slot)) return 0;
    PadState& pad = Pad();
    std::lock_guard<std::mutex> hold(pad.lock);
    const uint32_t result = pad.slotMasks[slot] | HeldButtons(pad.slots[slot], NowMs());
    // Clears only this slot's presses. allPhones is kept for Buttons.
    pad.slotMasks[slot] = 0;
    return result;
}

bool SlotTaken(int slot) {
    if (!InSlotRange(slot)) return false;
    PadState& pad = Pad();
    std::lock_guard<std::mutex> hold(pad.lock);
    const Slot& entry = pad.slots[slot];
    return entry.client || Reserved(entry, NowMs());
}

uint32_t Buttons() {
    PadState& pad = Pad();
    std::lock_guard<std::mutex> hold(pad.lock);
    const int64_t now = NowMs();
    uint32_t result = pad.allPhones;
    for (const Slot& slot : pad.slots) result |= HeldButtons(slot, now);
    // Clears only allPhones. slotMasks is kept for SlotButtons.
    pad.allPhones = 0;
    return result;
}

void SetGamepadPorts(uint32_t mask) {
    gamepadPorts.exchange(mask);
}

std::string SlotLabel(int slot) {
    if (!InSlotRange(slot)) return {};
    PadState& pad = Pad();
    std::lock_guard<std::mutex> hold(pad.lock);
    const Slot& entry = pad.slots[slot];
    if (entry.client) return entry.name;
    if (Reserved(entry, NowMs())) return entry.name + " (reconnecting\u2026)";
    return {};
}

void Disconnect(int slot) {
    if (!InSlotRange(slot)) return;
    std::shared_ptr<Client> client;
    {
        PadState& pad = Pad();
        std::lock_guard<std::mutex> hold(pad.lock);
        client = pad.slots[slot].client;
        // A reset leaves no id behind, so the phone cannot reclaim the slot.
        ResetSlot(pad.slots[slot]);
        if (client) LoseSlot(*client);
    }
    if (!client) return;
    // A slow phone must not stall the caller (the UI thread) while it is told.
    util::ProgramWorkers().Start("pad-disconnect", [client](const util::StopFlag&) {
        // The kicked message carries an empty name.
        static const std::string kByUser;
        SendAway(*client, &kByUser);
    });
}

namespace testing {
void DropConnection(int slot) {
    if (!InSlotRange(slot)) return;
    std::shared_ptr<Client> client;
    {
        PadState& pad = Pad();
        std::lock_guard<std::mutex> hold(pad.lock);
        client = pad.slots[slot].client;
    }
    if (client) client->socket.Shutdown(platform::Socket::Side::Both);
}
}  // namespace testing

}  // namespace phonepad
