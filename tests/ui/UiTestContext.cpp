// One UI context for the whole test program, current from the start; fixtures reset its
// state between tests.
#include "ui/UiContext.h"

namespace {

UiContext context;

struct MakeCurrent {
    MakeCurrent() { SetCurrentUi(&context); }
} makeCurrent;

}  // namespace
