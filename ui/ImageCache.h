// Cover images and screenshots as textures, by address, without ever blocking the main
// thread: a screen asks every frame and draws the texture once it is there. Main thread only.
#pragma once

#include <string>

#include "ui/Renderer.h"

// The texture of the image at the address, or null while it is on its way, when it failed,
// or for an empty address. The first call for an address queues its fetch.
const Texture* GetImage(const std::string& url);
// The main loop's per-frame step, before the screens draw: makes textures of the images
// that arrived and lets queued fetches start.
void PumpImages();
