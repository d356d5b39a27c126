#pragma once
// Fills the capability record from the Metal device before the device is constructed: the
// feature sets decide the GPU family, the device name the vendor flags, the sample-count query
// the multisampling tables, and the runtime probes which optional Metal calls exist; the rest
// are fixed values of the Metal back end. Main thread, at device creation.

#include <cstdint>

class MTLDevice;
struct GraphicsCaps;

// From the device-wide Metal device (nothing without one), the platform's OS version and the
// physical memory of the device hooks.
void InitMetalGraphicsCaps(GraphicsCaps& caps);
// From the given device, OS version (major * 10000 + minor * 100 + patch) and physical memory
// in MB (0: unknown).
void InitMetalGraphicsCaps(GraphicsCaps& caps, const MTLDevice& device, int osVersion, int physicalMemoryMB);

// Bit n (1 to 32) for every sample count n the device takes, or all of them when the device
// does not answer the question.
uint64_t MetalSampleCountMask(const MTLDevice& device);
