// The core's two reporting functions: CoreLog for information lines and CoreFail for load
// failures, both through the frontend's log function when it gave one.
#pragma once

#include <string>

#include "core/Libretro.h"

namespace core {

// The frontend's log function, or null to write to the standard streams instead.
void SetFrontendLog(retro_log_printf_t log);

void CoreLog(const std::string& text);
// Logs the text at error level, then throws std::runtime_error carrying it.
[[noreturn]] void CoreFail(const std::string& text);

}  // namespace core
