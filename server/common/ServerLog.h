// One line per event on standard error, with the UTC time; never given secrets or message contents.
#pragma once

#include <string>

namespace server {

void LogLine(const std::string& text);

}  // namespace server
