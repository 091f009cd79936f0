#include "screens/PlayedText.h"

#include <ctime>

namespace {

const char* const kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                 "July",    "August",   "September", "October", "November", "December"};

std::tm LocalTime(int64_t ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

// "12 December", and the year when it is not the year of now.
std::string DayText(int64_t ms, int64_t nowMs) {
    const std::tm day = LocalTime(ms);
    std::string text = std::to_string(day.tm_mday) + " " + kMonths[day.tm_mon];
    if (day.tm_year != LocalTime(nowMs).tm_year) text += " " + std::to_string(day.tm_year + 1900);
    return text;
}

// Whole local days between the two days, counted by their calendar dates.
int64_t DaysBetween(int64_t earlierMs, int64_t laterMs) {
    std::tm a = LocalTime(earlierMs), b = LocalTime(laterMs);
    a.tm_hour = b.tm_hour = 12;  // noon on both sides steps over daylight-saving hours
    a.tm_min = b.tm_min = a.tm_sec = b.tm_sec = 0;
    a.tm_isdst = b.tm_isdst = -1;
    return static_cast<int64_t>((std::mktime(&b) - std::mktime(&a) + 43200) / 86400);
}

std::string Plural(int64_t count, const char* unit) {
    return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
}

}  // namespace

std::string PlayedAgoText(int64_t savedMs, int64_t nowMs) {
    const int64_t minutes = (nowMs - savedMs) / 60000;
    if (minutes < 1) return "Played just now";  // also when the clock went back
    if (minutes < 60) return "Played " + Plural(minutes, "minute") + " ago";
    const int64_t days = DaysBetween(savedMs, nowMs);
    // Late last night reads better in hours than as "yesterday".
    if (days == 0 || minutes < 12 * 60) return "Played " + Plural(minutes / 60, "hour") + " ago";
    if (days == 1) return "Played yesterday";
    if (days < 7) return "Played " + std::to_string(days) + " days ago";
    return "Played on " + DayText(savedMs, nowMs);
}

std::string PlayRecordText(const PlayRecord& record, int64_t nowMs) {
    if (record.lastPlayedMs <= 0) return "";
    const int64_t minutes = record.playedMs / 60000;
    std::string played;
    if (minutes < 1) {
        played = "less than a minute";
    } else if (minutes < 60) {
        played = std::to_string(minutes) + " min";
    } else {
        played = std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
    }
    return "Played for " + played + " \xC2\xB7 last on " + DayText(record.lastPlayedMs, nowMs);
}
