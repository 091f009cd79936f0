/*
 * Turns the platform's streaming HTTP transfer into three kinds of call. Transfer fills a
 * platform::HttpRequest and passes each received piece to a StreamCallback, whose false return
 * stops the transfer. CollectBody gathers those pieces into memory for Get and Fetch under a byte
 * bound. Download writes them through a PartialFile that either appends to the file on disk or
 * restarts it. Download's callback records why it stopped in a local Stop value, which after the
 * transfer decides the error text and whether the file is deleted.
 */
#include "util/Http.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/HttpTransfer.h"
#include "platform/Platform.h"
#include "platform/System.h"
#include "util/BuildSettings.h"
#include "util/Files.h"

namespace util {

namespace {

constexpr size_t readBuffer = 65536;
constexpr size_t getLimit = 268435455;
constexpr size_t fetchLimit = 33554431;
constexpr int downloadTimeoutMs = 30000;

std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    // A path like "/file" gets "/" as its folder, not the empty string.
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether `bytes` more still leave the reserve free; an unknown free space does not stop anything.
bool HasRoomFor(const std::string& folder, int64_t bytes) {
    int64_t free = FreeDiskSpace(folder);
    // Example with the 64 MiB reserve: 100 MiB free and 30 MiB to write leaves 70 MiB, so it fits;
    // 40 MiB to write would leave 60 MiB, so it does not.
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
        // The stream is unbuffered, so each fwrite of pending_ goes straight to the system.
        // onDisk_ then counts only bytes already handed over, which TruncateFile can cut back to.
        std::setvbuf(file_, nullptr, _IONBF, 0);
        // In append mode the position is known only after seeking to the end, and it equals the
        // size of the partial file being resumed.
        if (fseeko(file_, 0, SEEK_END) != 0) return Fail(errno);
        onDisk_ = ftello(file_);
        pending_.reserve(readBuffer);
        return onDisk_ >= 0 || Fail(errno);
    }

    // curl hands over 16 KiB at a time; gathering a whole read's worth takes one write.
    bool Write(const uint8_t* data, uint64_t count) {
        pending_.insert(pending_.end(), data, data + count);
        // The file is written only once a whole readBuffer has gathered; any remainder waits for
        // Close.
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
        // Once a failure is recorded, every later Flush returns false without writing, so nothing
        // lands after the bytes that were cut back.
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
                     HeaderMap* responseHeaders, size_t limit, const std::atomic<bool>* cancel = nullptr,
                     bool refuseAnnounced = false) {
    std::vector<uint8_t> collected;
    auto append = [&](const uint8_t* data, uint64_t count, int, int64_t total) {
        // With refuseAnnounced, a body whose announced length already exceeds the bound is stopped
        // at its first piece.
        if (refuseAnnounced && total > 0 && static_cast<uint64_t>(total) > limit) return false;
        // Growing by doubling would hold up to twice a large body (a big catalog) at once.
        if (collected.empty() && total > 0 && static_cast<uint64_t>(total) <= limit) {
            collected.reserve(static_cast<size_t>(total));
        }
        collected.insert(collected.end(), data, data + count);
        return collected.size() <= limit;
    };
    Response response =
        Transfer(url, timeoutMs, 0, append, method, headers, body, responseHeaders, cancel, true);
    // The body collected so far is kept even when the transfer stopped or failed; status and error
    // tell callers which case applies.
    response.body = std::move(collected);
    return response;
}

}  // namespace

Response Transfer(const std::string& url, int timeoutMs, int64_t offset, const StreamCallback& onData,
                  const std::string& method, const std::vector<std::string>& headers, const std::string* body,
                  HeaderMap* responseHeaders, const std::atomic<bool>* cancel, bool acceptGzip) {
    // Built once on the first call and shared by every later call.
    static const std::string userAgent =
        std::string("Tessaron/") + build::kVersion + " (" + platform::kSystemName + ")";
    platform::HttpRequest request;
    request.url = url;
    request.method = method;
    request.headers = headers;
    request.body = body;
    request.userAgent = userAgent;
    request.timeoutMs = timeoutMs;
    request.offset = offset;
    request.cancel = cancel;
    request.acceptGzip = acceptGzip;
    platform::HttpOutcome outcome = platform::HttpTransfer(request, onData);
    Response response;
    response.status = outcome.status;
    response.error = std::move(outcome.error);
    if (responseHeaders) {
        // Received headers overwrite same-named entries already in the caller's map and leave the
        // other entries in place.
        for (auto& [name, value] : outcome.headers) (*responseHeaders)[name] = std::move(value);
    }
    return response;
}

Response Get(const std::string& url, int timeoutMs) {
    return CollectBody("GET", url, {}, nullptr, timeoutMs, nullptr, getLimit);
}

Response Get(const std::string& url, int timeoutMs, const std::atomic<bool>& cancel) {
    return CollectBody("GET", url, {}, nullptr, timeoutMs, nullptr, getLimit, &cancel);
}

Response Get(const std::string& url, int timeoutMs, const std::atomic<bool>& cancel, size_t maxBytes) {
    return CollectBody("GET", url, {}, nullptr, timeoutMs, nullptr, std::min(maxBytes, getLimit), &cancel,
                       true);
}

Response Fetch(const std::string& method, const std::string& url, const std::vector<std::string>& headers,
               const std::string* body, int timeoutMs, HeaderMap* responseHeaders) {
    return CollectBody(method, url, headers, body, timeoutMs, responseHeaders, fetchLimit);
}

Response Download(const std::string& url, const std::string& path, int64_t expectedSize,
                  const ProgressCallback& progress, std::atomic<bool>& cancel, int64_t sizeLimit) {
    int64_t offset = FileSize(path);
    if (offset < 0) offset = 0;
    // A partial file longer than expected, or already past the size bound, cannot be resumed and
    // is deleted.
    if (expectedSize < offset || (sizeLimit > 0 && offset > sizeLimit)) {
        RemoveFile(path);
        offset = 0;
    }
    const std::string folder = FolderOf(path);
    Response response;
    response.local = true;
    // Only the bytes still to come are checked against the reserve: expecting 100 MiB with 40 MiB
    // on disk needs room for 60 MiB.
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
            // A status other than 200 or 206 opens no file, so an error page never lands in the
            // partial file.
            if (status != 200 && status != 206) return false;
            // A 200 means the server ignored the range and is sending the whole file, so the file
            // is opened with "wb" and counting restarts from zero. A 206 appends after offset.
            const int64_t start = status == 200 ? 0 : offset;
            // An announced length past the bound or the free space is refused before a byte is written.
            if (sizeLimit > 0 && total >= 0 && start + total > sizeLimit) {
                stop = Stop::TooLarge;
                return false;
            }
            // For a 200 the partial file's bytes are replaced, so they count toward the space
            // needed: a 100 MiB body over 40 MiB already on disk needs room for 60 MiB.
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
        // Also checked before each write, for servers that announce no length or send more than
        // they announced.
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
    // Close flushes the bytes still pending, so a disk-full or write failure may only surface
    // here. A stop already recorded by the callback is kept as it is.
    if (file.IsOpen() && !file.Close() && stop == Stop::None) {
        stop = file.DiskFull() ? Stop::DiskFull : Stop::WriteFailed;
    }
    switch (stop) {
        case Stop::None:
            break;
        case Stop::TooLarge:
            // Of the local stops, only this one deletes the file; the other two leave what is on
            // disk.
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
            // Once the file is gone the retry starts at offset 0, and this branch needs an offset
            // above 0, so the retry does not come back here.
            return Download(url, path, expectedSize, progress, cancel, sizeLimit);
        }
        if (offset == expectedSize) {
            // The partial file already held everything.
            response.status = 206;
            response.error.clear();
        }
    }
    // A 416 that matches neither case reaches this point unchanged, carrying the server's status
    // and error.
    return response;
}

}  // namespace util
