// The run's log: the standard error stream, redirected into the storage folder's "log.txt".
#pragma once

#include <string>

std::string LogPath();
// Points stderr at the log file (truncated), unbuffered, and writes the first line. When the
// file cannot be opened the diagnostics are lost and the program runs on. Where stderr went
// before is kept, for messages the user must see even when no window can show them.
void RedirectLog();
// Writes the text and a line break where stderr went before RedirectLog (the terminal, or
// whatever started the program); nothing when that was closed.
void WriteToOriginalStderr(const std::string& text);
