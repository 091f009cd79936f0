// The transfer stack on Linux: libcurl's easy interface. Connecting may take the whole
// time-out; afterwards the time-out is how long the peer may stay silent (curl's low-speed
// limit of one byte), however long the transfer takes.
#include "platform/HttpTransfer.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <memory>

namespace platform {

namespace {

constexpr size_t hostLimit = 255;
constexpr size_t pathLimit = 2047;
constexpr size_t readBuffer = 65536;
constexpr long maxRedirects = 10;

void InitCurlOnce() {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)initialised;
}

std::string UrlPart(CURLU* url, CURLUPart part) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, 0) != CURLUE_OK || !value) return "";
    std::string text = value;
    curl_free(value);
    return text;
}

// The address's scheme ("http" or "https"), or empty when the address is not one this client
// takes: unparsable, another scheme, or a host or path-with-query over the limits.
std::string AcceptedScheme(const std::string& address) {
    if (address.empty() || address.find('\0') != std::string::npos) return "";
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return "";
    std::string scheme = UrlPart(url.get(), CURLUPART_SCHEME);
    if (scheme != "http" && scheme != "https") return "";
    std::string host = UrlPart(url.get(), CURLUPART_HOST);
    std::string pathWithQuery = UrlPart(url.get(), CURLUPART_PATH);
    char* query = nullptr;
    if (curl_url_get(url.get(), CURLUPART_QUERY, &query, 0) == CURLUE_OK && query) {
        pathWithQuery += std::string("?") + query;
        curl_free(query);
    }
    if (host.empty() || host.size() > hostLimit || pathWithQuery.size() > pathLimit) return "";
    return scheme;
}

bool HasHeader(const std::vector<std::string>& headers, const char* name) {
    size_t length = std::char_traits<char>::length(name);
    for (const auto& line : headers) {
        if (line.size() <= length || line[length] != ':') continue;
        bool same = true;
        for (size_t i = 0; i < length && same; ++i) {
            same = std::tolower(static_cast<unsigned char>(line[i])) == name[i];
        }
        if (same) return true;
    }
    return false;
}

bool HasNonSpace(const std::string& text) {
    for (char c : text) {
        if (c != ' ' && c != '\t') return true;
    }
    return false;
}

// What one transfer learns from the responses curl reads. With redirects followed several
// heads arrive; each new status line starts afresh, so status, headers and total are the
// final response's.
struct TransferState {
    const HttpBodySink* onData = nullptr;
    int status = 0;
    std::map<std::string, std::string> headers;
    int64_t total = -1;
    bool finalHead = false;                     // the head of the response the caller gets has arrived
    bool headEnded = false;                     // the latest head reached its blank line
    bool refused = false;                       // the streaming callback said stop
    const std::atomic<bool>* cancel = nullptr;  // polled while the peer is silent, too
    bool decoding = false;                      // curl decodes a gzip body before OnBody sees it
};

void EndOfHead(TransferState& state) {
    if (state.status >= 100 && state.status < 200) return;  // an interim head; the real one follows
    auto location = state.headers.find("location");
    // curl follows any 3xx that names a location; the caller never sees those heads.
    if (state.status >= 300 && state.status < 400 && location != state.headers.end() &&
        HasNonSpace(location->second)) {
        return;
    }
    state.finalHead = true;
    auto encoding = state.headers.find("content-encoding");
    if (state.decoding && encoding != state.headers.end() && encoding->second != "identity") return;
    auto length = state.headers.find("content-length");
    if (length != state.headers.end() && !length->second.empty() &&
        std::isdigit(static_cast<unsigned char>(length->second[0]))) {
        state.total = std::strtoll(length->second.c_str(), nullptr, 10);
    }
}

size_t OnHeaderLine(char* buffer, size_t size, size_t count, void* user) {
    auto& state = *static_cast<TransferState*>(user);
    size_t bytes = size * count;
    std::string line(buffer, bytes);
    if (line.rfind("HTTP/", 0) == 0) {
        size_t space = line.find(' ');
        state.status = space == std::string::npos ? 0 : std::atoi(line.c_str() + space + 1);
        state.headers.clear();
        state.total = -1;
        state.finalHead = false;
        state.headEnded = false;
        return bytes;
    }
    if (state.finalHead) return bytes;  // trailers after a chunked body are not part of the head
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
        state.headEnded = true;
        EndOfHead(state);
        return bytes;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos) return bytes;
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t start = line.find_first_not_of(' ', colon + 1);
    state.headers[name] = start == std::string::npos ? "" : line.substr(start);
    return bytes;
}

// curl calls this about once a second even while nothing arrives, so a stalled transfer
// still sees a cancel.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& state = *static_cast<TransferState*>(user);
    if (state.cancel && *state.cancel) {
        state.refused = true;
        return 1;
    }
    return 0;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto& state = *static_cast<TransferState*>(user);
    size_t bytes = size * count;
    state.finalHead = true;
    state.headEnded = true;
    if (!(*state.onData)(reinterpret_cast<const uint8_t*>(data), bytes, state.status, state.total)) {
        state.refused = true;
        return 0;  // any count other than the one given stops the transfer
    }
    return bytes;
}

struct CurlHandles {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    ~CurlHandles() {
        curl_slist_free_all(headers);
        if (easy) curl_easy_cleanup(easy);
    }
};

bool AddHeader(CurlHandles& handles, const std::string& line) {
    curl_slist* list = curl_slist_append(handles.headers, line.c_str());
    if (!list) return false;
    handles.headers = list;
    return true;
}

// Sets up the request; false when curl refuses any part of it.
bool Configure(CurlHandles& handles, TransferState& state, const std::string& url, const std::string& scheme,
               const std::string& userAgent, int timeoutMs, int64_t offset, const std::string& method,
               const std::vector<std::string>& headers, const std::string* body) {
    CURL* easy = handles.easy;
    bool good = true;
    auto set = [&](CURLoption option, auto value) {
        good = good && curl_easy_setopt(easy, option, value) == CURLE_OK;
    };
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_USERAGENT, userAgent.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, maxRedirects);
    // A secure request is never redirected to a plain address.
    set(CURLOPT_REDIR_PROTOCOLS_STR, scheme == "https" ? "https" : "http,https");
    if (state.decoding) {
        // curl inflates as the bytes arrive, so the sink's bound holds for the inflated size.
        set(CURLOPT_ACCEPT_ENCODING, "gzip");
        set(CURLOPT_HTTP_CONTENT_DECODING, 1L);
    } else {
        set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    }
    // A proxy's answer to CONNECT is no response head of ours.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_BUFFERSIZE, static_cast<long>(readBuffer));
    if (timeoutMs > 0) {
        // Connecting may take the whole time-out; afterwards the time-out is how long the
        // peer may stay silent, however long the whole transfer takes.
        set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutMs));
        set(CURLOPT_LOW_SPEED_LIMIT, 1L);
        set(CURLOPT_LOW_SPEED_TIME, static_cast<long>((timeoutMs + 999) / 1000));
    }
    set(CURLOPT_HEADERFUNCTION, OnHeaderLine);
    set(CURLOPT_HEADERDATA, &state);
    set(CURLOPT_WRITEFUNCTION, OnBody);
    set(CURLOPT_WRITEDATA, &state);
    if (state.cancel) {
        set(CURLOPT_NOPROGRESS, 0L);
        set(CURLOPT_XFERINFOFUNCTION, OnProgress);
        set(CURLOPT_XFERINFODATA, &state);
    }

    bool hasBody = body && !body->empty();
    if (method == "GET" && !hasBody) {
        set(CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD" && !hasBody) {
        set(CURLOPT_NOBODY, 1L);
    } else if (method == "POST" && !hasBody) {
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        set(CURLOPT_POSTFIELDS, "");
    } else if (hasBody) {
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        set(CURLOPT_POSTFIELDS, body->data());
        if (method != "POST") set(CURLOPT_CUSTOMREQUEST, method.c_str());
    } else {
        set(CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    if (offset > 0) good = good && AddHeader(handles, "Range: bytes=" + std::to_string(offset) + "-");
    for (const auto& line : headers) good = good && AddHeader(handles, line);
    // Send only what the caller asked for: no form content type, no waiting for 100-continue.
    bool sendsBody = hasBody || method == "POST";
    if (sendsBody && !HasHeader(headers, "content-type")) good = good && AddHeader(handles, "Content-Type:");
    if (!HasHeader(headers, "expect")) good = good && AddHeader(handles, "Expect:");
    set(CURLOPT_HTTPHEADER, handles.headers);
    return good;
}

}  // namespace

HttpOutcome HttpTransfer(const HttpRequest& request, const HttpBodySink& onData) {
    HttpOutcome outcome;
    std::string scheme = AcceptedScheme(request.url);
    if (scheme.empty()) {
        outcome.error = "bad address";
        return outcome;
    }
    InitCurlOnce();
    CurlHandles handles;
    handles.easy = curl_easy_init();
    if (!handles.easy) {
        outcome.error = "no network";
        return outcome;
    }
    TransferState state;
    state.onData = &onData;
    state.cancel = request.cancel;
    state.decoding = request.acceptGzip;
    if (!Configure(handles, state, request.url, scheme, request.userAgent, request.timeoutMs, request.offset,
                   request.method, request.headers, request.body)) {
        outcome.error = "could not connect";
        return outcome;
    }

    CURLcode result = curl_easy_perform(handles.easy);
    // curl takes a connection closed inside a head that names no length for a complete
    // answer; a head that never ended is no answer at all.
    if (result == CURLE_OK && !state.headEnded) result = CURLE_GOT_NOTHING;
    if (result == CURLE_OK || state.finalHead) {
        outcome.status = state.status;
        outcome.headers = std::move(state.headers);
    }
    if (result == CURLE_OK) return outcome;
    if (state.refused) {
        outcome.error = "cancelled";
    } else if (result == CURLE_TOO_MANY_REDIRECTS) {
        // A loop or a long chain of redirects: the server's fault, not the connection's.
        outcome.error = "the server redirected too many times";
    } else if (!state.finalHead) {
        outcome.error = "no connection";

    } else {
        outcome.error = "the connection was cut";
    }
    return outcome;
}

}  // namespace platform
