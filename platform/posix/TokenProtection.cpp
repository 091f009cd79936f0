// Secrets kept for one user: AES-256-GCM under a random key in the user's configuration folder
// (token.key, owner-only). A sealed value is nonce + ciphertext + tag.
#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Platform.h"

namespace platform {

namespace {

constexpr size_t kKeyBytes = 32;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;

using Key = std::string;

std::string KeyPath() {
    return UserConfigFolder() + "/token.key";
}

// The key file's bytes when it holds a whole key; empty otherwise.
Key ReadKey(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    char buffer[kKeyBytes + 1];
    size_t have = 0;
    while (have < sizeof buffer) {
        ssize_t got = read(fd, buffer + have, sizeof buffer - have);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        have += static_cast<size_t>(got);
    }
    close(fd);
    if (have != kKeyBytes) return "";
    return Key(buffer, kKeyBytes);
}

bool WriteAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t put = write(fd, data, length);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        length -= static_cast<size_t>(put);
    }
    return true;
}

// Makes a fresh key and puts it in place. Another process may make one at the same moment:
// the link never replaces a key already there, and the loser takes the winner's key, so
// nothing sealed under either is lost.
Key MakeKey(const std::string& path) {
    Key key(kKeyBytes, '\0');
    if (SecureRandom(key.data(), key.size()) != 0) return "";
    static std::atomic<unsigned> counter{0};
    const std::string temporary =
        path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter.fetch_add(1));
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return "";
    const bool written = WriteAll(fd, key.data(), key.size()) && fsync(fd) == 0;
    close(fd);
    if (!written) {
        unlink(temporary.c_str());
        return "";
    }
    if (link(temporary.c_str(), path.c_str()) == 0) {
        unlink(temporary.c_str());
        return key;
    }
    Key existing = ReadKey(path);
    if (!existing.empty()) {
        unlink(temporary.c_str());
        return existing;
    }
    // What is there is no key (cut short or of another size): nothing sealed under it can
    // open, so a fresh key takes its place.
    if (rename(temporary.c_str(), path.c_str()) == 0) return key;
    unlink(temporary.c_str());
    return "";
}

// One thread at a time makes the key, so threads of this process agree on it.
Key UserKey(bool create) {
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    const std::string path = KeyPath();
    Key key = ReadKey(path);
    if (!key.empty() || !create) return key;
    if (!MakeFolders(UserConfigFolder())) return "";
    return MakeKey(path);
}

struct CipherFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

const unsigned char* Bytes(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}
unsigned char* Bytes(std::string& text) {
    return reinterpret_cast<unsigned char*>(text.data());
}

}  // namespace

bool ProtectForUser(const std::string& plain, std::string& sealed) {
    const Key key = UserKey(true);
    if (key.empty() || plain.size() > (1u << 30)) return false;
    std::string out(kNonceBytes + plain.size() + kTagBytes, '\0');
    if (SecureRandom(out.data(), kNonceBytes) != 0) return false;
    Cipher context(EVP_CIPHER_CTX_new());
    int length = 0;
    int tail = 0;
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) !=
            1 ||
        EVP_EncryptInit_ex(context.get(), nullptr, nullptr, Bytes(key), Bytes(out)) != 1 ||
        EVP_EncryptUpdate(context.get(), Bytes(out) + kNonceBytes, &length, Bytes(plain),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), Bytes(out) + kNonceBytes + length, &tail) != 1 ||
        static_cast<size_t>(length + tail) != plain.size() ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                            Bytes(out) + kNonceBytes + plain.size()) != 1) {
        return false;
    }
    sealed = std::move(out);
    return true;
}

bool UnprotectForUser(const std::string& sealed, std::string& plain) {
    if (sealed.size() < kNonceBytes + kTagBytes || sealed.size() > (1u << 30)) return false;
    // Opening never makes a key: without one, nothing could have been sealed.
    const Key key = UserKey(false);
    if (key.empty()) return false;
    const size_t textBytes = sealed.size() - kNonceBytes - kTagBytes;
    std::string out(textBytes, '\0');
    std::string tag = sealed.substr(kNonceBytes + textBytes);
    Cipher context(EVP_CIPHER_CTX_new());
    int length = 0;
    int tail = 0;
    if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) !=
            1 ||
        EVP_DecryptInit_ex(context.get(), nullptr, nullptr, Bytes(key), Bytes(sealed)) != 1 ||
        EVP_DecryptUpdate(context.get(), Bytes(out), &length, Bytes(sealed) + kNonceBytes,
                          static_cast<int>(textBytes)) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), Bytes(tag)) !=
            1 ||
        EVP_DecryptFinal_ex(context.get(), Bytes(out) + length, &tail) != 1 ||
        static_cast<size_t>(length + tail) != textBytes) {
        return false;
    }
    plain = std::move(out);
    return true;
}

}  // namespace platform
