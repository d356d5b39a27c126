#pragma once
// A kit device for the kit's tests, released at the end of the scope; the tests assert on it
// being made (lavapipe is installed wherever the tests run).

#include "Kits/Metal/MTLDevice.h"

struct MTLTestDevice
{
    MTLTestDevice() : device(MTLCreateSystemDefaultDevice()) {}
    ~MTLTestDevice()
    {
        if (device != nullptr)
            device->Release();
    }
    MTLTestDevice(const MTLTestDevice&) = delete;
    MTLTestDevice& operator=(const MTLTestDevice&) = delete;
    MTLDevice* device;
};
