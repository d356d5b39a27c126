#pragma once
// Small conversions the device tests share: a shader property's id from its name, and a float's
// bits as the device stores them in its words.

#include "Runtime/GfxDevice/FastPropertyName.h"

#include <cstdint>
#include <cstring>

inline int32_t Id(const char* name)
{
    return FastPropertyName::FromName(name);
}

inline uint32_t Bits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}
