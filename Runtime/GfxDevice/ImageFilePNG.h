#pragma once
// RGBA8 images as PNG files: frames written out for people to look at (headless runs) and the
// reference images of the rendering tests. Pixels are 4 bytes each, rows rowBytes apart, the
// first row at the top unless bottomUp says the rows run bottom up (as GL reads them back).
// Any thread; failures are logged with the path and answered with false.

#include "Runtime/Core/Containers/DynamicArray.h"

#include <cstddef>
#include <cstdint>

bool WritePNGFile(const char* path, int width, int height, const uint8_t* rgba, size_t rowBytes, bool bottomUp);
// A frame as a screen shows it: a screen has no transparency, so whatever the drawing left in the
// alpha channel, every pixel's alpha is set to 255 in rgba itself before it is written; the colour
// bytes are written as they are.
bool WriteOpaquePNGFile(const char* path, int width, int height, uint8_t* rgba, size_t rowBytes, bool bottomUp);
// Reads the file as RGBA8, top row first, tightly packed; on failure the outputs are left as
// they were.
bool ReadPNGFile(const char* path, int& width, int& height, dynamic_array<uint8_t>& rgba);
