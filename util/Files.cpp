#include "util/Files.h"

#include "platform/Platform.h"

namespace util {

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
    std::string temporary = path + ".tmp";
    FILE* file = secret ? platform::OpenPrivateStream(temporary) : OpenFile(temporary, "wb");
    if (!file) return false;
    bool written = length == 0 || std::fwrite(data, 1, length, file) == length;
    // On disk before the rename, so a power loss leaves the old file or the new one.
    written = written && std::fflush(file) == 0 && platform::SyncFile(fileno(file));
    bool closed = std::fclose(file) == 0;
    if (!written || !closed) return false;
    return platform::ReplaceFile(temporary, path);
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

int64_t FileTimeMs(const std::string& path) {
    return platform::FileModifiedMs(path);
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
