/*
 * Thin wrappers over the platform layer for storage folders, whole-file reads and writes, and file
 * metadata, plus numbered "aside" copies of a file. Writes go through WriteThenReplace, which
 * writes a uniquely named temporary file, syncs it, then renames it over the target, so readers
 * see either the old contents or the new. Aside copies are found by listing the file's folder and
 * parsing the number between the file name and the suffix. NextAsideName and PruneAside both work
 * from that sorted list.
 */
#include "util/Files.h"

#include <algorithm>

#include "platform/Platform.h"

namespace util {

// Creation is requested on every call. Its result is not checked, and the path is returned either
// way; an empty sub returns the root itself.
std::string DataDir(const std::string& sub) {
    std::string root = platform::UserDataFolder();
    // The XDG base folder itself may not exist yet on a fresh account, hence its parents too.
    platform::MakeFolders(root);
    if (sub.empty()) return root;
    std::string folder = root + "/" + sub;
    platform::MakeFolder(folder);
    return folder;
}

std::string ProgramDir() {
    return platform::ExecutableFolder();
}

FILE* OpenFile(const std::string& path, const char* mode) {
    return platform::OpenStream(path, mode);
}

// The vector is sized from the end position and filled with one fread. A failed seek, an unknown
// size or a short read gives false, and an empty file succeeds without any read.
bool ReadFile(const std::string& path, std::vector<uint8_t>& out) {
    FILE* file = OpenFile(path, "rb");
    if (!file) return false;
    bool good = false;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        long size = std::ftell(file);
        if (size >= 0 && std::fseek(file, 0, SEEK_SET) == 0) {
            out.resize(static_cast<size_t>(size));
            good = size == 0 || std::fread(out.data(), 1, out.size(), file) == out.size();
        }
    }
    std::fclose(file);
    return good;
}

std::string ReadText(const std::string& path) {
    std::vector<uint8_t> bytes;
    // A file that cannot be read and an empty file both give "".
    if (!ReadFile(path, bytes)) return "";
    return std::string(bytes.begin(), bytes.end());
}

int64_t FileSize(const std::string& path) {
    return platform::FileBytes(path);
}

int64_t FreeDiskSpace(const std::string& path) {
    return platform::FreeBytes(path);
}

void RemoveFile(const std::string& path) {
    platform::DeletePath(path);
}

bool RenameFile(const std::string& from, const std::string& to) {
    return platform::ReplaceFile(from, to);
}

static bool WriteThenReplace(const std::string& path, const void* data, size_t length, bool secret) {
    // A name of its own for every write: two writers of one file (two threads, or two copies
    // of the program) never write into the same temporary file or rename each other's.
    std::string temporary;
    FILE* file = platform::OpenUniqueStream(path + ".tmp-", secret, temporary);
    if (!file) return false;
    // A zero length skips fwrite entirely, so data is never touched for an empty file.
    bool written = length == 0 || std::fwrite(data, 1, length, file) == length;
    // On disk before the rename, so a power loss leaves the old file or the new one.
    written = written && std::fflush(file) == 0 && platform::SyncFile(fileno(file));
    bool closed = std::fclose(file) == 0;
    // A unique name is never reused, so a failed write's file would stay for good.
    if (written && closed && platform::ReplaceFile(temporary, path)) return true;
    platform::DeletePath(temporary);
    return false;
}

bool WriteFile(const std::string& path, const void* data, size_t length) {
    return WriteThenReplace(path, data, length, false);
}

bool WritePrivateFile(const std::string& path, const void* data, size_t length) {
    return WriteThenReplace(path, data, length, true);
}

bool WriteText(const std::string& path, const std::string& text) {
    return WriteFile(path, text.data(), text.size());
}

void TouchFile(const std::string& path) {
    platform::TouchFile(path);
}

int64_t FileTimeMs(const std::string& path) {
    return platform::FileModifiedMs(path);
}

namespace {

// The numbers of path's aside copies present now.
std::vector<uint64_t> AsideNumbers(const std::string& path, const std::string& suffix) {
    // For example, path "saves/card.mcd" with suffix ".bad" lists "saves" and matches names like
    // "card.mcd.12.bad", giving 12. A path without a slash lists ".".
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string stem = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".";
    std::vector<uint64_t> numbers;
    for (const platform::FileEntry& file : platform::ListFiles(folder)) {
        const std::string& name = file.name;
        // The name must be longer than stem plus suffix, so at least one character stands between
        // them to be parsed as the number.
        if (name.size() <= stem.size() + suffix.size() || name.compare(0, stem.size(), stem) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string digits = name.substr(stem.size(), name.size() - stem.size() - suffix.size());
        // At most 18 digits keeps std::stoull within uint64_t, so it cannot throw for range. Names
        // with any non-digit there are skipped.
        if (digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        numbers.push_back(std::stoull(digits));
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

}  // namespace

std::vector<FileEntry> ListFiles(const std::string& folder) {
    std::vector<FileEntry> files;
    for (const platform::FileEntry& file : platform::ListFiles(folder))
        files.push_back({file.name, file.folder, file.bytes, file.modifiedMs});
    return files;
}

std::string NextAsideName(const std::string& path, const std::string& suffix) {
    const std::vector<uint64_t> numbers = AsideNumbers(path, suffix);
    // Numbering continues past the highest present, and gaps are never refilled: copies 1 and 3
    // give 4.
    const uint64_t next = numbers.empty() ? 1 : numbers.back() + 1;
    return path + "." + std::to_string(next) + suffix;
}

void PruneAside(const std::string& path, const std::string& suffix, int keep) {
    const std::vector<uint64_t> numbers = AsideNumbers(path, suffix);
    // The numbers are sorted ascending, so the lowest go first. Numbers 1, 2, 4 and 5 with keep 3
    // delete only number 1.
    for (size_t i = 0; i + static_cast<size_t>(keep) < numbers.size(); ++i)
        platform::DeletePath(path + "." + std::to_string(numbers[i]) + suffix);
}

std::string MachineName() {
    std::string name = platform::HostName();
    return name.empty() ? "PC" : name;
}

void OpenUrl(const std::string& url) {
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) return;
    platform::LaunchUrl(url);
}

}  // namespace util
