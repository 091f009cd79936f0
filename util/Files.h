// The per-user storage folder, the program folder, and the file operations every other
// unit uses. Paths are UTF-8; whole-file writes are atomic.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace util {

// The storage folder, or one of its sub-folders ("roms", "saves", "system", "cache"),
// created on each call.
std::string DataDir(const std::string& sub = "");
std::string ProgramDir();

FILE* OpenFile(const std::string& path, const char* mode);
bool ReadFile(const std::string& path, std::vector<uint8_t>& out);
std::string ReadText(const std::string& path);
int64_t FileSize(const std::string& path);  // -1 when missing
void RemoveFile(const std::string& path);
bool RenameFile(const std::string& from, const std::string& to);  // replaces the target
// Writes path + ".tmp", flushes it to disk, then renames it over path.
bool WriteFile(const std::string& path, const void* data, size_t length);
bool WriteText(const std::string& path, const std::string& text);
// The same atomic write, for secrets: the file can be read and written only by its owner.
bool WritePrivateFile(const std::string& path, const void* data, size_t length);
int64_t FileTimeMs(const std::string& path);  // 0 when missing
// Free bytes on the file system that holds path (a file or folder); -1 when unknown.
int64_t FreeDiskSpace(const std::string& path);
std::string MachineName();
// Opens an http:// or https:// address in the user's browser; anything else is ignored.
void OpenUrl(const std::string& url);

}  // namespace util
