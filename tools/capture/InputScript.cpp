/*
 * Reads a script of held buttons and answers which buttons are down on a given frame. An item is
 * FRAMES:BUTTONS with an optional @PLAYER. FRAMES is one frame or a FIRST-LAST range, and BUTTONS
 * joins names from kButtons with '+'. For example, '10-20:a+left@2' holds A and left for player 2
 * on frames 10 through 20. ButtonsAt ORs together every item covering a frame, so overlapping
 * items combine.
 */
#include "tools/capture/InputScript.h"

#include <cstdlib>

#include "core/Libretro.h"

namespace {

struct ButtonName {
    const char* name;
    unsigned id;
};
// Each libretro joypad id is also the bit index the name sets in a mask.
constexpr ButtonName kButtons[] = {
    {"left", RETRO_DEVICE_ID_JOYPAD_LEFT},   {"right", RETRO_DEVICE_ID_JOYPAD_RIGHT},
    {"up", RETRO_DEVICE_ID_JOYPAD_UP},       {"down", RETRO_DEVICE_ID_JOYPAD_DOWN},
    {"start", RETRO_DEVICE_ID_JOYPAD_START}, {"a", RETRO_DEVICE_ID_JOYPAD_A},
    {"b", RETRO_DEVICE_ID_JOYPAD_B},         {"x", RETRO_DEVICE_ID_JOYPAD_X},
    {"y", RETRO_DEVICE_ID_JOYPAD_Y},         {"l", RETRO_DEVICE_ID_JOYPAD_L},
    {"r", RETRO_DEVICE_ID_JOYPAD_R}};

// A whole decimal number from 1 to 10,000,000.
bool ReadCount(const std::string& text, int& out) {
    // At most 8 digits keeps atoi within int range.
    if (text.empty() || text.size() > 8 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out = std::atoi(text.c_str());
    return out >= 1 && out <= 10000000;
}

bool ReadItem(const std::string& item, HeldButtons& held) {
    size_t colon = item.find(':');
    if (colon == std::string::npos) return false;
    std::string frames = item.substr(0, colon), buttons = item.substr(colon + 1);
    size_t at = buttons.find('@');
    int player = 1;
    if (at != std::string::npos) {
        // Players 1 to 4 become ports 0 to 3; the '@' part is cut off before the button names are
        // split.
        if (!ReadCount(buttons.substr(at + 1), player) || player > 4) return false;
        buttons.resize(at);
    }
    held.port = static_cast<unsigned>(player - 1);
    size_t dash = frames.find('-');
    // With no '-', substr(0, npos) takes the whole frame text. A range must not run backwards, and
    // '20-10' and '5-' both fail.
    if (!ReadCount(frames.substr(0, dash), held.first)) return false;
    held.last = held.first;
    if (dash != std::string::npos &&
        (!ReadCount(frames.substr(dash + 1), held.last) || held.last < held.first))
        return false;
    held.mask = 0;
    size_t start = 0;
    // The <= bound lets an empty name be read, so an empty button list or a trailing '+' fails as
    // unknown.
    while (start <= buttons.size()) {
        size_t plus = buttons.find('+', start);
        std::string name =
            buttons.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        bool known = false;
        for (const ButtonName& button : kButtons) {
            if (name == button.name) {
                held.mask |= 1u << button.id;
                known = true;
            }
        }
        if (!known) return false;
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    return true;
}

}  // namespace

// Items are appended to out, which is not cleared; when an item fails, the items before it stay in
// out. Runs of separators produce empty items, and these are skipped.
bool ParseInputScript(const std::string& text, std::vector<HeldButtons>& out, std::string& error) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of(" ,\t\n", start);
        if (end == std::string::npos) end = text.size();
        if (end > start) {
            std::string item = text.substr(start, end - start);
            HeldButtons held;
            if (!ReadItem(item, held)) {
                error = "cannot read input item '" + item + "'";
                return false;
            }
            out.push_back(held);
        }
        start = end + 1;
    }
    return true;
}

// A frame covered by no item, or a port no item names, gives 0.
uint32_t ButtonsAt(const std::vector<HeldButtons>& script, unsigned port, int frame) {
    uint32_t mask = 0;
    for (const HeldButtons& held : script) {
        if (held.port == port && frame >= held.first && frame <= held.last) mask |= held.mask;
    }
    return mask;
}
