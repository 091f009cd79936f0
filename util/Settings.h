// The user's settings file (one switch: whether the controls hint shows at start).
#pragma once

#include <string>

std::string SettingsPath();
bool ControlsHintHidden();
void HideControlsHint();
