// Memory handed back to the system on Windows: the C runtime's heap releases what it holds free.
#include <malloc.h>

#include "platform/Platform.h"

namespace platform {

void ReleaseFreeMemory() {
    _heapmin();
}

}  // namespace platform
