/*
 * Hands out the carried BIOS image, or null with size zero.
 */
#include "core/CarriedBios.h"

const unsigned char* CarriedBios(size_t* size) {
#ifdef TESSARON_HAS_CARRIED_BIOS
    *size = CarriedBiosImageSize;
    return CarriedBiosImage;
#else
    *size = 0;
    return nullptr;
#endif
}
