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
// Writes a temporary file of a unique name next to path, flushes it to disk, then renames it
// over path; on failure the temporary file is removed and path is untouched.
bool WriteFile(const std::string& path, const void* data, size_t length);
bool WriteText(const std::string& path, const std::string& text);
// The same atomic write, for secrets: the file can be read and written only by its owner.
bool WritePrivateFile(const std::string& path, const void* data, size_t length);
int64_t FileTimeMs(const std::string& path);  // 0 when missing
void TouchFile(const std::string& path);      // marks it used now (its modification time)
// What a folder holds directly, in no particular order; empty when it cannot be read.
struct FileEntry {
    std::string name;  // without the folder
    bool folder = false;
    int64_t bytes = 0;
    int64_t modifiedMs = 0;
};
std::vector<FileEntry> ListFiles(const std::string& folder);
// Copies kept aside (a damaged card, a card that lost to the account's): each under a name of
// its own, path + "." + number + suffix, numbered past the highest present, so that none is
// ever overwritten.
std::string NextAsideName(const std::string& path, const std::string& suffix);
// How many aside copies of one kind each file keeps.
constexpr int kAsideCopies = 3;
// Removes the oldest of those copies until at most keep remain.
void PruneAside(const std::string& path, const std::string& suffix, int keep);
// Free bytes on the file system that holds path (a file or folder); -1 when unknown.
int64_t FreeDiskSpace(const std::string& path);
std::string MachineName();
// Opens an http:// or https:// address in the user's browser; anything else is ignored.
void OpenUrl(const std::string& url);

}  // namespace util
