#include <locale.h>
#include <stdlib.h>

#include "platform/Platform.h"

namespace platform {

// The C runtime's _strtod_l takes no infinity, NaN or hexadecimal numbers, so numbers would read
// differently from the Linux build; mingw-w64's own strtod reads them as C99 does. It follows
// the current locale's decimal point, so it is used only while that is the C locale's '.'.
double StrtodC(const char* text, char** end) {
    const lconv* numbers = localeconv();
    if (numbers && numbers->decimal_point && numbers->decimal_point[0] == '.' &&
        numbers->decimal_point[1] == '\0')
        return __mingw_strtod(text, end);
    static const _locale_t locale = _create_locale(LC_ALL, "C");
    return _strtod_l(text, end, locale);
}

}  // namespace platform
