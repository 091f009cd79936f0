#include "util/Settings.h"

#include "util/Files.h"

namespace util {

namespace {
const char* const kHintKey = "hide_controls_hint=1";
}

std::string SettingsPath() {
    return util::DataDir() + "/settings.ini";
}

bool ControlsHintHidden() {
    return util::ReadText(SettingsPath()).find(kHintKey) != std::string::npos;
}

void HideControlsHint() {
    std::string text = util::ReadText(SettingsPath());
    if (text.find(kHintKey) != std::string::npos) return;
    // Appending keeps whatever else the file holds; a failed write only means the hint shows
    // again next start.
    util::WriteText(SettingsPath(), text + kHintKey + "\n");
}

}  // namespace util
