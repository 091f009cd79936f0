// The catalog the screens show: the copy kept from the last run at once, then the fresh
// document from the catalog server, loaded by one worker thread and polled once per frame.
#pragma once

#include <string>
#include <vector>

#include "catalog/Game.h"

namespace catalog {

enum class Status {
    Loading = 0,     // nothing obtained yet
    Online = 1,      // the list is the fresh document
    Cached = 2,      // the list is the copy kept on disk
    Failed = 3,      // no list could be obtained
    Unreadable = 4,  // no list: the server answered, but with a document that does not parse
};

// Starts the detached worker against BaseAddress(); returns at once. Called once at start-up.
void Start();
// True once after every change of the list or the status.
bool Poll();
// Copies the current list into games and returns the status.
Status Snapshot(std::vector<Game>& games);

// The worker's whole run on the calling thread: the kept copy (storage folder's
// "catalog.json"), then base + "catalog.json". Starts from an empty list in Loading.
void LoadCatalog(const std::string& base);

}  // namespace catalog
