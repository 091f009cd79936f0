// The transfer stack on Windows: WinHTTP, synchronous. One session, connection and request per
// call, closed in reverse order on every path.
#include "platform/HttpTransfer.h"

#include <windows.h>
// after windows.h
#include <winhttp.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/win32/Wide.h"

namespace platform {

namespace {

constexpr DWORD kHostLimit = 255;
constexpr DWORD kPathLimit = 2047;
constexpr DWORD kReadBuffer = 65536;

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

}  // namespace

HttpOutcome HttpTransfer(const HttpRequest& request, const HttpBodySink& onData) {
    HttpOutcome outcome;
    std::wstring url;
    if (request.url.empty() || !Widen(request.url, url)) {
        outcome.error = "bad address";
        return outcome;
    }
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts) ||
        (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) ||
        parts.dwHostNameLength == 0 || parts.dwHostNameLength > kHostLimit ||
        parts.dwUrlPathLength + parts.dwExtraInfoLength > kPathLimit) {
        outcome.error = "bad address";
        return outcome;
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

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

    Handle connection(WinHttpConnect(session.value, host.c_str(), parts.nPort, 0));
    const std::wstring method = Widen(request.method);
    HINTERNET requestHandle =
        connection ? WinHttpOpenRequest(connection.value, method.c_str(), path.c_str(), nullptr,
                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0)
                   : nullptr;
    if (!requestHandle) {
        outcome.error = "could not connect";
        return outcome;
    }
    // Windows 8.1 and later inflate gzip themselves and send Accept-Encoding; where the option
    // is refused nothing is asked for and bodies arrive as they are.
    bool decoding = false;
    if (request.acceptGzip) {
        DWORD flags = WINHTTP_DECOMPRESSION_FLAG_GZIP;
        decoding =
            WinHttpSetOption(requestHandle, WINHTTP_OPTION_DECOMPRESSION, &flags, sizeof flags) != FALSE;
    }
    CancelWatch watch(request.cancel, requestHandle);
    auto closeRequest = [&] {
        if (!watch.Stop()) WinHttpCloseHandle(requestHandle);
    };
    auto cancelled = [&] { return request.cancel && *request.cancel; };

    std::string block;
    if (request.offset > 0) block += "Range: bytes=" + std::to_string(request.offset) + "-\r\n";
    for (const auto& line : request.headers) block += line + "\r\n";
    const std::wstring wideBlock = Widen(block);
    const bool hasBody = request.body && !request.body->empty();
    const DWORD bodyBytes = hasBody ? static_cast<DWORD>(request.body->size()) : 0;
    const BOOL sent = WinHttpSendRequest(
        requestHandle, wideBlock.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : wideBlock.c_str(),
        wideBlock.empty() ? 0 : static_cast<DWORD>(-1L),
        hasBody ? const_cast<char*>(request.body->data()) : WINHTTP_NO_REQUEST_DATA, bodyBytes, bodyBytes, 0);
    if (!sent || !WinHttpReceiveResponse(requestHandle, nullptr)) {
        const DWORD failure = GetLastError();
        outcome.error = cancelled()                                ? "cancelled"
                        : failure == ERROR_WINHTTP_REDIRECT_FAILED ? "the server redirected too many times"
                                                                   : "no connection";
        closeRequest();
        return outcome;
    }

    DWORD status = 0;
    DWORD statusBytes = sizeof status;
    if (WinHttpQueryHeaders(requestHandle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusBytes, WINHTTP_NO_HEADER_INDEX))
        outcome.status = static_cast<int>(status);
    outcome.headers = ParseHead(RawHead(requestHandle));
    int64_t total = -1;
    auto length = outcome.headers.find("content-length");
    if (length != outcome.headers.end() && !length->second.empty() &&
        std::isdigit(static_cast<unsigned char>(length->second[0])))
        total = std::strtoll(length->second.c_str(), nullptr, 10);
    // An encoded body's length says nothing of the inflated bytes that are read.
    if (decoding && outcome.headers.count("content-encoding")) total = -1;

    std::vector<uint8_t> buffer(kReadBuffer);
    int64_t received = 0;
    for (;;) {
        DWORD got = 0;
        if (!WinHttpReadData(requestHandle, buffer.data(), kReadBuffer, &got)) {
            outcome.error = cancelled() ? "cancelled" : "the connection was cut";
            break;
        }
        if (got == 0) {
            // A stack that takes the peer's close for the end of the body would report a cut
            // body as whole; the announced length says otherwise.
            if (total >= 0 && received < total) outcome.error = "the connection was cut";
            break;
        }
        received += got;
        if (cancelled() || !onData(buffer.data(), got, outcome.status, total)) {
            outcome.error = "cancelled";
            break;
        }
    }
    closeRequest();
    return outcome;
}

}  // namespace platform
