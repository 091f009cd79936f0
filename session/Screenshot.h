// Screenshots of the running game: the core's picture at the console's resolution and the
// window's picture at the window's, as PNG files in the user's pictures folder
// (XDG_PICTURES_DIR/Tessaron, else the storage folder's "screenshots"), named by game and
// time. The pictures are read on the main thread; encoding and writing happen on a worker,
// which then says where they went.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The folder screenshots go into, made when missing.
std::string ScreenshotFolder();
// "arena 2026-12-14 07-12-03" for a game id and a time (milliseconds since 1970 UTC, local time).
std::string ScreenshotName(const std::string& gameId, int64_t ms);
// Takes both pictures of the running session now (after its picture went into the window, before
// the overlay) and saves them; done runs on the main thread with the folder, or with an
// empty text when they could not be saved. False when no session runs.
bool TakeScreenshot(const std::string& gameId, int drawableWidth, int drawableHeight,
                    std::function<void(const std::string& folder)> done);
