// The standalone core's own translation unit: everything it exports comes from
// tessaron_core, linked whole; the version script keeps only the retro_* functions visible.
#include "core/Libretro.h"
