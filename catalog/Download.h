// Downloading and installing one game's cartridge on a worker thread: resumes an earlier
// partial file, checks the cartridge's SHA-256 against the catalog, then moves it into place.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "catalog/Game.h"
#include "util/Workers.h"

// The start of the error when the partial file could not be written; the system's reason follows.
inline constexpr char kCouldNotWriteGame[] = "could not write the game to the disk: ";

// The status line for a failed download's error: local causes as their own sentences
// ("Not enough free disk space."), anything else as "Download failed: " + error + ".".
std::string DownloadFailureText(const std::string& error);

// Shared by the worker and the screens. The progress counters may be read at any time. The
// end of a started download reaches the main thread through its task queue: done and error
// are set there, together, and read there only.
class Download {
public:
    std::string id;
    std::atomic<int64_t> received{0};  // bytes in the partial file so far
    std::atomic<int64_t> total{0};     // the game's download_size
    std::atomic<bool> verifying{false};
    std::atomic<bool> cancel{false};  // set by the screens, or by stopping the workers, to stop the transfer
    bool done = false;
    std::string error;  // empty after a successful install

    // Starts a worker in workers for the game and returns at once. Stopping the group cancels
    // the transfer and keeps the partial file for a later resume.
    static std::shared_ptr<Download> Start(const Game& game,
                                           util::WorkerGroup& workers = util::ProgramWorkers());
    // The worker's whole run on the calling thread, done and error set on it too.
    static void Run(const Game& game, Download& download);
    // The same run, returning the error instead of setting done and error.
    static std::string Perform(const Game& game, Download& download);
};
