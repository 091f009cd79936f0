// One session context for the whole test program, current from the start.
#include "session/SessionContext.h"

namespace {

SessionContext context;

struct MakeCurrent {
    MakeCurrent() { SetCurrentSession(&context); }
} makeCurrent;

}  // namespace
