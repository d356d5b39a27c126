/*
 * Holds the one installed touch source in an unguarded global pointer.
 */
#include "Runtime/Player/TouchSource.h"

namespace
{
ITouchSource* s_TouchSource = nullptr;
} // namespace

void SetTouchSource(ITouchSource* source)
{
    s_TouchSource = source;
}

ITouchSource* GetTouchSource()
{
    return s_TouchSource;
}
