// When each game was last played and for how long in all, kept in the storage folder's
// "play.json" (written whole and atomically after each game). Main thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>

struct PlayRecord {
    int64_t lastPlayedMs = 0;  // milliseconds since 1970-01-01 UTC; 0: never
    int64_t playedMs = 0;      // total time in play
};

using PlayRecords = std::map<std::string, PlayRecord>;  // by game id

std::string PlayRecordsPath();
// The records on disk; a missing or unreadable file gives none.
PlayRecords ReadPlayRecords();
bool WritePlayRecords(const PlayRecords& records);
// Adds a finished game to the records and writes them: last played becomes endedMs, the
// time in play grows by playedMs. Returns the records as written (or as they would have been
// when the write failed).
PlayRecords RecordPlay(const std::string& id, int64_t playedMs, int64_t endedMs, bool& written);
