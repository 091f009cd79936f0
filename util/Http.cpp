#include "util/Http.h"

#include <curl/curl.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/Platform.h"
#include "util/BuildSettings.h"
#include "util/Files.h"

namespace util {

namespace {

constexpr size_t hostLimit = 255;
constexpr size_t pathLimit = 2047;
constexpr size_t readBuffer = 65536;
constexpr long maxRedirects = 10;
constexpr size_t getLimit = 268435455;
constexpr size_t fetchLimit = 33554431;
constexpr int downloadTimeoutMs = 30000;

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
    const StreamCallback* onData = nullptr;
    int status = 0;
    HeaderMap headers;
    int64_t total = -1;
    bool finalHead = false;                     // the head of the response the caller gets has arrived
    bool headEnded = false;                     // the latest head reached its blank line
    bool refused = false;                       // the streaming callback said stop
    const std::atomic<bool>* cancel = nullptr;  // polled while the peer is silent, too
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
               int timeoutMs, int64_t offset, const std::string& method,
               const std::vector<std::string>& headers, const std::string* body) {
    CURL* easy = handles.easy;
    bool good = true;
    auto set = [&](CURLoption option, auto value) {
        good = good && curl_easy_setopt(easy, option, value) == CURLE_OK;
    };
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_NOSIGNAL, 1L);
    static const std::string userAgent = std::string("Tessaron/") + build::kVersion + " (Linux)";
    set(CURLOPT_USERAGENT, userAgent.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, maxRedirects);
    // A secure request is never redirected to a plain address.
    set(CURLOPT_REDIR_PROTOCOLS_STR, scheme == "https" ? "https" : "http,https");
    set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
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

std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether `bytes` more still leave the reserve free; an unknown free space does not stop anything.
bool HasRoomFor(const std::string& folder, int64_t bytes) {
    int64_t free = FreeDiskSpace(folder);
    return free < 0 || free - bytes >= kDiskReserveBytes;
}

// The complete length in a 416's "bytes */N", or -1.
int64_t RangeTotal(const std::string& contentRange) {
    size_t slash = contentRange.find('/');
    if (slash == std::string::npos || slash + 1 >= contentRange.size() ||
        !std::isdigit(static_cast<unsigned char>(contentRange[slash + 1]))) {
        return -1;
    }
    return std::strtoll(contentRange.c_str() + slash + 1, nullptr, 10);
}

// A download's partial file, written through a buffer of ours: after a failed write the file
// is cut back to the bytes known to be on disk, and the disk's reserve is checked before each
// write.
class PartialFile {
public:
    explicit PartialFile(std::string folder) : folder_(std::move(folder)) {}
    ~PartialFile() {
        if (file_) std::fclose(file_);
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    bool IsOpen() const { return file_ != nullptr; }
    bool DiskFull() const { return diskFull_; }
    const std::string& Failure() const { return failure_; }

    bool Open(const std::string& path, bool append) {
        file_ = OpenFile(path, append ? "ab" : "wb");
        if (!file_) return Fail(errno);
        std::setvbuf(file_, nullptr, _IONBF, 0);
        if (fseeko(file_, 0, SEEK_END) != 0) return Fail(errno);
        onDisk_ = ftello(file_);
        pending_.reserve(readBuffer);
        return onDisk_ >= 0 || Fail(errno);
    }

    // curl hands over 16 KiB at a time; gathering a whole read's worth takes one write.
    bool Write(const uint8_t* data, uint64_t count) {
        pending_.insert(pending_.end(), data, data + count);
        return pending_.size() < readBuffer || Flush();
    }

    bool Close() {
        bool good = Flush();
        if (std::fclose(file_) != 0 && good) good = Fail(errno);
        file_ = nullptr;
        return good;
    }

private:
    bool Flush() {
        if (pending_.empty() || !failure_.empty()) return failure_.empty();
        if (!HasRoomFor(folder_, static_cast<int64_t>(pending_.size()))) {
            diskFull_ = true;
            return Fail(ENOSPC);
        }
        size_t done = std::fwrite(pending_.data(), 1, pending_.size(), file_);
        if (done != pending_.size()) {
            int reason = errno;
            platform::TruncateFile(file_, onDisk_);
            return Fail(reason);
        }
        onDisk_ += static_cast<int64_t>(done);
        pending_.clear();
        return true;
    }

    bool Fail(int reason) {
        failure_ = std::strerror(reason != 0 ? reason : EIO);
        pending_.clear();
        return false;
    }

    std::string folder_;
    FILE* file_ = nullptr;
    int64_t onDisk_ = 0;
    std::vector<uint8_t> pending_;
    bool diskFull_ = false;
    std::string failure_;
};

Response CollectBody(const std::string& method, const std::string& url,
                     const std::vector<std::string>& headers, const std::string* body, int timeoutMs,
                     HeaderMap* responseHeaders, size_t limit, const std::atomic<bool>* cancel = nullptr) {
    std::vector<uint8_t> collected;
    auto append = [&](const uint8_t* data, uint64_t count, int, int64_t total) {
        // Growing by doubling would hold up to twice a large body (a big catalog) at once.
        if (collected.empty() && total > 0 && static_cast<uint64_t>(total) <= limit) {
            collected.reserve(static_cast<size_t>(total));
        }
        collected.insert(collected.end(), data, data + count);
        return collected.size() <= limit;
    };
    Response response = Transfer(url, timeoutMs, 0, append, method, headers, body, responseHeaders, cancel);
    response.body = std::move(collected);
    return response;
}

}  // namespace

Response Transfer(const std::string& url, int timeoutMs, int64_t offset, const StreamCallback& onData,
                  const std::string& method, const std::vector<std::string>& headers, const std::string* body,
                  HeaderMap* responseHeaders, const std::atomic<bool>* cancel) {
    Response response;
    std::string scheme = AcceptedScheme(url);
    if (scheme.empty()) {
        response.error = "bad address";
        return response;
    }
    InitCurlOnce();
    CurlHandles handles;
    handles.easy = curl_easy_init();
    if (!handles.easy) {
        response.error = "no network";
        return response;
    }
    TransferState state;
    state.onData = &onData;
    state.cancel = cancel;
    if (!Configure(handles, state, url, scheme, timeoutMs, offset, method, headers, body)) {
        response.error = "could not connect";
        return response;
    }

    CURLcode result = curl_easy_perform(handles.easy);
    // curl takes a connection closed inside a head that names no length for a complete
    // answer; a head that never ended is no answer at all.
    if (result == CURLE_OK && !state.headEnded) result = CURLE_GOT_NOTHING;
    if (result == CURLE_OK || state.finalHead) {
        response.status = state.status;
        if (responseHeaders) {
            for (const auto& [name, value] : state.headers) (*responseHeaders)[name] = value;
        }
    }
    if (result == CURLE_OK) return response;
    if (state.refused) {
        response.error = "cancelled";
    } else if (!state.finalHead) {
        response.error = "no connection";
    } else {
        response.error = "the connection was cut";
    }
    return response;
}

Response Get(const std::string& url, int timeoutMs) {
    return CollectBody("GET", url, {}, nullptr, timeoutMs, nullptr, getLimit);
}

Response Get(const std::string& url, int timeoutMs, const std::atomic<bool>& cancel) {
    return CollectBody("GET", url, {}, nullptr, timeoutMs, nullptr, getLimit, &cancel);
}

Response Fetch(const std::string& method, const std::string& url, const std::vector<std::string>& headers,
               const std::string* body, int timeoutMs, HeaderMap* responseHeaders) {
    return CollectBody(method, url, headers, body, timeoutMs, responseHeaders, fetchLimit);
}

Response Download(const std::string& url, const std::string& path, int64_t expectedSize,
                  const ProgressCallback& progress, std::atomic<bool>& cancel, int64_t sizeLimit) {
    int64_t offset = FileSize(path);
    if (offset < 0) offset = 0;
    if (expectedSize < offset || (sizeLimit > 0 && offset > sizeLimit)) {
        RemoveFile(path);
        offset = 0;
    }
    const std::string folder = FolderOf(path);
    Response response;
    response.local = true;
    if (!HasRoomFor(folder, expectedSize > offset ? expectedSize - offset : 0)) {
        response.error = kNotEnoughDiskSpace;
        return response;
    }

    enum class Stop { None, TooLarge, DiskFull, WriteFailed };
    Stop stop = Stop::None;
    int64_t written = offset;
    PartialFile file(folder);
    auto save = [&](const uint8_t* data, uint64_t count, int status, int64_t total) {
        if (cancel) return false;
        if (!file.IsOpen()) {
            if (status != 200 && status != 206) return false;
            const int64_t start = status == 200 ? 0 : offset;
            // An announced length past the bound or the free space is refused before a byte is written.
            if (sizeLimit > 0 && total >= 0 && start + total > sizeLimit) {
                stop = Stop::TooLarge;
                return false;
            }
            if (total >= 0 && !HasRoomFor(folder, total - (offset - start))) {
                stop = Stop::DiskFull;
                return false;
            }
            if (!file.Open(path, status == 206)) {
                stop = Stop::WriteFailed;
                return false;
            }
            written = start;
        }
        if (sizeLimit > 0 && written + static_cast<int64_t>(count) > sizeLimit) {
            stop = Stop::TooLarge;
            return false;
        }
        if (!file.Write(data, count)) {
            stop = file.DiskFull() ? Stop::DiskFull : Stop::WriteFailed;
            return false;
        }
        written += static_cast<int64_t>(count);
        progress(written, expectedSize);
        return true;
    };
    HeaderMap headers;
    response = Transfer(url, downloadTimeoutMs, offset, save, "GET", {}, nullptr, &headers, &cancel);
    if (file.IsOpen() && !file.Close() && stop == Stop::None) {
        stop = file.DiskFull() ? Stop::DiskFull : Stop::WriteFailed;
    }
    switch (stop) {
        case Stop::None:
            break;
        case Stop::TooLarge:
            RemoveFile(path);
            response.error = kLargerThanAnnounced;
            response.local = true;
            return response;
        case Stop::DiskFull:
            response.error = kNotEnoughDiskSpace;
            response.local = true;
            return response;
        case Stop::WriteFailed:
            response.error = kCouldNotWrite + file.Failure();
            response.local = true;
            return response;
    }
    if (response.status == 416 && offset > 0) {
        // A partial file longer than the server's whole file can never be resumed: start over.
        int64_t serverTotal = RangeTotal(headers["content-range"]);
        if (serverTotal >= 0 && serverTotal < offset) {
            RemoveFile(path);
            return Download(url, path, expectedSize, progress, cancel, sizeLimit);
        }
        if (offset == expectedSize) {
            // The partial file already held everything.
            response.status = 206;
            response.error.clear();
        }
    }
    return response;
}

}  // namespace util
