#pragma once
// Test support: the recording device standing in for the real one under render textures. It
// makes real surface records and texture ids (those base bodies run), answers that every surface
// backing was made (or, after SetBackingsMade(false), that none was), and has a back buffer of
// 64 by 32. Used on the test's thread like any device.

#include "Runtime/GfxDevice/RecordingGfxDevice.h"

#include <cstring>

class RenderTextureTestDevice : public RecordingGfxDevice
{
public:
    RenderTextureTestDevice()
    {
        // Create and destroy colour and depth surfaces, allocate and free their records, take ids.
        for (int slot : {93, 94, 95, 112, 113, 125})
            SetPassThrough(slot, true);
        SetBackingsMade(true);
        std::memset(&backBuffer, 0, sizeof(backBuffer));
        backBuffer.width = 64;
        backBuffer.height = 32;
        backBuffer.colorSurface = 1;
        backBuffer.backBuffer = 1;
        SetAnswer<RenderSurfaceBase*>(108, &backBuffer);
    }
    void SetBackingsMade(bool made)
    {
        SetAnswer(114, made);
        SetAnswer(115, made);
    }

    RenderSurfaceBase backBuffer;
};
