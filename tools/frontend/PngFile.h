// PNG files of RGBA pictures, for reference pictures in tests and for captured screens.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes the picture (rows top first) as a PNG file, atomically. False when it cannot.
bool WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba);
// Reads a PNG file as RGBA rows; false when the file is missing or does not decode.
bool ReadPng(const std::string& path, int& width, int& height, std::vector<uint8_t>& rgba);
