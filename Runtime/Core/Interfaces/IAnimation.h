#pragma once
// IAnimation: what native classes below the animation module ask of it, through the animation
// slot of ModuleInterfaces.h. Skinned renderers map their bones' name hashes (CRC-32 of the bone
// names, or of a transform path) to the nodes of their animator's skeleton. A class that makes some of its properties
// animatable registers its binding handler under a custom binding kind at class initialisation, when the module is
// present, and removes it at class cleanup; the handler stays the class's.
//
// Threads: main thread. Failure: the module logs a kind registered twice; nothing is reported.

#include <cstdint>

class IAnimationBinding;
class Object;
struct TypeRecord;

class IAnimation
{
public:
    virtual ~IAnimation() {}

    // Writes the skeleton node index of each of the count name hashes into outIndices; false
    // (outIndices unspecified) when the animator has no skeleton or a hash names no node.
    virtual bool MapNameHashesToSkeletonIndices(Object& animator, const uint32_t* nameHashes, int count,
                                                uint16_t* outIndices) = 0;

    virtual void RegisterCustomBinding(const TypeRecord* type, int32_t bindingKind, IAnimationBinding* binding) = 0;
    virtual void UnregisterCustomBinding(int32_t bindingKind) = 0;
};
