// The program window's full-screen switch, usable from any screen without a window handle.
#pragma once

// Leaves full screen (real or desktop) when in it, else enters desktop full screen, on the
// window whose OpenGL context is current.
void ToggleFullScreen();
