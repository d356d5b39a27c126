#pragma once
// IAnimation: what native classes below the animation module ask of it, through the animation
// slot of ModuleInterfaces.h. A class that makes some of its properties animatable registers its
// binding handler under a custom binding kind at class initialisation, when the module is
// present, and removes it at class cleanup; the handler stays the class's.
//
// Threads: main thread. Failure: the module logs a kind registered twice; nothing is reported.

#include <cstdint>

class IAnimationBinding;
struct TypeRecord;

class IAnimation
{
public:
    virtual ~IAnimation() {}

    virtual void RegisterCustomBinding(const TypeRecord* type, int32_t bindingKind, IAnimationBinding* binding) = 0;
    virtual void UnregisterCustomBinding(int32_t bindingKind) = 0;
};
