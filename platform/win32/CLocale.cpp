#include <locale.h>
#include <stdlib.h>

#include "platform/Platform.h"

namespace platform {

double StrtodC(const char* text, char** end) {
    static const _locale_t locale = _create_locale(LC_ALL, "C");
    return _strtod_l(text, end, locale);
}

}  // namespace platform
