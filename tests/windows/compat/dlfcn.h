// The few dlfcn calls the tests load the standalone core with, over LoadLibrary on Windows
// (the Windows build puts this folder on the tests' include path).
#pragma once

#include <windows.h>

#define RTLD_NOW 2
#define RTLD_LOCAL 0

inline void* dlopen(const char* path, int) {
    return reinterpret_cast<void*>(LoadLibraryA(path));
}

inline void* dlsym(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

// The last failure's system error code, as text.
inline const char* dlerror() {
    static char text[32];
    wsprintfA(text, "error %lu", GetLastError());
    return text;
}

inline int dlclose(void* library) {
    return FreeLibrary(static_cast<HMODULE>(library)) ? 0 : -1;
}
