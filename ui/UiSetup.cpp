/*
 * Creates the UI program first, then the fonts; only the fonts' result returns.
 */
#include "ui/UiSetup.h"

#include "ui/Fonts.h"
#include "ui/Renderer.h"

bool InitRenderer() {
    CreateUiProgram();
    return InitFonts();
}
