// File operations on POSIX: folders, renames, deletes, sizes, times and durable writes.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>

#include "platform/Platform.h"

namespace platform {

namespace {
// stat follows symbolic links, so a link to a folder counts as one.
bool IsFolder(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
}  // namespace

// The umask can narrow 0700 further. When the name exists, success depends on it being a folder,
// so a file of that name gives false.
bool MakeFolder(const std::string& path) {
    // Private to the user: the storage folder holds sign-in tokens.
    if (mkdir(path.c_str(), 0700) == 0) return true;
    return errno == EEXIST && IsFolder(path);
}

// Example: "a/b/c" with only "a" present recurses to "a/b", makes it, then makes "c". A parent's
// failure shows in the final MakeFolder. The check slash > 0 keeps "/x" from recursing into an
// empty path.
bool MakeFolders(const std::string& path) {
    if (path.empty() || IsFolder(path)) return !path.empty();
    size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) MakeFolders(path.substr(0, slash));
    return MakeFolder(path);
}

FILE* OpenStream(const std::string& path, const char* mode) {
    FILE* file = std::fopen(path.c_str(), mode);
    if (!file) return nullptr;
    struct stat info;
    // fopen can open a directory for reading, so the opened stream itself is checked.
    if (fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode)) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

FILE* OpenPrivateStream(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    // An older file of this name may have been readable by others: it keeps its mode otherwise.
    if (fchmod(fd, 0600) != 0) {
        close(fd);
        return nullptr;
    }
    // On success the FILE owns fd. On failure fd is closed here.
    FILE* file = fdopen(fd, "wb");
    if (!file) close(fd);
    return file;
}

std::string MakeUniqueFolder(const std::string& prefix) {
    // mkdtemp replaces the six X's in place, which is why pattern is returned. The folder gets
    // mode 0700.
    std::string pattern = prefix + "XXXXXX";
    return mkdtemp(pattern.data()) ? pattern : "";
}

FILE* OpenUniqueStream(const std::string& prefix, bool ownerOnly, std::string& name) {
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    // Another process's half-written file can never be taken over: the name is random and the
    // open fails when the name exists already.
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint8_t random[8];
        if (SecureRandom(random, sizeof random) != 0) return nullptr;
        std::string candidate = prefix;
        for (uint8_t byte : random) candidate += kDigits[byte % 36];
        // O_EXCL fails when anything, a link included, already has the name. EEXIST leads to a new
        // name, and any other error ends the attempts.
        int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, ownerOnly ? 0600 : 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return nullptr;
        }
        FILE* file = fdopen(fd, "wb");
        if (!file) {
            close(fd);
            // The file was just made by this call, so it is removed rather than left empty.
            unlink(candidate.c_str());
            return nullptr;
        }
        name = candidate;
        return file;
    }
    return nullptr;
}

FolderLock LockFolder(const std::string& path) {
    // Never closed: the lock lasts as long as the process, and the kernel lets it go when the
    // process ends, even by kill -9.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return FolderLock::Unavailable;
    // LOCK_NB never waits. EINTR retries, EWOULDBLOCK means another holder, and any other error
    // means the lock cannot be taken. The descriptor is closed only when the lock is not taken.
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const bool busy = errno == EWOULDBLOCK;
        close(fd);
        return busy ? FolderLock::Busy : FolderLock::Unavailable;
    }
    return FolderLock::Taken;
}

bool ReplaceFile(const std::string& from, const std::string& to) {
    // On one file system, rename replaces to in a single step. Across file systems it fails.
    return rename(from.c_str(), to.c_str()) == 0;
}

std::vector<FileEntry> ListFiles(const std::string& folder) {
    std::vector<FileEntry> files;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return files;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        struct stat info;
        // Stats through the directory's descriptor and follows links. An entry removed since
        // readdir is skipped.
        if (name == "." || name == ".." || fstatat(dirfd(dir), entry->d_name, &info, 0) != 0) continue;
        // Example: tv_sec 1000 and tv_nsec 2500000 give 1000002 ms.
        files.push_back({name, S_ISDIR(info.st_mode), static_cast<int64_t>(info.st_size),
                         static_cast<int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000});
    }
    closedir(dir);
    return files;
}

bool DeletePath(const std::string& path) {
    // unlink removes files and links only. A folder gives false.
    return unlink(path.c_str()) == 0;
}

// Only kernel buffers are flushed, so a stdio stream must be flushed before its descriptor is
// passed here.
bool SyncFile(int fd) {
    return fsync(fd) == 0;
}

int64_t FileModifiedMs(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return 0;
    return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

bool TouchFile(const std::string& path) {
    // Null times set both access and modification time to now.
    return utimensat(AT_FDCWD, path.c_str(), nullptr, 0) == 0;
}

int64_t FileBytes(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return -1;
    return static_cast<int64_t>(info.st_size);
}

int64_t FreeBytes(const std::string& path) {
    struct statvfs info;
    if (statvfs(path.c_str(), &info) != 0) return -1;
    // Example: 1000 free blocks of 4096 bytes give 4096000.
    return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
}

bool TruncateFile(FILE* file, int64_t length) {
    // Flushing first keeps buffered bytes from being written past the cut afterwards. The stream
    // position is not moved.
    return std::fflush(file) == 0 && ftruncate(fileno(file), static_cast<off_t>(length)) == 0;
}

}  // namespace platform
