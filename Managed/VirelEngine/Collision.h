#pragma once
// VirelEngine.Collision, the record a collision message hands to its script handlers, and the
// ContactPoint values it holds. The physics integration makes and fills them through the physics
// module interface (Runtime/Physics/ScriptCollision.h fixes the layout both sides use).

#include "Kits/ozmirt/ozmirt.h"
#include "Runtime/Physics/ScriptCollision.h"

namespace VirelEngine
{
struct ContactPoint : ScriptContactPoint
{
    static inline OzmirtClass* s_Class = nullptr;
};

struct Collision
{
    OzmirtObject header;
    ScriptCollisionFields fields;
    static inline OzmirtClass* s_Class = nullptr;
};
} // namespace VirelEngine
