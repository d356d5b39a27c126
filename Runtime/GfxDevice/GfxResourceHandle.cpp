/*
 * Formats an id as its kind, a space and its number, such as "texture 7".
 */
#include "Runtime/GfxDevice/GfxResourceHandle.h"

#include <ostream>

void PrintGfxResourceHandle(const char* kind, uint32_t id, std::ostream* out)
{
    *out << kind << ' ' << id;
}
