// The texts that say when a game was played and for how long, for the details.
#pragma once

#include <cstdint>
#include <string>

#include "catalog/PlayRecord.h"

// How long ago a state was saved: "Played just now", "Played 5 minutes ago", "Played 2 hours
// ago", "Played yesterday", "Played 3 days ago", then "Played on 12 December" (with the year
// when it is not this year). Times in milliseconds since 1970 UTC; days are local days.
std::string PlayedAgoText(int64_t savedMs, int64_t nowMs);
// "Played for 3 h 12 min · last on 12 December" (or "for 12 min", "for less than a minute");
// empty for a game never played.
std::string PlayRecordText(const PlayRecord& record, int64_t nowMs);
