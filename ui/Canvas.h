// The design canvas the UI is drawn on (1024 x 576 units, scaled uniformly into the
// drawable), and the texture record every picture is kept in.
#pragma once

#include <cstdint>

constexpr float kDesignWidth = 1024;
constexpr float kDesignHeight = 576;

// A GL texture and its size; name 0 means none. The owner deletes it with DeleteTexture.
struct Texture {
    uint32_t name = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// How the design canvas maps onto the drawable: pixel = design * scale + offset.
struct Canvas {
    int32_t width = 1024;
    int32_t height = 576;
    float scale = 1;
    float offsetX = 0;
    float offsetY = 0;
};

struct DesignPoint {
    float x;
    float y;
};

struct UvRect {
    float u0, v0, u1, v1;
};
