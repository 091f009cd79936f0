#include "server/signin/Outbox.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "util/Encoding.h"
#include "util/Files.h"

namespace signin {

namespace {

std::string RandomHex(int bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string raw(static_cast<size_t>(bytes), '\0');
    if (util::RandomBytes(raw.data(), bytes) != 0) return {};
    std::string hex;
    for (unsigned char c : raw) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

}  // namespace

Outbox::Outbox(std::string folder) : folder_(std::move(folder)) {}

bool Outbox::Send(const std::string& to, const std::string& subject, const std::string& text) const {
    std::error_code ignored;
    std::filesystem::create_directories(folder_, ignored);
    std::string unique = RandomHex(8);
    if (unique.empty()) return false;
    // Time first, so a listing shows the mails in the order they were written.
    int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    std::string path = folder_ + "/" + std::to_string(ms) + "-" + unique + ".eml";
    std::string mail = "To: " + to + "\r\nSubject: " + subject +
                       "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + text;
    // The link in it is as good as a password for a day.
    return util::WritePrivateFile(path, mail.data(), mail.size());
}

}  // namespace signin
