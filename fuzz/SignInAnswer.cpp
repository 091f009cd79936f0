// Fuzz target: a sign-in server's token answer read into the account, and the account file
// written from it read back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "account/SignInAnswer.h"
#include "util/Json.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    account::AccountRecord record;
    const std::string error =
        account::ReadSignInAnswer(body, "https://signin.example/", "client", 1e9, record);
    if (!error.empty()) return 0;

    // What a sign-in keeps must read back as it was kept.
    bool ok = false;
    const util::Json file = util::ParseJson(account::AccountFileText(record), ok);
    Check(ok && file["profile"].kind == util::Json::Object);
    Check(file["profile"]["sub"].text == record.sub && file["profile"]["email"].text == record.email);
    Check(file["profile"]["name"].text == record.name && file["profile"]["nickname"].text == record.nickname);
    Check(file["id_token"].text == record.id_token && file["access_token"].text == record.access_token);

    // A refresh answer of the same bytes only ever replaces tokens.
    account::AccountRecord refreshed = record;
    account::ApplyTokenResponse(util::ParseJson(body, ok), 1e9, refreshed);
    Check(refreshed.sub == record.sub && refreshed.email == record.email);
    return 0;
}
