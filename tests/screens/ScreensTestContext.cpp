// One screens context for the whole test program, current from the start; fixtures reset it
// between tests.
#include "screens/CatalogView.h"

namespace {

ScreensContext context;

struct MakeCurrent {
    MakeCurrent() { SetCurrentScreens(&context); }
} makeCurrent;

}  // namespace
