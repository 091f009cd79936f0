/*
 * Sends core messages to the frontend's log callback when one is set, otherwise to the standard
 * streams; CoreFail also throws after logging.
 */
#include "core/CoreLog.h"

#include <cstdio>
#include <stdexcept>

namespace core {
namespace {
retro_log_printf_t frontendLog = nullptr;
}

void SetFrontendLog(retro_log_printf_t log) {
    frontendLog = log;
}

void CoreLog(const std::string& text) {
    if (frontendLog) {
        frontendLog(RETRO_LOG_INFO, "%s\n", text.c_str());
        return;
    }
    // Without a frontend log, the line goes to stdout and is flushed at once.
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void CoreFail(const std::string& text) {
    if (frontendLog) {
        frontendLog(RETRO_LOG_ERROR, "%s\n", text.c_str());
    } else {
        std::fprintf(stderr, "ERROR: %s\n", text.c_str());
    }
    throw std::runtime_error(text);
}

}  // namespace core
