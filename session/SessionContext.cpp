/*
 * Holds the single current-context pointer that every session call goes through, and the core
 * table stored in that context.
 */
#include "session/SessionContext.h"

#include <cstdio>
#include <cstdlib>

namespace {

SessionContext* current = nullptr;

}  // namespace

void SetCurrentSession(SessionContext* context) {
    current = context;
}

SessionContext& CurrentSession() {
    if (!current) {
        fprintf(stderr, "session used without a current session context\n");
        // Aborts rather than handing back a reference through null.
        std::abort();
    }
    return *current;
}

void UseCore(const CoreApi& core) {
    CurrentSession().core = core;
}

const CoreApi& CurrentCore() {
    return CurrentSession().core;
}
