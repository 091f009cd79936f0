// Memory handed back to the system on POSIX (glibc's heap keeps freed pages otherwise).
#include <malloc.h>

#include "platform/Platform.h"

namespace platform {

void ReleaseFreeMemory() {
    malloc_trim(0);
}

}  // namespace platform
