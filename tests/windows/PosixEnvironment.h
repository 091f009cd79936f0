// setenv and unsetenv for the tests on Windows, whose C library spells them _putenv_s: the
// Windows build includes this header first in every test source, so the tests that point the
// program at their own servers and folders read the same on both systems.
#pragma once

#include <stdlib.h>

inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && getenv(name)) return 0;
    return _putenv_s(name, value) == 0 ? 0 : -1;
}

// An empty value removes the variable from the environment.
inline int unsetenv(const char* name) {
    return _putenv_s(name, "") == 0 ? 0 : -1;
}
