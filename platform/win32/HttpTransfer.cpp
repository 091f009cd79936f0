// The transfer stack on Windows: WinHTTP, synchronous. One session per call, and a connection
// and request per hop, closed in reverse order on every path. Redirects are followed here and
// gzip is inflated here (zlib), not by WinHTTP: its versions differ in both (Wine's resolves a
// relative location wrongly and inflates nothing), and the rules must be the ones curl keeps
// on Linux.
#include "platform/HttpTransfer.h"

#include <windows.h>
// after windows.h
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <zlib.h>

#include "platform/win32/Wide.h"

namespace platform {

namespace {

constexpr DWORD kHostLimit = 255;
constexpr DWORD kPathLimit = 2047;
constexpr DWORD kReadBuffer = 65536;
constexpr int kMaxRedirects = 10;

struct Handle {
    HINTERNET value = nullptr;
    Handle() = default;
    explicit Handle(HINTERNET handle) : value(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (value) WinHttpCloseHandle(value);
    }
    explicit operator bool() const { return value != nullptr; }
};

std::map<std::string, std::string> ParseHead(const std::string& head) {
    std::map<std::string, std::string> headers;
    size_t start = 0;
    while (start < head.size()) {
        size_t end = head.find("\r\n", start);
        if (end == std::string::npos) end = head.size();
        const std::string line = head.substr(start, end - start);
        start = end + 2;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const size_t value = line.find_first_not_of(' ', colon + 1);
        headers[name] = value == std::string::npos ? "" : line.substr(value);
    }
    return headers;
}

// A Content-Length is digits, perhaps followed by blanks.
bool ParseLength(const std::string& text, int64_t& length) {
    size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    if (digits == 0 || digits > 18 || text.find_first_not_of(" \t", digits) != std::string::npos)
        return false;
    length = std::strtoll(text.c_str(), nullptr, 10);
    return true;
}

bool LocalhostName(const std::wstring& host) {
    std::wstring name = host;
    for (wchar_t& c : name) c = static_cast<wchar_t>(std::towlower(c));
    const std::wstring suffix = L".localhost";
    return name.size() > suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string RawHead(HINTERNET request) {
    DWORD bytes = 0;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr,
                        &bytes, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return "";
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                             text.data(), &bytes, WINHTTP_NO_HEADER_INDEX))
        return "";
    text.resize(bytes / sizeof(wchar_t));
    return Narrow(text);
}

// A synchronous WinHTTP call cannot be interrupted except by closing its handle: while a
// cancel flag is given, this watcher closes the request once the flag is set, so a silent peer
// does not hold a cancelled transfer until its time-out.
class CancelWatch {
public:
    CancelWatch(const std::atomic<bool>* cancel, HINTERNET request) {
        if (!cancel) return;
        thread_ = std::thread([this, cancel, request] {
            std::unique_lock<std::mutex> hold(lock_);
            while (!done_) {
                if (*cancel) {
                    fired_ = true;
                    WinHttpCloseHandle(request);
                    return;
                }
                wake_.wait_for(hold, std::chrono::milliseconds(50));
            }
        });
    }
    ~CancelWatch() { Stop(); }
    // True when the watcher closed the request (the owner must not close it again).
    bool Stop() {
        if (thread_.joinable()) {
            {
                std::lock_guard<std::mutex> hold(lock_);
                done_ = true;
            }
            wake_.notify_all();
            thread_.join();
        }
        return fired_;
    }

private:
    std::mutex lock_;
    std::condition_variable wake_;
    bool done_ = false;
    bool fired_ = false;
    std::thread thread_;
};

// An address this stack takes apart, or nothing: http and https only, no blank or control
// byte (curl refuses them too; let through, a line end would start a header of the caller's
// choosing), the host and the path with its query within the limits. The fragment is the
// caller's own and is not sent.
struct Target {
    bool secure = false;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring path;  // with the query
};

bool ParseTarget(const std::string& address, Target& target) {
    const bool blank = std::any_of(address.begin(), address.end(),
                                   [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; });
    std::wstring url;
    if (address.empty() || blank || !Widen(address, url)) return false;
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts) ||
        (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) ||
        parts.dwHostNameLength == 0 || parts.dwHostNameLength > kHostLimit)
        return false;
    std::wstring extra(parts.lpszExtraInfo ? parts.lpszExtraInfo : L"", parts.dwExtraInfoLength);
    extra = extra.substr(0, extra.find(L'#'));
    std::wstring path(parts.lpszUrlPath ? parts.lpszUrlPath : L"", parts.dwUrlPathLength);
    if (path.empty()) path = L"/";
    path += extra;
    if (path.size() > kPathLimit) return false;
    target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    target.port = parts.nPort;
    target.path = std::move(path);
    return true;
}

// "." and ".." segments taken out of a path, as a relative reference resolves.
std::string RemoveDotSegments(const std::string& path) {
    std::vector<std::string> kept;
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string segment = path.substr(start, end - start);
        const bool last = end == path.size();
        if (segment == "..") {
            if (!kept.empty()) kept.pop_back();
            if (last) kept.emplace_back();
        } else if (segment == ".") {
            if (last) kept.emplace_back();
        } else {
            kept.push_back(segment);
        }
        start = end + 1;
    }
    std::string out;
    for (const std::string& segment : kept) out += "/" + segment;
    return out.empty() ? "/" : out;
}

// Where a Location leads from base: an absolute address, or one relative to base's scheme,
// host, path or folder.
std::string Resolve(const std::string& base, const std::string& location) {
    const size_t colon = location.find(':');
    const size_t delimiter = location.find_first_of("/?#");
    if (colon != std::string::npos && colon > 0 && (delimiter == std::string::npos || colon < delimiter))
        return location;  // it names its own scheme
    const size_t schemeEnd = base.find("://");
    const size_t pathStart = base.find('/', schemeEnd + 3);
    const std::string origin = pathStart == std::string::npos ? base : base.substr(0, pathStart);
    std::string basePath = pathStart == std::string::npos ? "/" : base.substr(pathStart);
    basePath = basePath.substr(0, basePath.find_first_of("?#"));
    if (location.rfind("//", 0) == 0) return base.substr(0, schemeEnd + 1) + location;
    if (location.empty()) return origin + basePath;
    if (location[0] == '/') {
        const size_t tail = location.find_first_of("?#");
        return origin + RemoveDotSegments(location.substr(0, tail)) +
               (tail == std::string::npos ? "" : location.substr(tail));
    }
    if (location[0] == '?') return origin + basePath + location;
    if (location[0] == '#') return origin + basePath;
    const size_t tail = location.find_first_of("?#");
    const std::string folder = basePath.substr(0, basePath.rfind('/') + 1);
    return origin + RemoveDotSegments(folder + location.substr(0, tail)) +
           (tail == std::string::npos ? "" : location.substr(tail));
}

bool SameOrigin(const Target& a, const Target& b) {
    return a.secure == b.secure && a.port == b.port && _wcsicmp(a.host.c_str(), b.host.c_str()) == 0;
}

bool NamedHeader(const std::string& line, const char* name) {
    const size_t length = std::char_traits<char>::length(name);
    return line.size() > length && line[length] == ':' && _strnicmp(line.c_str(), name, length) == 0;
}

// gzip inflated as it arrives, so the sink's bound holds for the inflated bytes.
class Inflater {
public:
    Inflater() { ready_ = inflateInit2(&stream_, 15 + 16) == Z_OK; }
    ~Inflater() {
        if (ready_) inflateEnd(&stream_);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    enum class Result { More, Refused, Broken };
    // Feeds bytes; hands every inflated piece to give, which may refuse.
    Result Feed(const uint8_t* data, size_t count, const std::function<bool(const uint8_t*, size_t)>& give) {
        if (!ready_) return Result::Broken;
        stream_.next_in = const_cast<Bytef*>(data);
        stream_.avail_in = static_cast<uInt>(count);
        while (stream_.avail_in > 0 && !ended_) {
            stream_.next_out = out_;
            stream_.avail_out = sizeof out_;
            const int status = inflate(&stream_, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) return Result::Broken;
            const size_t made = sizeof out_ - stream_.avail_out;
            if (made > 0 && !give(out_, made)) return Result::Refused;
            if (status == Z_STREAM_END) ended_ = true;
            if (status == Z_BUF_ERROR && made == 0) break;
        }
        return Result::More;
    }
    // Whether the stream reached its end.
    bool Ended() const { return ended_; }

private:
    z_stream stream_{};
    bool ready_ = false;
    bool ended_ = false;
    Bytef out_[65536];
};

using HeadSink = std::function<void(int, const std::map<std::string, std::string>&)>;

// The transfer itself, on the calling thread; onHead hears the final answer's head before its
// body.
HttpOutcome RunTransfer(const HttpRequest& request, const HttpBodySink& onData, const HeadSink& onHead) {
    HttpOutcome outcome;
    Target target;
    if (!ParseTarget(request.url, target)) {
        outcome.error = "bad address";
        return outcome;
    }

    const std::wstring agent = Widen(request.userAgent);
    Handle session(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session)
        session.value = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session) {
        outcome.error = "no network";
        return outcome;
    }
    if (request.timeoutMs > 0) {
        const int t = request.timeoutMs;
        WinHttpSetTimeouts(session.value, t, t, t, t);
    }
    auto cancelled = [&] { return request.cancel && *request.cancel; };

    std::string address = request.url;
    std::string method = request.method;
    const std::string* body = request.body;
    std::vector<std::string> lines = request.headers;
    if (request.offset > 0) lines.push_back("Range: bytes=" + std::to_string(request.offset) + "-");
    if (request.acceptGzip) lines.push_back("Accept-Encoding: gzip");

    for (int hop = 0;; ++hop) {
        // Names under "localhost" are this machine's own (as curl and browsers take them); the
        // system's resolver knows only the bare name, so they are reached at 127.0.0.1 and
        // keep their name in the Host header.
        const bool localName = LocalhostName(target.host);
        Handle connection(
            WinHttpConnect(session.value, localName ? L"127.0.0.1" : target.host.c_str(), target.port, 0));
        const std::wstring verb = Widen(method);
        HINTERNET requestHandle =
            connection ? WinHttpOpenRequest(connection.value, verb.c_str(), target.path.c_str(), nullptr,
                                            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                            target.secure ? WINHTTP_FLAG_SECURE : 0)
                       : nullptr;
        if (!requestHandle) {
            outcome.error = "could not connect";
            return outcome;
        }
        DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
        WinHttpSetOption(requestHandle, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects);
        if (request.timeoutMs > 0) {
            // The wait for the response head has a limit of its own (90 s by default), which the
            // session's receive time-out does not lower.
            DWORD limit = static_cast<DWORD>(request.timeoutMs);
            WinHttpSetOption(requestHandle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &limit, sizeof limit);
        }
        CancelWatch watch(request.cancel, requestHandle);
        auto closeRequest = [&] {
            if (!watch.Stop()) WinHttpCloseHandle(requestHandle);
        };

        std::string block;
        if (localName) {
            block += "Host: " + Narrow(target.host);
            const INTERNET_PORT usual =
                target.secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
            if (target.port != usual) block += ":" + std::to_string(target.port);
            block += "\r\n";
        }
        for (const auto& line : lines) block += line + "\r\n";
        const std::wstring wideBlock = Widen(block);
        const bool hasBody = body && !body->empty();
        const DWORD bodyBytes = hasBody ? static_cast<DWORD>(body->size()) : 0;
        const BOOL sent = WinHttpSendRequest(
            requestHandle, wideBlock.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : wideBlock.c_str(),
            wideBlock.empty() ? 0 : static_cast<DWORD>(-1L),
            hasBody ? const_cast<char*>(body->data()) : WINHTTP_NO_REQUEST_DATA, bodyBytes, bodyBytes, 0);
        if (!sent || !WinHttpReceiveResponse(requestHandle, nullptr)) {
            outcome.error = cancelled() ? "cancelled" : "no connection";
            closeRequest();
            return outcome;
        }

        // What curl refuses as no HTTP answer, WinHTTP (Wine's above all) may take for one: a
        // status line without a number, a length that is no number. They end the transfer the
        // same way here: no answer.
        DWORD status = 0;
        DWORD statusBytes = sizeof status;
        const std::string head = RawHead(requestHandle);
        std::map<std::string, std::string> headers = ParseHead(head);
        int64_t total = -1;
        const auto length = headers.find("content-length");
        const bool badLength = length != headers.end() && !ParseLength(length->second, total);
        if (!WinHttpQueryHeaders(requestHandle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusBytes,
                                 WINHTTP_NO_HEADER_INDEX) ||
            status < 100 || status > 999 || badLength) {
            outcome.error = "no connection";
            closeRequest();
            return outcome;
        }

        // Any 3xx but 304 that names a location is followed, never from https to http and
        // never to another scheme; the caller sees only the final answer.
        const auto location = headers.find("location");
        if (status >= 300 && status < 400 && status != 304 && location != headers.end() &&
            location->second.find_first_not_of(" \t") != std::string::npos) {
            closeRequest();
            std::string where = location->second;
            where.erase(where.find_last_not_of(" \t") + 1);
            Target next;
            const std::string nextAddress = Resolve(address, where);
            if (hop >= kMaxRedirects) {
                outcome.error = "the server redirected too many times";
                return outcome;
            }
            if (!ParseTarget(nextAddress, next) || (target.secure && !next.secure)) {
                outcome.error = "no connection";
                return outcome;
            }
            // 303, and 301 and 302 after a POST, go on as GET without the body, as browsers
            // and curl do.
            if ((status == 303 && method != "HEAD") ||
                ((status == 301 || status == 302) && method == "POST")) {
                method = "GET";
                body = nullptr;
            }
            // Credentials stay with the host they were meant for.
            if (!SameOrigin(target, next)) {
                lines.erase(std::remove_if(lines.begin(), lines.end(),
                                           [](const std::string& line) {
                                               return NamedHeader(line, "authorization") ||
                                                      NamedHeader(line, "cookie");
                                           }),
                            lines.end());
            }
            address = nextAddress;
            target = std::move(next);
            continue;
        }
        outcome.status = static_cast<int>(status);
        outcome.headers = std::move(headers);
        onHead(outcome.status, outcome.headers);
        const auto encoding = outcome.headers.find("content-encoding");
        const bool gzipped = request.acceptGzip && encoding != outcome.headers.end() &&
                             (_stricmp(encoding->second.c_str(), "gzip") == 0 ||
                              _stricmp(encoding->second.c_str(), "x-gzip") == 0);
        // An encoded body's length says nothing of the inflated bytes that are read.
        const int64_t sinkTotal = gzipped ? -1 : total;
        Inflater inflater;

        // WinHTTP fills the whole buffer it is given before it returns. Within an announced
        // length that costs nothing; past it, or without one, a read asks only for what has
        // arrived, so a body's end that the peer never marks does not wait for the time-out.
        std::vector<uint8_t> buffer(kReadBuffer);
        int64_t received = 0;
        for (;;) {
            DWORD ready = 0;
            DWORD got = 0;
            const bool read =
                total >= 0 && received < total
                    ? WinHttpReadData(requestHandle, buffer.data(),
                                      static_cast<DWORD>(std::min<int64_t>(kReadBuffer, total - received)),
                                      &got)
                    : WinHttpQueryDataAvailable(requestHandle, &ready) &&
                          (ready == 0 || WinHttpReadData(requestHandle, buffer.data(),
                                                         std::min<DWORD>(ready, kReadBuffer), &got));
            if (!read) {
                outcome.error = cancelled() ? "cancelled" : "the connection was cut";
                break;
            }
            if (got == 0) {
                // A stack that takes the peer's close for the end of the body would report a
                // cut body as whole; the announced length says otherwise, and so does a gzip
                // stream without its end.
                if ((total >= 0 && received < total) || (gzipped && received > 0 && !inflater.Ended()))
                    outcome.error = "the connection was cut";
                break;
            }
            received += got;
            if (cancelled()) {
                outcome.error = "cancelled";
                break;
            }
            if (!gzipped) {
                if (!onData(buffer.data(), got, outcome.status, sinkTotal)) {
                    outcome.error = "cancelled";
                    break;
                }
                continue;
            }
            const Inflater::Result result =
                inflater.Feed(buffer.data(), got, [&](const uint8_t* data, size_t count) {
                    return onData(data, count, outcome.status, sinkTotal);
                });
            if (result != Inflater::Result::More) {
                outcome.error = result == Inflater::Result::Refused ? "cancelled" : "the connection was cut";
                break;
            }
        }
        closeRequest();
        return outcome;
    }
}

// A transfer that can be cancelled runs on a thread of its own: a synchronous WinHTTP call
// may not return when its handle is closed (Wine's waits for its time-out), and a cancel must
// end the caller's wait at once. The caller gives up the thread then; the body sink is only
// ever called while the caller still waits, and the thread keeps its own copy of the request.
struct Abandonable {
    std::mutex lock;
    std::condition_variable changed;
    bool finished = false;
    bool abandoned = false;
    std::atomic<bool> cancel{false};
    std::string body;
    HttpRequest request;
    HttpOutcome outcome;  // the result once finished; the head so far before
};

}  // namespace

HttpOutcome HttpTransfer(const HttpRequest& request, const HttpBodySink& onData) {
    if (!request.cancel)
        return RunTransfer(request, onData, [](int, const std::map<std::string, std::string>&) {});
    if (*request.cancel) {
        HttpOutcome outcome;
        outcome.error = "cancelled";
        return outcome;
    }
    auto state = std::make_shared<Abandonable>();
    state->request = request;
    if (request.body) {
        state->body = *request.body;
        state->request.body = &state->body;
    }
    state->request.cancel = &state->cancel;
    const HttpBodySink* sink = &onData;
    std::thread worker([state, sink] {
        auto give = [&](const uint8_t* data, uint64_t count, int status, int64_t total) {
            std::lock_guard<std::mutex> hold(state->lock);
            return !state->abandoned && (*sink)(data, count, status, total);
        };
        auto head = [&](int status, const std::map<std::string, std::string>& headers) {
            std::lock_guard<std::mutex> hold(state->lock);
            state->outcome.status = status;
            state->outcome.headers = headers;
        };
        HttpOutcome outcome = RunTransfer(state->request, give, head);
        std::lock_guard<std::mutex> hold(state->lock);
        state->outcome = std::move(outcome);
        state->finished = true;
        state->changed.notify_all();
    });
    std::unique_lock<std::mutex> hold(state->lock);
    while (!state->finished) {
        if (*request.cancel) {
            state->abandoned = true;
            state->cancel = true;
            HttpOutcome outcome = state->outcome;
            outcome.error = "cancelled";
            hold.unlock();
            worker.detach();
            return outcome;
        }
        state->changed.wait_for(hold, std::chrono::milliseconds(20));
    }
    HttpOutcome outcome = std::move(state->outcome);
    hold.unlock();
    worker.join();
    return outcome;
}

}  // namespace platform
