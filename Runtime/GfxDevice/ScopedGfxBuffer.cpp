#include "Runtime/GfxDevice/ScopedGfxBuffer.h"

#include "Runtime/GfxDevice/GfxDevice.h"

ScopedGfxBuffer::~ScopedGfxBuffer()
{
    if (m_Buffer != nullptr && IsGfxDevicePresent())
        GetGfxDevice().DeleteBuffer(m_Buffer);
}
