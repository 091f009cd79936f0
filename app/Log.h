// The run's log: the standard error stream, redirected into the storage folder's "log.txt".
#pragma once

#include <string>

std::string LogPath();
// Points stderr at the log file (truncated), unbuffered, and writes the first line. When the
// file cannot be opened the diagnostics are lost and the program runs on.
void RedirectLog();
