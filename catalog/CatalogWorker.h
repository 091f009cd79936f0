// The catalog the screens show: the copy kept from the last run at once, then the fresh
// document from the catalog server, loaded by one worker thread. The worker posts each change
// to the main thread's task queue; Poll and Snapshot read what those tasks stored.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "catalog/Game.h"
#include "util/Workers.h"

namespace catalog {

enum class Status {
    Loading = 0,     // nothing obtained yet
    Online = 1,      // the list is the fresh document
    Cached = 2,      // the list is the copy kept on disk
    Failed = 3,      // no list could be obtained
    Unreadable = 4,  // no list: the server answered, but with a document that does not parse
    Redirected = 5,  // no list: the server redirected in a loop or past the limit
};

// Starts the worker against BaseAddress() in workers; returns at once. Called once at
// start-up. Stopping the group ends the fetch early. False when the worker could not start.
bool Start(util::WorkerGroup& workers = util::ProgramWorkers());
// Main thread: true once after every change of the list or the status.
bool Poll();
// Main thread: when a list arrived since the last call, hands it over into games (it is not
// copied) and sets newList; returns the status either way.
Status Snapshot(std::vector<Game>& games, bool& newList);
Status Snapshot(std::vector<Game>& games);

// The worker's whole run on the calling thread, its changes posted to the task queue: the
// kept copy (storage folder's "catalog.json"), then base + "catalog.json". Starts from an
// empty list in Loading. Once cancel is set the fetch ends and nothing more is posted.
void LoadCatalog(const std::string& base);
void LoadCatalog(const std::string& base, const std::atomic<bool>& cancel);

}  // namespace catalog
