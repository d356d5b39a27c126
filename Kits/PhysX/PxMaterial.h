#pragma once
// Surface materials. A shape holds one material; a contact combines the two materials' friction
// and restitution by their combine modes, and when the two modes differ the higher one wins.
// Values outside their ranges (negative friction, restitution outside 0..1, non-finite) are
// refused with an error and the old value kept. A material lives until release(); shapes
// still using it keep it alive until they let it go.

#include "Kits/PhysX/PxFoundation.h"

namespace physx
{
struct PxCombineMode
{
    enum Enum : PxI32
    {
        eAVERAGE = 0,
        eMIN = 1,
        eMULTIPLY = 2,
        eMAX = 3,
        eN_VALUES = 4,
    };
};

class PxMaterial
{
public:
    virtual void release() = 0;

    virtual void setDynamicFriction(PxReal coefficient) = 0;
    virtual PxReal getDynamicFriction() const = 0;
    virtual void setStaticFriction(PxReal coefficient) = 0;
    virtual PxReal getStaticFriction() const = 0;
    virtual void setRestitution(PxReal restitution) = 0;
    virtual PxReal getRestitution() const = 0;
    virtual void setFrictionCombineMode(PxCombineMode::Enum mode) = 0;
    virtual PxCombineMode::Enum getFrictionCombineMode() const = 0;
    virtual void setRestitutionCombineMode(PxCombineMode::Enum mode) = 0;
    virtual PxCombineMode::Enum getRestitutionCombineMode() const = 0;

    void* userData = nullptr;

protected:
    virtual ~PxMaterial() {}
};
} // namespace physx
