// Blocking HTTP(S) calls for worker threads: small fetches into memory, API calls with
// methods and headers, and resumable downloads to disk. Failures are error texts.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace util {

struct Response {
    int status = 0;             // 0 when no answer arrived
    std::vector<uint8_t> body;  // empty for Download
    std::string error;          // empty when the transfer completed
    bool local = false;         // Download stopped on this machine's account: disk or size bound
};

// Download keeps this much of the disk free for everything else on the machine.
constexpr int64_t kDiskReserveBytes = int64_t{64} << 20;
// Download's failure texts for stops on this machine's side.
inline constexpr char kLargerThanAnnounced[] = "the file is larger than announced";
inline constexpr char kNotEnoughDiskSpace[] = "not enough free disk space";
inline constexpr char kTooManyRedirects[] = "the server redirected too many times";
inline constexpr char kCouldNotWrite[] = "could not write the file: ";  // then the system's reason

using HeaderMap = std::map<std::string, std::string>;
// (bytes, count, status, total or -1) -> continue?
using StreamCallback = std::function<bool(const uint8_t*, uint64_t, int, int64_t)>;
using ProgressCallback = std::function<void(int64_t written, int64_t expected)>;

// acceptGzip asks for gzip and streams the inflated bytes (total -1 for an encoded body).
Response Transfer(const std::string& url, int timeoutMs, int64_t offset, const StreamCallback& onData,
                  const std::string& method, const std::vector<std::string>& headers, const std::string* body,
                  HeaderMap* responseHeaders, const std::atomic<bool>* cancel = nullptr,
                  bool acceptGzip = false);

// Get and Fetch accept gzip and give the inflated body; their bounds hold for the inflated
// bytes, which are never held past the bound.
Response Get(const std::string& url, int timeoutMs);
// Ends early with the error "cancelled" once cancel is set, even while the peer is silent.
Response Get(const std::string& url, int timeoutMs, const std::atomic<bool>& cancel);
// The same, refusing a body past maxBytes (error "cancelled"), before any of it when its
// announced length is already too long.
Response Get(const std::string& url, int timeoutMs, const std::atomic<bool>& cancel, size_t maxBytes);
Response Fetch(const std::string& method, const std::string& url, const std::vector<std::string>& headers,
               const std::string* body, int timeoutMs, HeaderMap* responseHeaders);
// Streams the body into path, resuming a partial file. A body that would make the file longer
// than sizeLimit (when above 0) is stopped and the file deleted; a disk that would keep less
// than kDiskReserveBytes free stops it too, keeping the file for a later resume.
Response Download(const std::string& url, const std::string& path, int64_t expectedSize,
                  const ProgressCallback& progress, std::atomic<bool>& cancel, int64_t sizeLimit = -1);

}  // namespace util
