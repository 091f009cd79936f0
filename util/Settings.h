// The user's settings file (one switch: whether the controls hint shows at start).
#pragma once

#include <string>

namespace util {

std::string SettingsPath();
bool ControlsHintHidden();
void HideControlsHint();

}  // namespace util
