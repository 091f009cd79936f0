// File operations on Windows: every path converted to UTF-16 and given to the wide-character
// calls, replacing renames with MoveFileExW, durable writes with FlushFileBuffers.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// windows.h names its own ReplaceFile as a macro; ours is meant.
#undef ReplaceFile

#include <cstdio>
#include <vector>

#include "platform/Platform.h"
#include "platform/win32/Wide.h"

namespace platform {

namespace {

// Fails for a path that cannot be converted or is empty; it fills data for files and folders
// alike.
bool Attributes(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
    std::wstring wide;
    return Widen(path, wide) && !wide.empty() &&
           GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data);
}

bool IsFolder(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    return Attributes(path, data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

// True when the folder was created or already existed as a folder; an existing file with that name
// gives false.
bool MakeFolder(const std::string& path) {
    std::wstring wide;
    if (!Widen(path, wide) || wide.empty()) return false;
    if (CreateDirectoryW(wide.c_str(), nullptr)) return true;
    return GetLastError() == ERROR_ALREADY_EXISTS && IsFolder(path);
}

// Parents are made first by recursion, and a parent's failure is ignored because the final
// MakeFolder decides. For "C:\a\b" this calls MakeFolders("C:\a"), which stops at "C:" and makes
// C:\a, then makes C:\a\b. An empty path gives false.
bool MakeFolders(const std::string& path) {
    if (path.empty() || IsFolder(path)) return !path.empty();
    const size_t cut = path.find_last_of("\\/");
    // "C:" and "\\server" are no folders to make.
    if (cut != std::string::npos && cut > 0 && path[cut - 1] != ':') MakeFolders(path.substr(0, cut));
    return MakeFolder(path);
}

FILE* OpenStream(const std::string& path, const char* mode) {
    std::wstring widePath, wideMode;
    if (!Widen(path, widePath) || widePath.empty() || !Widen(mode, wideMode)) return nullptr;
    // A folder's name returns null before _wfopen is tried.
    if (IsFolder(path)) return nullptr;
    return _wfopen(widePath.c_str(), wideMode.c_str());
}

// The storage folder lies in the user's own profile, which others cannot read.
FILE* OpenPrivateStream(const std::string& path) {
    return OpenStream(path, "wb");
}

// Appends six characters to prefix, each a random byte mapped to 0-9a-z by modulo 36. It tries up
// to 100 names and returns "" on any error other than the name existing.
std::string MakeUniqueFolder(const std::string& prefix) {
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    // CreateDirectoryW fails when the name exists: another process's folder is never taken.
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint8_t random[6];
        if (SecureRandom(random, sizeof random) != 0) return "";
        std::string candidate = prefix;
        for (uint8_t byte : random) candidate += kDigits[byte % 36];
        std::wstring wide;
        if (!Widen(candidate, wide) || wide.empty()) return "";
        if (CreateDirectoryW(wide.c_str(), nullptr)) return candidate;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return "";
    }
    return "";
}

// The unnamed flag is ignored here; the name gets eight random characters.
FILE* OpenUniqueStream(const std::string& prefix, bool, std::string& name) {
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    // CREATE_NEW fails when the name exists: another writer's file is never taken over.
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint8_t random[8];
        if (SecureRandom(random, sizeof random) != 0) return nullptr;
        std::string candidate = prefix;
        for (uint8_t byte : random) candidate += kDigits[byte % 36];
        std::wstring wide;
        if (!Widen(candidate, wide) || wide.empty()) return nullptr;
        // Shared as _wfopen shares: a writer may read back what it wrote before it closes the
        // file (the catalog is parsed from the file its fetch is still holding).
        HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            return nullptr;
        }
        // On success the fd owns the handle. If it fails, the handle is closed directly and the
        // new empty file is removed; after a failed _fdopen, _close closes the handle through the
        // fd.
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
        if (fd < 0) {
            CloseHandle(handle);
            DeleteFileW(wide.c_str());
            return nullptr;
        }
        FILE* file = _fdopen(fd, "wb");
        if (!file) {
            _close(fd);
            DeleteFileW(wide.c_str());
            return nullptr;
        }
        // name is written only on success.
        name = candidate;
        return file;
    }
    return nullptr;
}

FolderLock LockFolder(const std::string& path) {
    std::wstring wide;
    if (!Widen(path, wide) || wide.empty()) return FolderLock::Unavailable;
    // Shared with no one and never closed: the system lets it go when the process ends.
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    // Taken also covers a lock file just created by OPEN_ALWAYS, while Busy means another process
    // holds it open.
    if (handle != INVALID_HANDLE_VALUE) return FolderLock::Taken;
    return GetLastError() == ERROR_SHARING_VIOLATION ? FolderLock::Busy : FolderLock::Unavailable;
}

std::vector<FileEntry> ListFiles(const std::string& folder) {
    std::vector<FileEntry> files;
    std::wstring wide;
    if (!Widen(folder + "\\*", wide)) return files;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(wide.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return files;
    do {
        const std::string name = Narrow(found.cFileName);
        // In a do-while, continue jumps to the condition, so FindNextFileW still advances past "."
        // and "..".
        if (name == "." || name == "..") continue;
        // The same conversion as FileModifiedMs: ticks / 10000 gives milliseconds since 1601, and
        // subtracting the 1601-to-1970 gap gives Unix milliseconds, so 116444736000000000 ticks
        // becomes 0.
        const uint64_t ticks = (static_cast<uint64_t>(found.ftLastWriteTime.dwHighDateTime) << 32) |
                               found.ftLastWriteTime.dwLowDateTime;
        files.push_back(
            {name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
             static_cast<int64_t>((static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow),
             static_cast<int64_t>(ticks / 10000) - 11644473600000LL});
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return files;
}

// Sets only the last-write time to now. The file must already exist, and the open shares every
// access, so it works even while other handles hold the file.
bool TouchFile(const std::string& path) {
    std::wstring wide;
    if (!Widen(path, wide) || wide.empty()) return false;
    HANDLE handle = CreateFileW(wide.c_str(), FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const bool set = SetFileTime(handle, nullptr, nullptr, &now) != 0;
    CloseHandle(handle);
    return set;
}

// Overwrites an existing target; without MOVEFILE_COPY_ALLOWED, a move across volumes fails.
bool ReplaceFile(const std::string& from, const std::string& to) {
    std::wstring wideFrom, wideTo;
    if (!Widen(from, wideFrom) || !Widen(to, wideTo)) return false;
    return MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

// DeleteFileW removes files only, so a folder's path returns false.
bool DeletePath(const std::string& path) {
    std::wstring wide;
    return Widen(path, wide) && DeleteFileW(wide.c_str()) != 0;
}

// Flushes only what has reached the handle behind fd; data still in a FILE's own buffer is not
// covered.
bool SyncFile(int fd) {
    const intptr_t handle = _get_osfhandle(fd);
    return handle != -1 && FlushFileBuffers(reinterpret_cast<HANDLE>(handle)) != 0;
}

int64_t FileModifiedMs(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    // A missing or unreadable path gives 0.
    if (!Attributes(path, data)) return 0;
    // 100-nanosecond units since 1601-01-01 UTC.
    const uint64_t ticks = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                           data.ftLastWriteTime.dwLowDateTime;
    return static_cast<int64_t>(ticks / 10000) - 11644473600000LL;
}

int64_t FileBytes(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    // A missing path gives -1; otherwise the high and low halves are joined into one size.
    if (!Attributes(path, data)) return -1;
    return static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

int64_t FreeBytes(const std::string& path) {
    std::wstring wide;
    if (!Widen(path, wide) || wide.empty()) return -1;
    ULARGE_INTEGER available;
    // Counts the bytes free to the calling user, which can be fewer than the disk's total free
    // space.
    if (!GetDiskFreeSpaceExW(wide.c_str(), &available, nullptr, nullptr)) return -1;
    return static_cast<int64_t>(available.QuadPart);
}

// Flushing first makes buffered writes land before the size changes; _chsize_s then cuts the file
// or extends it with zeros.
bool TruncateFile(FILE* file, int64_t length) {
    return std::fflush(file) == 0 && _chsize_s(_fileno(file), length) == 0;
}

}  // namespace platform
