// Downloading and installing one game's cartridge on a worker thread: resumes an earlier
// partial file, checks the cartridge's SHA-256 against the catalog, then moves it into place.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "catalog/Game.h"

// The start of the error when the partial file could not be written; the system's reason follows.
inline constexpr char kCouldNotWriteGame[] = "could not write the game to the disk: ";

// The status line for a failed download's error: local causes as their own sentences
// ("Not enough free disk space."), anything else as "Download failed: " + error + ".".
std::string DownloadFailureText(const std::string& error);

// Shared by the worker and the screens. The counters and flags may be read at any time;
// error only once done is set.
class Download {
public:
    std::string id;
    std::atomic<int64_t> received{0};  // bytes in the partial file so far
    std::atomic<int64_t> total{0};     // the game's download_size
    std::atomic<bool> verifying{false};
    std::atomic<bool> done{false};
    std::atomic<bool> cancel{false};  // set by the screens to stop the transfer
    std::string error;                // empty after a successful install

    // Starts a detached worker for the game and returns at once.
    static std::shared_ptr<Download> Start(const Game& game);
    // The worker's whole run on the calling thread.
    static void Run(const Game& game, Download& download);
};
