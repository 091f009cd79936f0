#include "account/AccountFile.h"

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "platform/Platform.h"
#include "util/Encoding.h"
#include "util/Files.h"
#include "util/Json.h"

namespace account {

namespace {

std::mutex& AccountLock() {
    // Never destroyed: a worker may still be refreshing while the program exits.
    static std::mutex* lock = new std::mutex();
    return *lock;
}

std::string Protect(const std::string& token) {
    std::string sealed;
    // Without a usable key the token is kept as it is: reading takes such a value as the
    // token, and the next write protects it once a key can be made.
    if (token.empty() || !platform::ProtectForUser(token, sealed)) return token;
    return util::Base64(sealed.data(), sealed.size(), false);
}

std::string Unprotect(const std::string& stored) {
    if (stored.empty()) return stored;
    const std::string sealed = util::Base64Decode(stored);
    std::string token;
    if (!sealed.empty() && platform::UnprotectForUser(sealed, token)) return token;
    return stored;
}

// The whole seconds of a time, kept within what the file's integer can hold: the server's
// expires_in may be any number.
long long WholeSeconds(double seconds) {
    constexpr double kLimit = 9.2e18;
    if (std::isnan(seconds)) return 0;
    if (seconds >= kLimit) return static_cast<long long>(kLimit);
    if (seconds <= -kLimit) return -static_cast<long long>(kLimit);
    return static_cast<long long>(seconds);
}

}  // namespace

std::string AccountFilePath() {
    const char* path = std::getenv("TESSARON_ACCOUNT");
    if (path && path[0]) return path;
    return util::DataDir() + "/account.json";
}

std::string AccountFileText(const AccountRecord& record) {
    return "{\"profile\":{\"sub\":" + util::JsonQuote(record.sub) +
           ",\"name\":" + util::JsonQuote(record.name) + ",\"nickname\":" + util::JsonQuote(record.nickname) +
           ",\"email\":" + util::JsonQuote(record.email) +
           "},\"id_token\":" + util::JsonQuote(record.id_token) +
           ",\"access_token\":" + util::JsonQuote(record.access_token) +
           ",\"refresh_token\":" + util::JsonQuote(record.refresh_token) +
           ",\"expires_at\":" + std::to_string(WholeSeconds(record.expires_at)) + "}";
}

namespace {

bool ParseAccount(const std::string& text, AccountRecord& record, bool withTokens) {
    bool ok = false;
    const util::Json file = util::ParseJson(text, ok);
    if (!ok || file["profile"].kind != util::Json::Object) return false;
    const util::Json& profile = file["profile"];
    record = AccountRecord();
    record.sub = profile["sub"].Text();
    record.name = profile["name"].Text();
    record.nickname = profile["nickname"].Text();
    record.email = profile["email"].Text();
    record.id_token = file["id_token"].Text();
    if (withTokens) {
        record.access_token = Unprotect(file["access_token"].Text());
        record.refresh_token = Unprotect(file["refresh_token"].Text());
    }
    record.expires_at = file["expires_at"].kind == util::Json::Number ? file["expires_at"].number : 0;
    return true;
}

std::string StoredText(const AccountRecord& record) {
    AccountRecord stored = record;
    stored.access_token = Protect(record.access_token);
    stored.refresh_token = Protect(record.refresh_token);
    return AccountFileText(stored);
}

}  // namespace

bool ReadAccount(AccountRecord& record, bool withTokens) {
    std::string text;
    {
        std::lock_guard<std::mutex> hold(AccountLock());
        text = util::ReadText(AccountFilePath());
    }
    return ParseAccount(text, record, withTokens);
}

bool WriteAccount(const AccountRecord& record) {
    // Sealing happens outside the lock: it may make the key and touch the disk.
    const std::string text = StoredText(record);
    const std::string path = AccountFilePath();
    std::lock_guard<std::mutex> hold(AccountLock());
    return util::WritePrivateFile(path, text.data(), text.size());
}

bool UpdateAccount(const std::function<bool(AccountRecord&)>& change) {
    const std::string path = AccountFilePath();
    std::lock_guard<std::mutex> hold(AccountLock());
    AccountRecord record;
    if (!ParseAccount(util::ReadText(path), record, true) || !change(record)) return false;
    const std::string text = StoredText(record);
    return util::WritePrivateFile(path, text.data(), text.size());
}

void DeleteAccountFile() {
    std::lock_guard<std::mutex> hold(AccountLock());
    util::RemoveFile(AccountFilePath());
}

}  // namespace account
