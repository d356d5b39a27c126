#pragma once
// Display sizes by the native display handle scripts hold. Until the shell's display manager
// exists the only display is the main one, whose handle is GetMainDisplayHandle() and whose
// system and rendering sizes are the screen manager's size. A null or unknown handle leaves
// the outputs unchanged. Main thread only.

#include <cstdint>

const void* GetMainDisplayHandle();
void GetDisplaySystemSize(const void* display, int32_t& width, int32_t& height);
void GetDisplayRenderingSize(const void* display, int32_t& width, int32_t& height);

// There is no display-relative mouse position here: both outputs 0, and the answer 0.
int32_t RelativeMouseAt(int32_t x, int32_t y, int32_t& relativeX, int32_t& relativeY);
