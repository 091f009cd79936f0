/*
 * Shows a message box titled "Tessaron"; when SDL cannot, prints SDL's error and passes on the
 * text.
 */
#include "app/MessageBox.h"

#include <cstdio>

#include "app/Log.h"

void ShowMessageBox(Uint32 flags, const std::string& text, SDL_Window* parent) {
    if (SDL_ShowSimpleMessageBox(flags, "Tessaron", text.c_str(), parent) == 0) return;
    fprintf(stderr, "message box: %s\n", SDL_GetError());
    WriteToOriginalStderr(text);
}
