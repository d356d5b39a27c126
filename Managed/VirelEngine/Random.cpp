/*
 * Forwards random draws from scripts to the engine's native generator through two internal calls,
 * and registers the static methods on the script class. The bounds reach the native side as given:
 * nothing here checks or swaps them.
 */
#include "Managed/VirelEngine/Random.h"

#include "Managed/VirelEngine/CoreModule.h"
#include "Managed/VirelEngine/InternalCall.h"

#include "Kits/ozmirt/OzmirtDeclare.h"

#include <cstdint>

namespace VirelEngine
{
namespace
{
const InternalCall<float(float, float)> s_Range("VirelEngine.Random::Range(System.Single,System.Single)");
const InternalCall<int32_t(int32_t, int32_t)>
    s_RandomRangeInt("VirelEngine.Random::RandomRangeInt(System.Int32,System.Int32)");
} // namespace

float Random::Range(float min, float max)
{
    return s_Range(min, max);
}

// Shares the internal call of RandomRangeInt, so both integer entry points draw in the same way.
int32_t Random::Range(int32_t min, int32_t max)
{
    return RandomRangeInt(min, max);
}

int32_t Random::RandomRangeInt(int32_t min, int32_t max)
{
    return s_RandomRangeInt(min, max);
}
} // namespace VirelEngine

void DeclareRandomClasses(OzmirtImage* image)
{
    using namespace VirelEngine;
    // Abstract together with sealed is how CLI metadata marks a static class: no instances, no
    // subclasses.
    OzmirtClass* k = ozmirt::DeclareClass(image, "VirelEngine", "Random", ozmirt::CorlibClass("System", "Object"),
                                          kOzmirtObjectHeaderSize,
                                          kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed | kOzmirtTypeAttrAbstract);
    // The casts pick one overload, since the address of Range alone is ambiguous.
    ozmirt::AddStaticMethod<static_cast<float (*)(float, float)>(&Random::Range)>(k, "Range");
    ozmirt::AddStaticMethod<static_cast<int32_t (*)(int32_t, int32_t)>(&Random::Range)>(k, "Range");
    ozmirt::AddStaticMethod<&Random::RandomRangeInt>(k, "RandomRangeInt");
}
