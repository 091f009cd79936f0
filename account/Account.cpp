/*
 * Runs the account requests against the sign-in server and reduces each outcome to one error text,
 * empty on success. SignIn, SignUp and ResetPassword trim their input and pass a request function
 * to RunRequest, which runs it on a worker and posts the text to the main thread. A successful
 * sign-up goes on into the same password exchange as sign-in; that exchange checks the answer with
 * ReadSignInAnswer and writes the record to the account file. Profile and DisplayName read the
 * stored record without its tokens. AccessToken returns the stored token, or refreshes it over the
 * network and stores the answer only if the record still holds the refresh token it used.
 */
#include "account/Account.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "account/AccountFile.h"
#include "account/SignInAnswer.h"
#include "util/BuildSettings.h"
#include "util/Encoding.h"
#include "util/Http.h"
#include "util/Json.h"
#include "util/TaskQueue.h"
#include "util/Workers.h"

namespace account {

namespace {

// Time-out in milliseconds for every sign-in server request sent through PostForm and PostJson.
constexpr int kRequestTimeoutMs = 30000;
// An access token this close to its end is refreshed first, so it cannot lapse in flight.
constexpr double kRefreshMarginSeconds = 60;

// Texts handed to done as errors; done takes an empty text as success, so none of these may be
// empty.
constexpr char kUnreachable[] = "Could not reach the sign in server. Check the internet connection.";
constexpr char kPasswordTooShort[] = "The password must have at least 8 characters.";
constexpr char kAccountExists[] =
    "There is already an account with this email (or it can't be used). Try signing in.";
constexpr char kCouldNotCreate[] = "Could not create the account.";
constexpr char kCouldNotSendEmail[] = "Could not send the email.";
constexpr char kPasswordRealmGrant[] = "http://auth0.com/oauth/grant-type/password-realm";

// A non-empty override from the environment wins over the built-in address, and an empty variable
// counts as unset; paths such as "/oauth/token" are appended to the result directly.
std::string SigninBase() {
    const char* override = std::getenv("TESSARON_SIGNIN");
    if (override && override[0]) return override;
    return util::build::kSigninUrl;
}

// Wall-clock seconds since the epoch, with a fractional part, on the same scale as the record's
// expires_at.
double NowSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string Trim(const std::string& text) {
    const char* space = " \t\n\v\f\r";
    const size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// Joins the URL-encoded pairs with "&" in the given order, e.g. {{"a","1"},{"b","2"}} gives
// "a=1&b=2".
std::string FormBody(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string body;
    for (const auto& [name, value] : pairs) {
        if (!body.empty()) body += "&";
        body += util::UrlEncode(name) + "=" + util::UrlEncode(value);
    }
    return body;
}

util::Response PostForm(const std::string& path,
                        const std::vector<std::pair<std::string, std::string>>& pairs) {
    const std::string body = FormBody(pairs);
    return util::Fetch("POST", SigninBase() + path, {"Content-Type: application/x-www-form-urlencoded"},
                       &body, kRequestTimeoutMs, nullptr);
}

util::Response PostJson(const std::string& path, const std::string& body) {
    return util::Fetch("POST", SigninBase() + path, {"Content-Type: application/json"}, &body,
                       kRequestTimeoutMs, nullptr);
}

util::Json ParseBody(const util::Response& response, bool& ok) {
    return util::ParseJson(std::string(response.body.begin(), response.body.end()), ok);
}

// Counts the dots; AccessToken accepts a stored token only with exactly two, the three-part shape
// of a JSON Web Token.
size_t Dots(const std::string& token) {
    return static_cast<size_t>(std::count(token.begin(), token.end(), '.'));
}

// The password-realm exchange; the email comes trimmed.
std::string Exchange(const std::string& email, const std::string& password) {
    // The offline_access scope asks for a refresh token, which AccessToken needs once the access
    // token nears its end.
    util::Response response = PostForm("/oauth/token", {{"grant_type", kPasswordRealmGrant},
                                                        {"client_id", util::build::kClientId},
                                                        {"realm", util::build::kSigninConnection},
                                                        {"username", email},
                                                        {"password", password},
                                                        {"scope", "openid profile email offline_access"},
                                                        {"audience", util::build::kApiAudience}});
    // Status 0 is taken as no answer at all, so the body is not read.
    if (response.status == 0) return kUnreachable;
    AccountRecord record;
    // The issuer passed is the base address plus "/", so the ID token's iss claim must match that
    // form exactly.
    const std::string error =
        ReadSignInAnswer(std::string(response.body.begin(), response.body.end()), SigninBase() + "/",
                         util::build::kClientId, NowSeconds(), record);
    if (!error.empty()) return error;
    // A sign-in that cannot be kept would leave the user signed out while told otherwise.
    if (!WriteAccount(record)) return "could not save the account";
    return "";
}

std::string PerformSignUp(const std::string& email, const std::string& password, const std::string& name) {
    // Every value goes through JsonQuote; the name is sent only when it is not empty after
    // trimming.
    std::string json = "{\"client_id\":" + util::JsonQuote(util::build::kClientId) +
                       ",\"connection\":" + util::JsonQuote(util::build::kSigninConnection) +
                       ",\"email\":" + util::JsonQuote(email) + ",\"password\":" + util::JsonQuote(password);
    if (!name.empty()) json += ",\"name\":" + util::JsonQuote(name);
    json += "}";
    util::Response response = PostJson("/dbconnections/signup", json);
    if (response.status == 0) return kUnreachable;
    // The error code comes from "code", else "error"; known codes get fixed texts, then the
    // server's "description" string, then "message", then the general text.
    if (response.status >= 400) {
        bool ok = false;
        const util::Json body = ParseBody(response, ok);
        std::string code = body["code"].Text();
        if (code.empty()) code = body["error"].Text();
        if (code == "invalid_password") return kPasswordTooShort;
        if (code == "invalid_signup" || code == "user_exists") return kAccountExists;
        if (body["description"].kind == util::Json::String) return body["description"].text;
        const std::string message = body["message"].Text();
        if (!message.empty()) return message;
        return kCouldNotCreate;
    }
    // The new account is signed in at once with the same email and password, so success leaves a
    // stored record.
    return Exchange(email, password);
}

std::string PerformReset(const std::string& email) {
    const std::string json = "{\"client_id\":" + util::JsonQuote(util::build::kClientId) +
                             ",\"connection\":" + util::JsonQuote(util::build::kSigninConnection) +
                             ",\"email\":" + util::JsonQuote(email) + "}";
    util::Response response = PostJson("/dbconnections/change_password", json);
    if (response.status == 0) return kUnreachable;
    // Any status below 400 counts as the email having been sent.
    if (response.status >= 400) {
        bool ok = false;
        const std::string description = ParseBody(response, ok)["error_description"].Text();
        return description.empty() ? kCouldNotSendEmail : description;
    }
    return "";
}

// Runs work on a worker and hands its text to done on the main thread, whatever happens.
void RunRequest(const char* name, std::function<std::string()> work, std::function<void(std::string)> done) {
    // post copies done so both the worker and the failed-start path can call it; done itself
    // always runs on the main thread.
    auto post = [done](std::string error) {
        RunOnMainThread([done, error = std::move(error)] { done(error); });
    };
    const bool started =
        util::ProgramWorkers().Start(name, [work = std::move(work), post](const util::StopFlag&) {
            std::string error;
            try {
                error = work();
            } catch (...) {
                // done runs whatever happens, so the dialog never waits forever.
                error = kUnexpectedAnswer;
            }
            post(std::move(error));
        });
    // When no worker could start, kUnreachable is posted straight away, so done still runs.
    if (!started) post(kUnreachable);
}

}  // namespace

void SignIn(const std::string& email, const std::string& password, std::function<void(std::string)> done) {
    // Only the email is trimmed; the password is sent as typed, since spaces may be part of it.
    RunRequest(
        "sign-in", [email = Trim(email), password] { return Exchange(email, password); }, std::move(done));
}

void SignUp(const std::string& email, const std::string& password, const std::string& name,
            std::function<void(std::string)> done) {
    RunRequest(
        "sign-up",
        [email = Trim(email), password, name = Trim(name)] { return PerformSignUp(email, password, name); },
        std::move(done));
}

void ResetPassword(const std::string& email, std::function<void(std::string)> done) {
    RunRequest(
        "password-reset", [email = Trim(email)] { return PerformReset(email); }, std::move(done));
}

void SignOut() {
    DeleteAccountFile();
}

// Reads without tokens, so signing in is judged only by whether the file parses with a profile.
bool Profile(std::string& sub, std::string& name, std::string& nickname, std::string& email) {
    AccountRecord record;
    if (!ReadAccount(record, false)) return false;
    sub = record.sub;
    name = record.name;
    nickname = record.nickname;
    email = record.email;
    return true;
}

std::string DisplayName() {
    AccountRecord record;
    if (!ReadAccount(record, false)) return "";
    if (!record.name.empty() && record.name != record.email) return record.name;
    return record.nickname.empty() ? record.email : record.nickname;
}

std::string AccessToken() {
    AccountRecord record;
    if (!ReadAccount(record) || Dots(record.access_token) != 2) return "";
    // With the 60 s margin: expires_at 1000 and now 900 gives 940 > 900, so the stored token is
    // returned; with now 950 it is refreshed.
    if (record.expires_at - kRefreshMarginSeconds > NowSeconds()) return record.access_token;
    // Without a refresh token no new access token can be had, so the caller gets an empty text.
    if (record.refresh_token.empty()) return "";
    // Kept apart from the record so the write-back can tell whether the stored refresh token
    // changed during the request.
    const std::string used = record.refresh_token;
    util::Response response = PostForm(
        "/oauth/token",
        {{"grant_type", "refresh_token"}, {"client_id", util::build::kClientId}, {"refresh_token", used}});
    bool ok = false;
    const util::Json body = ParseBody(response, ok);
    // An answer that does not parse or lacks an access token string gives an empty result, and the
    // file stays as it was.
    if (!ok || body["access_token"].kind != util::Json::String) return "";
    // The refresh ran without the lock: a sign-out or a new sign-in meanwhile wins, and the
    // answer is dropped.
    std::string token;
    // When UpdateAccount finds the record gone or changed, token stays empty and the refreshed
    // answer is lost.
    UpdateAccount([&](AccountRecord& fresh) {
        if (fresh.refresh_token != used) return false;
        // Only the fields the answer holds are replaced, so an answer without a new refresh token
        // keeps the old one.
        ApplyTokenResponse(body, NowSeconds(), fresh);
        token = fresh.access_token;
        return true;
    });
    return token;
}

}  // namespace account
