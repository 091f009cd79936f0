#include "app/Settings.h"

#include "util/Files.h"

namespace {
const char* const hintKey = "hide_controls_hint=1";
}

std::string SettingsPath() {
    return util::DataDir() + "/settings.ini";
}

bool ControlsHintHidden() {
    return util::ReadText(SettingsPath()).find(hintKey) != std::string::npos;
}

void HideControlsHint() {
    std::string text = util::ReadText(SettingsPath());
    if (text.find(hintKey) != std::string::npos) return;
    // Appending keeps whatever else the file holds; a failed write only means the hint shows
    // again next start.
    util::WriteText(SettingsPath(), text + hintKey + "\n");
}
