// The BIOS image the core carries, used when no BIOS file is found in the system folder.
// A build provides it by naming a generated source in TESSARON_CARRIED_BIOS_SOURCE; that
// source defines CarriedBiosImage and CarriedBiosImageSize (including this header).
#pragma once

#include <cstddef>

extern const unsigned char CarriedBiosImage[];
extern const size_t CarriedBiosImageSize;

// The image's bytes, or null with *size 0 when the build carries none.
const unsigned char* CarriedBios(size_t* size);
