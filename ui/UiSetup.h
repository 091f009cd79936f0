// Bringing the UI up in a new OpenGL context: the renderer's program and buffers, then the
// fonts and their atlas, in the current UI context.
#pragma once

// Returns whether the regular font loaded (without it the text is missing).
bool InitRenderer();
