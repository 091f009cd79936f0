// The stored account: the record the sign-in answers fill, and its file (account.json in the
// storage folder, or the path TESSARON_ACCOUNT names). The tokens that grant access are kept
// protected for this user; every read, write and deletion holds the account lock.
#pragma once

#include <functional>
#include <string>

namespace account {

struct AccountRecord {
    std::string sub, name, nickname, email;
    std::string id_token, access_token, refresh_token;
    double expires_at = 0;  // seconds since 1970-01-01 UTC when the access token expires
};

std::string AccountFilePath();
// True when signed in (the file parses and holds a "profile" object); then fills record.
// withTokens false skips opening the protected tokens, for callers that only show the profile.
bool ReadAccount(AccountRecord& record, bool withTokens = true);
// Writes the whole record atomically, the tokens protected, readable by the user only.
bool WriteAccount(const AccountRecord& record);
// Reads the record, lets change edit it and writes it back, all under the lock, so a sign-out
// or another write cannot fall between the read and the write. Nothing is written when the
// user is signed out or change returns false. True when the record was written.
bool UpdateAccount(const std::function<bool(AccountRecord&)>& change);
void DeleteAccountFile();

// The file's text for a record (tokens as given); exposed for the tests.
std::string AccountFileText(const AccountRecord& record);

}  // namespace account
