/*
 * Sends stderr into the storage folder's log file and writes a first line naming the build version
 * and the system. Text for the user can still reach the former stream.
 */
#include "app/Log.h"

#include <cstdio>

#include "platform/Platform.h"
#include "platform/System.h"
#include "util/BuildSettings.h"
#include "util/Files.h"

std::string LogPath() {
    return util::DataDir() + "/log.txt";
}

void RedirectLog() {
    if (!platform::RedirectErrorStream(LogPath())) return;
    fprintf(stderr, "Tessaron %s for %s\n", util::build::kVersion, platform::kSystemName);
}

void WriteToOriginalStderr(const std::string& text) {
    platform::WriteToFormerErrorStream(text);
}
