/*
 * Serves the sign-in HTTP endpoints. Handle routes each request by path and method to token
 * issuing (password and refresh grants), sign-up, the password-reset mail, the reset pages, the
 * public key set, or an admin delete. Request bodies are read through RequestFields, users and
 * tokens are kept in the UserStore, and attempt counts per address and email live in attempts_,
 * which the guessable steps consult before any hashing or lookup. Refresh and reset tokens reach
 * clients as random text, but only their SHA-256 digests are passed to the store, so every lookup
 * digests the presented token first.
 */
#include "server/signin/SigninService.h"

#include <chrono>
#include <string_view>
#include <thread>
#include <utility>

#include "server/common/ServerLog.h"
#include "server/signin/ResetPage.h"
#include "util/Encoding.h"
#include "util/Json.h"

namespace signin {

using server::HttpRequest;
using server::HttpResponse;

namespace {

constexpr size_t kMaxEmailLength = 254;
constexpr size_t kMaxNameLength = 300;
// Compared with the count held before a request joins, so at most this many requests sleep at once
// and any further slowed ones go on without pausing.
constexpr int kMaxPausing = 2;  // slowed sign-ins waiting at once
constexpr char kAdminPrefix[] = "/admin/users/";
constexpr char kResetSent[] = "We've just sent you an email to reset your password.";
constexpr char kTooManyAttempts[] = "Too many attempts. Please wait a few minutes and try again.";
constexpr char kShortPassword[] = "The password must have at least 8 characters.";
constexpr char kResetLinkGone[] =
    "This link has expired or was already used. Ask for a new one from Tessaron.";

std::string Quote(const std::string& text) {
    return util::JsonQuote(text);
}

// Two lowercase digits per byte, high nibble first, so 12 bytes become 24 characters. An empty
// input gives an empty result, which SignUp's length check catches.
std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

// Random bytes as text, empty when the system has none to give.
std::string RandomBytes(int count) {
    std::string bytes(static_cast<size_t>(count), '\0');
    // A non-zero return from util::RandomBytes counts as failure, and the caller gets an empty
    // string in place of partial bytes.
    if (util::RandomBytes(bytes.data(), count) != 0) return {};
    return bytes;
}

std::string Digest(const std::string& token) {
    return util::Sha256Hex(token.data(), static_cast<int>(token.size()));
}

// A bearer secret for clients: 32 random bytes as base64url; empty when there were no random bytes.
std::string NewSecretToken() {
    std::string bytes = RandomBytes(32);
    return bytes.empty() ? std::string() : util::Base64(bytes.data(), bytes.size(), true);
}

// Builds the OAuth-style error body. no-store keeps the answer out of caches.
HttpResponse OAuthError(int status, const std::string& error, const std::string& description) {
    HttpResponse response = HttpResponse::Json(
        status, "{\"error\":" + Quote(error) + ",\"error_description\":" + Quote(description) + "}");
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

HttpResponse Unauthorized() {
    return OAuthError(401, "access_denied", "Unauthorized");
}

HttpResponse MissingParameter(const std::string& name) {
    return OAuthError(400, "invalid_request", "Missing required parameter: " + name);
}

// Carries no Cache-Control header, unlike OAuthError.
HttpResponse TooManyAttempts() {
    // "message" too, which a sign-up answer is read for.
    return HttpResponse::Json(429, std::string("{\"error\":\"too_many_attempts\",\"error_description\":") +
                                       Quote(kTooManyAttempts) + ",\"message\":" + Quote(kTooManyAttempts) +
                                       "}");
}

HttpResponse ServerError() {
    return OAuthError(500, "server_error",
                      "The sign in server could not finish the request. Try again later.");
}

HttpResponse SignupError(const std::string& code, const std::string& description) {
    // Follows the shape a sign-up client expects (name, code, description, statusCode), which
    // differs from the OAuth error body.
    return HttpResponse::Json(400, "{\"name\":\"BadRequestError\",\"code\":" + Quote(code) +
                                       ",\"description\":" + Quote(description) + ",\"statusCode\":400}");
}

HttpResponse WeakPassword() {
    // The rule's message holds a %d placeholder, and its value, 8, is given in "format" for the
    // client to fill in.
    return HttpResponse::Json(
        400,
        "{\"name\":\"PasswordStrengthError\",\"message\":\"Password is too "
        "weak\",\"code\":\"invalid_password\","
        "\"description\":{\"rules\":[{\"message\":\"At least %d characters in length\",\"format\":[8],"
        "\"code\":\"lengthAtLeast\",\"verified\":false}],\"verified\":false},"
        "\"policy\":\"* At least 8 characters in length\",\"statusCode\":400}");
}

HttpResponse HtmlPage(int status, const std::string& html, bool withScript = false) {
    HttpResponse response;
    response.status = status;
    response.body = html;
    // The policy blocks everything by default. A page sent withScript may load scripts only from
    // this server, inline styles are allowed for Page's style sheet, forms may post only back
    // here, and no other site may frame the page.
    response.headers = {
        {"Content-Type", "text/html; charset=utf-8"},
        {"Cache-Control", "no-store"},
        // The page's address held the reset token: never pass it on to another site.
        {"Referrer-Policy", "no-referrer"},
        {"Content-Security-Policy",
         std::string("default-src 'none'; ") + (withScript ? "script-src 'self'; " : "") +
             "style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'"},
        {"X-Content-Type-Options", "nosniff"},
    };
    return response;
}

// Only A to Z are lowered. Other bytes, UTF-8 included, stay as they are, so the same address
// always maps to the same store and limit key.
std::string LowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The requested scopes that this server grants, in a fixed order.
std::string GrantedScope(const std::string& requested) {
    std::string granted;
    // Each known word is searched for as a whole space-separated word. With "email openid
    // profiles", "openid" is found at 6 because byte 5 is a space and the text ends after it, but
    // "profile" is not, because an "s" follows it. The result is "openid email", always in this
    // list's order and never with an unknown word.
    for (const char* known : {"openid", "profile", "email", "offline_access"}) {
        std::string word = known;
        size_t at = 0;
        bool found = false;
        while (!found && (at = requested.find(word, at)) != std::string::npos) {
            bool startOk = at == 0 || requested[at - 1] == ' ';
            bool endOk = at + word.size() == requested.size() || requested[at + word.size()] == ' ';
            found = startOk && endOk;
            // Moves past this occurrence so a partial match, as in "xopenid openid", does not stop
            // the search for a later whole one.
            at += word.size();
        }
        if (found) granted += (granted.empty() ? "" : " ") + word;
    }
    return granted;
}

bool HasScope(const std::string& scope, const std::string& word) {
    // Padding both sides with spaces makes the first and last words match like the middle ones, so
    // "openid" is found in "openid email" but not in "openids".
    return (" " + scope + " ").find(" " + word + " ") != std::string::npos;
}

// Equal texts, in a time that does not tell how much of them matched.
bool SameSecret(const std::string& given, const std::string& expected) {
    // Comparing fixed-length digests instead of the texts means differing lengths take the same
    // path. Every byte is XORed and ORed together with no early exit, so the time does not depend
    // on where the first difference lies.
    std::string a = Digest(given), b = Digest(expected);
    if (a.size() != 64 || b.size() != 64) return false;
    unsigned difference = 0;
    for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned>(a[i] ^ b[i]);
    return difference == 0;
}

}  // namespace

bool ValidEmail(const std::string& email) {
    // One plain address, local@domain, as a mail's "To:" line takes it: no display names, angle
    // brackets, comments, quoted parts, lists or groups, which would name other recipients.
    if (email.size() < 3 || email.size() > kMaxEmailLength) return false;
    const size_t at = email.find('@');
    if (at == std::string::npos || email.find('@', at + 1) != std::string::npos) return false;
    const std::string local = email.substr(0, at), domain = email.substr(at + 1);
    // Letters, digits and these, in dot-separated runs; bytes past ASCII for addresses in UTF-8.
    auto localChar = [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80 ||
               std::string_view("!#$%&'*+/=?^_`{|}~-").find(static_cast<char>(c)) != std::string_view::npos;
    };
    auto labelChar = [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80 ||
               c == '-';
    };
    // Splits the text at each "." and returns the number of labels, or 0 when any label is empty
    // or holds a disallowed byte. That covers a leading, trailing or doubled dot, as well as empty
    // text. With hostLabels, a label may also not exceed 63 bytes or begin or end with "-". For
    // example, "mail.example" gives 2 and "mail." gives 0.
    auto dotted = [](const std::string& text, auto allowed, bool hostLabels) {
        size_t labels = 0;
        // labels is incremented after each label, the last one included. start becomes size + 1
        // after the final label, which ends the loop, and a trailing dot leaves start equal to
        // size, which yields one empty label and is rejected.
        for (size_t start = 0; start <= text.size(); ++labels) {
            size_t end = text.find('.', start);
            if (end == std::string::npos) end = text.size();
            const std::string_view label(text.data() + start, end - start);
            if (label.empty() ||
                (hostLabels && (label.size() > 63 || label.front() == '-' || label.back() == '-')))
                return size_t{0};
            for (char c : label)
                if (!allowed(static_cast<unsigned char>(c))) return size_t{0};
            start = end + 1;
        }
        return labels;
    };
    if (local.size() > 64 || dotted(local, localChar, false) == 0) return false;
    // A name the world can deliver to: at least two labels.
    return dotted(domain, labelChar, true) >= 2;
}

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "é" in UTF-8 counts once.
// Seven such letters are 14 bytes but still only 7 characters.
size_t CharacterCount(const std::string& text) {
    size_t count = 0;
    for (unsigned char c : text) {
        if ((c & 0xc0) != 0x80) ++count;
    }
    return count;
}

SigninService::SigninService(SigninConfig config, UserStore& store, const server::SigningKey& key)
    : config_(std::move(config)),
      store_(store),
      key_(key),
      outbox_(config_.outboxFolder, config_.mailCommand),
      attempts_(config_.attempts) {
    // dummyHash_ is a hash of random text that no user knows. PasswordGrant checks unknown emails
    // against it so they cost the same hashing as known ones.
    std::string unusable = RandomBytes(16);
    dummyHash_ = HashPassword(Hex(unusable), config_.hashCost);
}

int64_t SigninService::Now() const {
    // An injected clock replaces the system time. The value is in seconds since the epoch, as the
    // token iat and exp claims and the store expiries use it.
    if (config_.clock) return config_.clock();
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string SigninService::ClientAddress(const HttpRequest& request) const {
    // The HTTP server has already taken a trusted proxy's header into account.
    return request.peer;
}

HttpResponse SigninService::Handle(const HttpRequest& request) {
    const std::string& path = request.path;
    const std::string& method = request.method;
    if (path == "/oauth/token" || path == "/dbconnections/signup" ||
        path == "/dbconnections/change_password") {
        // These three endpoints only take POST. Any other method gets 405 with an Allow header,
        // rather than falling through to 404.
        if (method != "POST") {
            HttpResponse response = OAuthError(405, "invalid_request", "Method not allowed");
            response.headers.emplace_back("Allow", "POST");
            return response;
        }
        if (path == "/oauth/token") return Token(request);
        if (path == "/dbconnections/signup") return SignUp(request);
        return ChangePassword(request);
    }
    if (path == "/.well-known/jwks.json" && method == "GET") {
        HttpResponse response = HttpResponse::Json(200, key_.Jwks());
        // The public key set may be cached for five minutes.
        response.headers.emplace_back("Cache-Control", "public, max-age=300");
        return response;
    }
    // Without a configured admin secret the delete route does not exist and answers 404. sizeof
    // counts the prefix's terminating NUL, so subtracting 1 leaves exactly the text after
    // "/admin/users/".
    if (path.starts_with(kAdminPrefix) && method == "DELETE" && !config_.adminSecret.empty()) {
        return DeleteUser(request, path.substr(sizeof kAdminPrefix - 1));
    }
    if (path == "/reset" && (method == "GET" || method == "POST")) return ResetPage(request);
    if (path == "/reset.js" && method == "GET") {
        HttpResponse response;
        response.body = ResetScript();
        response.headers = {{"Content-Type", "text/javascript; charset=utf-8"},
                            {"Cache-Control", "no-cache"},
                            {"X-Content-Type-Options", "nosniff"}};
        return response;
    }
    return OAuthError(404, "not_found", "Not found");
}

HttpResponse SigninService::Token(const HttpRequest& request) {
    RequestFields fields;
    const std::string* type = request.Header("Content-Type");
    // A missing Content-Type is passed as "", which leaves RequestFields to decide between JSON
    // and form from the body.
    if (!fields.Read(type ? *type : "", request.body)) {
        return OAuthError(400, "invalid_request", "The request body could not be read.");
    }
    if (!fields.Has("grant_type")) return MissingParameter("grant_type");
    if (!fields.Has("client_id")) return MissingParameter("client_id");
    // The client id is checked before the grant type is dispatched, so an unknown client learns
    // nothing about which grants exist.
    if (fields.Get("client_id") != config_.clientId) return Unauthorized();
    const std::string& grant = fields.Get("grant_type");
    if (grant == kPasswordRealmGrant) return PasswordGrant(request, fields);
    if (grant == "refresh_token") return RefreshGrant(fields);
    return OAuthError(403, "unsupported_grant_type", "Unsupported grant type: " + grant);
}

HttpResponse SigninService::PasswordGrant(const HttpRequest& request, const RequestFields& fields) {
    for (const char* name : {"realm", "username", "password"}) {
        if (!fields.Has(name)) return MissingParameter(name);
    }
    if (fields.Get("realm") != kConnection) {
        return OAuthError(403, "unauthorized_client", "The realm is not enabled for this client.");
    }
    // The audience is optional, but when given it must be this server's configured audience.
    if (fields.Has("audience") && fields.Get("audience") != config_.audience) {
        return OAuthError(403, "access_denied", "Service not found: " + fields.Get("audience"));
    }
    std::string email = LowerAscii(fields.Get("username"));
    std::string address = ClientAddress(request);
    // Before the hash: the limit is what keeps guessing (and the hashing it costs) slow.
    switch (attempts_.SignIn(address, email, server::SteadyMs())) {
        case AttemptLimits::Verdict::Refuse:
            refusals_.Refused("sign-in: too many attempts from " + address, server::SteadyMs());
            return TooManyAttempts();
        case AttemptLimits::Verdict::Slow:
            // A pause holds a worker: only a few at once, so a spread-out guesser cannot take them all.
            if (pausing_.fetch_add(1) < kMaxPausing) {
                if (config_.pause) {
                    config_.pause(config_.slowSignInMs);
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(config_.slowSignInMs));
                }
            }
            pausing_.fetch_sub(1);
            break;
        case AttemptLimits::Verdict::Go:
            break;
    }
    User user;
    StoreResult found = store_.FindByEmail(email, user);
    if (found == StoreResult::Failed) return ServerError();
    bool known = found == StoreResult::Done;
    // An unknown email costs the same hashing as a wrong password, so timing tells them apart no better.
    bool matches = VerifyPassword(known ? user.passwordHash : dummyHash_, fields.Get("password"));
    // An unknown email and a wrong password give the same answer and are each recorded as a
    // failure against both the address and the email.
    if (!known || !matches) {
        attempts_.Failed(address, email, server::SteadyMs());
        refusals_.Refused("sign-in: refused from " + address, server::SteadyMs());
        return OAuthError(403, "invalid_grant", "Wrong email or password.");
    }
    attempts_.Succeeded(address, email);
    // A missing scope gives an empty granted scope, so no refresh token or id token is issued.
    std::string scope = GrantedScope(fields.Get("scope"));
    std::string refreshToken;
    if (HasScope(scope, "offline_access")) {
        refreshToken = NewSecretToken();
        int64_t now = Now();
        // Only the digest goes to the store, with an expiry refreshLifetime seconds from now. A
        // randomness or store failure fails the sign-in rather than returning tokens with no
        // refresh token.
        if (refreshToken.empty() ||
            store_.AddRefreshToken(Digest(refreshToken), user.sub, scope, now + config_.refreshLifetime,
                                   now) != StoreResult::Done) {
            return ServerError();
        }
    }
    server::LogLine("sign-in: " + user.sub + " from " + address);
    return TokenAnswer(user, scope, refreshToken);
}

HttpResponse SigninService::RefreshGrant(const RequestFields& fields) {
    if (!fields.Has("refresh_token")) return MissingParameter("refresh_token");
    // The replacement is made before the store is touched, so failing to get random bytes leaves
    // the presented token as it was.
    std::string replacement = NewSecretToken();
    if (replacement.empty()) return ServerError();
    int64_t now = Now();
    User user;
    std::string scope;
    StoreResult result =
        store_.RotateRefreshToken(Digest(fields.Get("refresh_token")), Digest(replacement), now,
                                  now + config_.refreshLifetime, config_.refreshReuseGrace, user, scope);
    if (result == StoreResult::Failed) return ServerError();
    // A reused token is logged and then answered like an unknown one, since only Done issues
    // tokens.
    if (result == StoreResult::Reused) {
        server::LogLine("refresh: a used refresh token of " + user.sub + " came back; its sessions end");
    }
    if (result != StoreResult::Done) {
        return OAuthError(403, "invalid_grant", "Unknown or invalid refresh token.");
    }
    return TokenAnswer(user, scope, replacement);
}

HttpResponse SigninService::TokenAnswer(const User& user, const std::string& scope,
                                        const std::string& refreshToken) {
    // One now serves both tokens, so they share iat. expires_in repeats the access token's
    // lifetime in seconds.
    int64_t now = Now();
    std::string iat = std::to_string(now);
    std::string accessToken =
        key_.Sign("{\"iss\":" + Quote(config_.issuer) + ",\"sub\":" + Quote(user.sub) +
                  ",\"aud\":" + Quote(config_.audience) + ",\"iat\":" + iat +
                  ",\"exp\":" + std::to_string(now + config_.accessLifetime) +
                  ",\"azp\":" + Quote(config_.clientId) + ",\"scope\":" + Quote(scope) + "}");
    std::string body = "{\"access_token\":" + Quote(accessToken);
    if (HasScope(scope, "openid")) {
        // The id token is issued only with openid. Its audience is the client id, while the access
        // token's is the configured API audience.
        std::string idToken =
            key_.Sign("{\"iss\":" + Quote(config_.issuer) + ",\"aud\":" + Quote(config_.clientId) +
                      ",\"sub\":" + Quote(user.sub) + ",\"name\":" + Quote(user.name) +
                      ",\"nickname\":" + Quote(user.nickname) + ",\"email\":" + Quote(user.email) +
                      ",\"iat\":" + iat + ",\"exp\":" + std::to_string(now + config_.idLifetime) + "}");
        body += ",\"id_token\":" + Quote(idToken);
    }
    if (!refreshToken.empty()) body += ",\"refresh_token\":" + Quote(refreshToken);
    body += ",\"scope\":" + Quote(scope) + ",\"expires_in\":" + std::to_string(config_.accessLifetime) +
            ",\"token_type\":\"Bearer\"}";
    HttpResponse response = HttpResponse::Json(200, body);
    response.headers.emplace_back("Cache-Control", "no-store");
    response.headers.emplace_back("Pragma", "no-cache");
    return response;
}

HttpResponse SigninService::SignUp(const HttpRequest& request) {
    RequestFields fields;
    const std::string* type = request.Header("Content-Type");
    if (!fields.Read(type ? *type : "", request.body)) {
        return SignupError("invalid_body", "The request body could not be read.");
    }
    // Get gives an empty value for an absent field, so a missing client_id or connection fails
    // these comparisons in the same way as a wrong one.
    if (fields.Get("client_id") != config_.clientId) return Unauthorized();
    if (fields.Get("connection") != kConnection) {
        return SignupError("invalid_connection", "Unknown connection: " + fields.Get("connection"));
    }
    if (!fields.Has("email")) return SignupError("invalid_body", "The email address is missing.");
    if (!fields.Has("password")) return SignupError("invalid_body", "The password is missing.");
    std::string email = LowerAscii(fields.Get("email"));
    if (!ValidEmail(email)) return SignupError("invalid_email", "The email address is not valid.");
    const std::string& password = fields.Get("password");
    // The length is counted in characters, not bytes, just as the reset form does.
    if (CharacterCount(password) < kMinPasswordLength) return WeakPassword();
    const std::string& givenName = fields.Get("name");
    if (CharacterCount(givenName) > kMaxNameLength)
        return SignupError("invalid_body", "The name is too long.");
    std::string address = ClientAddress(request);
    // The sign-up limit is counted only for requests that got past validation, so a malformed body
    // does not use up a slot.
    if (!attempts_.SignUp(address, server::SteadyMs())) return TooManyAttempts();

    std::string id = Hex(RandomBytes(12));
    User user;
    user.email = email;
    user.sub = "auth0|" + id;
    // As the provider does: without a name the email stands in, and the nickname is the mailbox's name.
    user.name = givenName.empty() ? email : givenName;
    user.nickname = email.substr(0, email.find('@'));
    user.passwordHash = HashPassword(password, config_.hashCost);
    // The id is checked here, so a failed RandomBytes, which leaves an empty id, ends with a
    // server error and no user is stored.
    if (id.size() != 24 || user.passwordHash.empty()) return ServerError();
    StoreResult added = store_.AddUser(user, Now());
    // An existing email gets a vague answer that does not say the address is registered.
    if (added == StoreResult::Exists) return SignupError("invalid_signup", "Invalid sign up");
    if (added != StoreResult::Done) return ServerError();
    server::LogLine("sign-up: " + user.sub + " from " + address);
    std::string body = "{\"_id\":" + Quote(id) + ",\"email_verified\":false,\"email\":" + Quote(email);
    // The answer includes a name only when one was given, even though the stored name falls back
    // to the email.
    if (!givenName.empty()) body += ",\"name\":" + Quote(givenName);
    return HttpResponse::Json(200, body + "}");
}

HttpResponse SigninService::ChangePassword(const HttpRequest& request) {
    RequestFields fields;
    const std::string* type = request.Header("Content-Type");
    if (!fields.Read(type ? *type : "", request.body)) {
        return OAuthError(400, "invalid_request", "The request body could not be read.");
    }
    if (fields.Get("client_id") != config_.clientId) return Unauthorized();
    if (fields.Get("connection") != kConnection) {
        return OAuthError(400, "invalid_request", "Unknown connection: " + fields.Get("connection"));
    }
    if (!fields.Has("email")) return MissingParameter("email");
    std::string email = LowerAscii(fields.Get("email"));
    std::string address = ClientAddress(request);
    // The limit is checked before the lookup, so it applies equally to emails with and without an
    // account.
    if (!attempts_.Reset(address, email, server::SteadyMs())) return TooManyAttempts();

    User user;
    StoreResult found = store_.FindByEmail(email, user);
    if (found == StoreResult::Failed) return ServerError();
    // An account made before emails had to be one plain address may hold one that names other
    // recipients in the mail's head: it gets no mail.
    if (found == StoreResult::Done && !ValidEmail(user.email)) {
        server::LogLine("password reset: the address of " + user.sub + " is not one plain address; no mail");
        found = StoreResult::Missing;
    }
    // The same answer whether or not the email has an account, so it cannot be used to find accounts.
    if (found == StoreResult::Done) {
        std::string token = NewSecretToken();
        int64_t now = Now();
        // The link carries the plain token while the store holds only its digest, expiring
        // resetLifetime seconds from now.
        if (token.empty() ||
            store_.AddResetToken(Digest(token), user.sub, now + config_.resetLifetime) != StoreResult::Done) {
            return ServerError();
        }
        // After "#": browsers keep it to themselves, so no server or proxy log ever holds it.
        std::string link = config_.issuer + "reset#token=" + token;
        // CRLF line endings, as mail text uses them.
        std::string text =
            "Hello,\r\n\r\nsomeone (we hope it was you) asked to reset the password of the Tessaron "
            "account " +
            user.email + ".\r\nOpen this link within a day to choose a new one:\r\n\r\n" + link +
            "\r\n\r\nIf you did not ask for it, ignore this mail: your password stays as it is.\r\n";
        if (!outbox_.Send(user.email, "Reset your Tessaron password", text, user.sub)) {
            server::LogLine("password reset: could not write the mail for " + user.sub);
            return OAuthError(500, "server_error", "Could not send the email.");
        }
        server::LogLine("password reset: mail written for " + user.sub);
    }
    // Reached both after a mail is written and when there is no account (or no usable address), so
    // the two cases read the same.
    return HttpResponse::Text(200, kResetSent);
}

HttpResponse SigninService::DeleteUser(const HttpRequest& request, const std::string& encodedSub) {
    const std::string* authorization = request.Header("Authorization");
    // The scheme must be exactly "Bearer " with that case and one space. Anything else, or a
    // missing header, takes the refusal path.
    static const std::string kBearer = "Bearer ";
    if (!authorization || !authorization->starts_with(kBearer) ||
        !SameSecret(authorization->substr(kBearer.size()), config_.adminSecret)) {
        refusals_.Refused("admin: refused a request from " + ClientAddress(request), server::SteadyMs());
        return OAuthError(401, "access_denied", "Unauthorized");
    }
    // Percent-decoded with "+" kept, since this is a path segment. An encoded "|" in the sub (%7C)
    // becomes "|".
    std::string sub = PercentDecode(encodedSub);
    StoreResult result = store_.DeleteUser(sub);
    if (result == StoreResult::Missing) return OAuthError(404, "not_found", "No such user.");
    if (result != StoreResult::Done) return ServerError();
    server::LogLine("admin: deleted " + sub);
    HttpResponse response;
    // 204 is sent with no body.
    response.status = 204;
    return response;
}

HttpResponse SigninService::ResetPage(const HttpRequest& request) {
    int64_t now = Now();
    User user;
    // A GET without a query token is the mailed link opening, whose token is still in the
    // fragment. The page is allowed its script so it can post the token.
    if (request.method == "GET" && request.QueryValue("token").empty()) {
        return HtmlPage(200, ResetOpeningPage(kResetLinkGone), true);
    }
    if (request.method == "GET") {
        // Links mailed before tokens moved after "#" still work for the day they are valid.
        std::string token = request.QueryValue("token");
        StoreResult found = store_.PeekResetToken(Digest(token), now, user);
        if (found == StoreResult::Failed)
            return HtmlPage(500, ResetMessagePage("Something went wrong. Try again later."));
        if (found != StoreResult::Done) return HtmlPage(400, ResetMessagePage(kResetLinkGone));
        return HtmlPage(200, ResetFormPage(token, ""));
    }
    RequestFields fields;
    const std::string* type = request.Header("Content-Type");
    fields.Read(type ? *type : "", request.body);
    const std::string& token = fields.Get("token");
    const std::string& password = fields.Get("password");
    // Peek checks the token without using it up, so the token-only post from the opening page and
    // each rejected password attempt leave the link valid.
    StoreResult found = store_.PeekResetToken(Digest(token), now, user);
    if (found == StoreResult::Failed)
        return HtmlPage(500, ResetMessagePage("Something went wrong. Try again later."));
    if (found != StoreResult::Done) return HtmlPage(400, ResetMessagePage(kResetLinkGone));
    // The opening page posts the token alone.
    if (!fields.Has("password")) return HtmlPage(200, ResetFormPage(token, ""));
    if (CharacterCount(password) < kMinPasswordLength)
        return HtmlPage(400, ResetFormPage(token, kShortPassword));
    if (password != fields.Get("confirm")) {
        return HtmlPage(400, ResetFormPage(token, "The two passwords are not the same."));
    }
    // Hashing comes before taking the token, so a hashing failure does not use up the link.
    std::string hash = HashPassword(password, config_.hashCost);
    if (hash.empty()) return HtmlPage(500, ResetMessagePage("Something went wrong. Try again later."));
    // Taking the token is the one step that counts, so a link works once even when posted twice at once.
    found = store_.TakeResetToken(Digest(token), now, user);
    if (found != StoreResult::Done) return HtmlPage(400, ResetMessagePage(kResetLinkGone));
    if (store_.SetPassword(user.sub, hash) != StoreResult::Done) {
        return HtmlPage(500, ResetMessagePage("Something went wrong. Try again later."));
    }
    // Whoever held the old password may hold sessions too: they end with it.
    store_.RevokeRefreshTokens(user.sub);
    server::LogLine("password reset: " + user.sub + " set a new password");
    return HtmlPage(200,
                    ResetMessagePage("Your password has been changed. Sign in to Tessaron with it now."));
}

}  // namespace signin
