// The operating-system layer: everything the rest of the program needs from the OS.
// Only platform/ talks to the OS directly. Sockets have their own header, platform/Socket.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// Per-user data root for this program (without trailing "/"), "." when none can be found.
std::string UserDataFolder();
// Per-user configuration root for this program (for the token key).
std::string UserConfigFolder();
// Folder of the running executable, "." when unknown.
std::string ExecutableFolder();
// Where an installed copy keeps its read-only files (BIOS, pad page, logo): found from the
// executable's folder, so any install prefix works. It need not exist (a build folder).
std::string InstalledDataFolder();
std::string HostName();                     // empty when unavailable
bool MakeFolder(const std::string& path);   // true when it exists afterwards
bool MakeFolders(const std::string& path);  // MakeFolder with any missing parents
// Like fopen, but a directory never opens (reading one would report a bogus size).
FILE* OpenStream(const std::string& path, const char* mode);
// A new or emptied file for writing that only its owner may read or write (keys, tokens).
FILE* OpenPrivateStream(const std::string& path);
// A new file no other writer can have opened, named prefix + a random suffix, for writing;
// name gets its full path. ownerOnly makes it readable and writable by its owner alone.
FILE* OpenUniqueStream(const std::string& prefix, bool ownerOnly, std::string& name);
// A new folder no other process made, named prefix + a random suffix; its path, or empty when
// none can be made.
std::string MakeUniqueFolder(const std::string& prefix);
// One program per storage folder: takes an exclusive lock on the file at path (made when
// missing) and holds it until the process ends, however it ends.
enum class FolderLock {
    Taken,       // this process holds it now
    Busy,        // another process holds it
    Unavailable  // the lock file cannot be made or opened (a read-only folder)
};
FolderLock LockFolder(const std::string& path);
bool ReplaceFile(const std::string& from, const std::string& to);
// What a folder holds directly, in no particular order; empty when it cannot be read.
struct FileEntry {
    std::string name;  // without the folder
    bool folder = false;
    int64_t bytes = 0;
    int64_t modifiedMs = 0;
};
std::vector<FileEntry> ListFiles(const std::string& folder);
bool DeletePath(const std::string& path);
bool SyncFile(int fd);
int64_t FileModifiedMs(const std::string& path);  // 0 when missing
bool TouchFile(const std::string& path);          // its modification time becomes now
int64_t FileBytes(const std::string& path);       // -1 when missing
// Bytes an unprivileged writer may still use on the file system holding path; -1 when unknown.
int64_t FreeBytes(const std::string& path);
// Cuts an open file back to length bytes.
bool TruncateFile(FILE* file, int64_t length);
// Points the standard error stream at path (truncated), unbuffered; where it went before is
// kept for WriteToFormerErrorStream. False when the file cannot be opened.
bool RedirectErrorStream(const std::string& path);
// Writes text and a line break where stderr went before RedirectErrorStream; nothing when it
// was never redirected or that stream is closed.
void WriteToFormerErrorStream(const std::string& text);
// Starts the desktop's URL opener with an argument vector (no shell).
bool LaunchUrl(const std::string& url);

// strtod in the C locale, whatever locale the process runs in (JSON numbers).
double StrtodC(const char* text, char** end);

// Hands memory the heap holds free back to the system, after a large load or a failed one.
void ReleaseFreeMemory();

bool Sha256(const void* data, size_t length, uint8_t out[32]);
bool Sha1(const void* data, size_t length, uint8_t out[20]);
// Incremental SHA-256 for streaming files.
struct Sha256Stream {
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;
    bool Update(const void* data, size_t length);
    bool Finish(uint8_t out[32]);
    void* context;
};
int SecureRandom(void* buffer, size_t length);  // 0 on success

// Seals a secret so that only this user can open it again (the stored sign-in tokens): sealed
// gets the opaque bytes to keep. The per-user key is made on first use. False when no key can
// be read or made.
bool ProtectForUser(const std::string& plain, std::string& sealed);
// Opens bytes that ProtectForUser made for this user; false for anything else.
bool UnprotectForUser(const std::string& sealed, std::string& plain);

// The system's font files for each face of the UI, in the order they are tried after the
// program folder's own.
struct SystemFontFiles {
    std::vector<std::string> regular;
    std::vector<std::string> bold;
    std::vector<std::string> symbols;
};
SystemFontFiles SystemFonts();

}  // namespace platform
