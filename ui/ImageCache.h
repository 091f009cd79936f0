// Cover images and screenshots as textures, by address, without ever blocking the main
// thread: a screen asks every frame and draws the texture once it is there. Each image is
// kept at the size its widget takes at the largest scale the displays allow, and the images
// together stay within a memory budget. Main thread only.
#pragma once

#include <string>

#include "ui/Renderer.h"

// The texture of the image at the address, or null while it is on its way, when it failed,
// or for an empty address. width x height is the box, in design units, the image is drawn
// into. The first call for an address queues its fetch.
const Texture* GetImage(const std::string& url, float width, float height);
// The main loop's per-frame step, before the screens draw: makes textures of the images
// that arrived, lets queued fetches start and releases the least recently drawn textures
// beyond the budget.
void PumpImages();
