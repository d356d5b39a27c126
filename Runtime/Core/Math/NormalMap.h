#pragma once
// Normal maps stored as two channels (x in the fourth byte of each pixel, y in the second) made
// into three: x, y and the z that completes a unit normal go into the first three bytes, alpha
// becomes 255. Pure function of the pixels; any thread; no allocation, no logging.

#include <cstddef>
#include <cstdint>

// Converts count pixels of four bytes each, in place. z is sqrt(1 - x^2 - y^2) as a byte
// (truncated), 0 where x and y already reach past the unit circle.
void ConvertNormalMapXYToXYZ(uint8_t* pixels, size_t count);
