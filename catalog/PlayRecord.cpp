/*
 * Reads and writes each game's play record as a JSON object under "games", where each id holds
 * "last" and "played" in milliseconds. RecordPlay reads the file afresh, changes one entry and
 * writes the whole map back.
 */
#include "catalog/PlayRecord.h"

#include "util/Files.h"
#include "util/Json.h"

std::string PlayRecordsPath() {
    return util::DataDir() + "/play.json";
}

PlayRecords ReadPlayRecords() {
    PlayRecords records;
    bool ok = false;
    const util::Json json = util::ParseJson(util::ReadText(PlayRecordsPath()), ok);
    if (!ok) return records;
    for (const auto& [id, entry] : json["games"].members) {
        // Empty ids and entries that are not objects are skipped.
        if (id.empty() || entry.kind != util::Json::Object) continue;
        PlayRecord record{entry["last"].Int(), entry["played"].Int()};
        // An entry with a negative time is dropped whole, not clamped.
        if (record.lastPlayedMs < 0 || record.playedMs < 0) continue;
        records[id] = record;
    }
    return records;
}

bool WritePlayRecords(const PlayRecords& records) {
    std::string text = "{\"games\":{";
    bool first = true;
    for (const auto& [id, record] : records) {
        if (!first) text += ",";
        first = false;
        text += util::JsonQuote(id) + ":{\"last\":" + std::to_string(record.lastPlayedMs) +
                ",\"played\":" + std::to_string(record.playedMs) + "}";
    }
    text += "}}\n";
    return util::WriteText(PlayRecordsPath(), text);
}

PlayRecords RecordPlay(const std::string& id, int64_t playedMs, int64_t endedMs, bool& written) {
    PlayRecords records = ReadPlayRecords();
    // An id not seen before gets a zeroed record here.
    PlayRecord& record = records[id];
    record.lastPlayedMs = endedMs;
    // A negative playedMs adds nothing, so -5 leaves the total unchanged.
    record.playedMs += playedMs > 0 ? playedMs : 0;
    written = WritePlayRecords(records);
    return records;
}
