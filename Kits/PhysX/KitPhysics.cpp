/*
 * Creates and tears down the kit's physics object and makes the materials, rigid actors and cooked
 * meshes that callers get through it. Creation checks its input first and, on bad values, reports
 * an error and returns null. The physics object counts what it hands out and keeps a list of
 * unreleased materials, which a material leaves through the process-wide pointer when released.
 * The contact rules that merge two materials' friction and restitution are here too, beside the
 * extension switch and a controller manager that reports no controllers.
 */
#include "Kits/PhysX/KitInternal.h"

#include "Kits/PhysX/PxControllerManager.h"
#include "Kits/PhysX/PxExtensions.h"

#include <algorithm>

namespace physx
{
namespace kit
{
namespace
{
// Process-wide: one physics object at a time. Constant-initialised, set by PxCreateBasePhysics.
Physics* s_Physics = nullptr;
bool s_ExtensionsOpen = false;

// IsFinite turns away NaN and infinities. There is no upper limit, so coefficients above 1 pass.
bool ValidFriction(PxReal v)
{
    return IsFinite(v) && v >= 0;
}
bool ValidRestitution(PxReal v)
{
    return IsFinite(v) && v >= 0 && v <= 1;
}
bool ValidCombine(PxCombineMode::Enum mode)
{
    return mode >= PxCombineMode::eAVERAGE && mode < PxCombineMode::eN_VALUES;
}

// For 0.2 and 0.8: minimum 0.2, product 0.16, maximum 0.8, and the average, taken by the default
// branch, 0.5.
PxReal Combine(PxCombineMode::Enum mode, PxReal a, PxReal b)
{
    switch (mode)
    {
    case PxCombineMode::eMIN:
        return std::min(a, b);
    case PxCombineMode::eMULTIPLY:
        return a * b;
    case PxCombineMode::eMAX:
        return std::max(a, b);
    default:
        return (a + b) * 0.5f;
    }
}
} // namespace

Physics* GetPhysics()
{
    return s_Physics;
}

Material::Material(PxReal staticFriction, PxReal dynamicFriction, PxReal restitution)
    : mStaticFriction(staticFriction), mDynamicFriction(dynamicFriction), mRestitution(restitution)
{
}

// Gives up the caller's claim once; the flag makes a repeated call harmless while others still
// hold references. The object leaves the physics list at once, but its memory stays until the last
// reference is dropped.
void Material::release()
{
    if (mReleased)
        return;
    mReleased = true;
    if (s_Physics)
    {
        btAlignedObjectArray<Material*>& list = s_Physics->mMaterials;
        int index = list.size() - 1;
        while (index >= 0 && list[index] != this)
            --index;
        if (index >= 0)
        {
            // Shifting down instead of swapping in the last entry keeps creation order for
            // getMaterials: removing A from A, B, C leaves B, C.
            for (int i = index; i + 1 < list.size(); ++i)
                list[i] = list[i + 1];
            list.pop_back();
        }
    }
    // Must come last, since it may free this object.
    drop();
}

void Material::drop()
{
    // The destructor is run by hand because Free only gets the memory back; no member may be
    // touched after it.
    if (--mReferences == 0)
    {
        this->~Material();
        Free(this);
    }
}

void Material::setDynamicFriction(PxReal v)
{
    // A rejected value is reported and the previous one stays in force; the other setters do the
    // same.
    if (!ValidFriction(v))
        return PX_KIT_ERROR(eINVALID_PARAMETER, "PxMaterial::setDynamicFriction: invalid value %g", double(v));
    mDynamicFriction = v;
}

void Material::setStaticFriction(PxReal v)
{
    if (!ValidFriction(v))
        return PX_KIT_ERROR(eINVALID_PARAMETER, "PxMaterial::setStaticFriction: invalid value %g", double(v));
    mStaticFriction = v;
}

void Material::setRestitution(PxReal v)
{
    if (!ValidRestitution(v))
        return PX_KIT_ERROR(eINVALID_PARAMETER, "PxMaterial::setRestitution: invalid value %g", double(v));
    mRestitution = v;
}

void Material::setFrictionCombineMode(PxCombineMode::Enum mode)
{
    if (!ValidCombine(mode))
        return PX_KIT_ERROR(eINVALID_PARAMETER, "PxMaterial::setFrictionCombineMode: invalid mode %d", int(mode));
    mFrictionCombine = mode;
}

void Material::setRestitutionCombineMode(PxCombineMode::Enum mode)
{
    if (!ValidCombine(mode))
        return PX_KIT_ERROR(eINVALID_PARAMETER, "PxMaterial::setRestitutionCombineMode: invalid mode %d", int(mode));
    mRestitutionCombine = mode;
}

// The mode with the larger enumerator wins, so averaging applies only when both materials ask for
// it.
PxReal CombineFriction(const Material& a, const Material& b)
{
    // Sliding is what a contact mostly does in one step; the dynamic coefficients decide.
    return Combine(std::max(a.mFrictionCombine, b.mFrictionCombine), a.mDynamicFriction, b.mDynamicFriction);
}

PxReal CombineRestitution(const Material& a, const Material& b)
{
    const PxReal r = Combine(std::max(a.mRestitutionCombine, b.mRestitutionCombine), a.mRestitution, b.mRestitution);
    return std::min(std::max(r, 0.0f), 1.0f);
}

Physics::Physics(PxFoundation& foundation, const PxTolerancesScale& scale) : mFoundation(foundation), mScale(scale) {}

Physics::~Physics() {}

// Leftover objects are only reported, with the three mesh kinds summed into one number; teardown
// then goes ahead regardless.
void Physics::release()
{
    if (mSceneCount || mActorCount || mShapeCount || mTriangleMeshCount || mConvexMeshCount || mHeightFieldCount)
        PX_KIT_ERROR(eINVALID_OPERATION,
                     "PxPhysics::release: %u scenes, %u actors, %u shapes and %u meshes were not released", mSceneCount,
                     mActorCount, mShapeCount, mTriangleMeshCount + mConvexMeshCount + mHeightFieldCount);
    // Each release takes the entry off the list, which is what ends the loop. That removal goes
    // through s_Physics, so the pointer may be cleared only afterwards. Taking the last entry
    // avoids any shifting.
    while (mMaterials.size())
        mMaterials[mMaterials.size() - 1]->release();
    s_Physics = nullptr;
    Delete(this);
}

PxRigidStatic* Physics::createRigidStatic(const PxTransform& pose)
{
    if (!pose.isValid())
    {
        PX_KIT_ERROR(eINVALID_PARAMETER, "PxPhysics::createRigidStatic: invalid pose");
        return nullptr;
    }
    // Counted only once the pose has passed, so a refused call leaves no trace in the totals
    // release() reports.
    ++mActorCount;
    return New<RigidStatic>(pose);
}

PxRigidDynamic* Physics::createRigidDynamic(const PxTransform& pose)
{
    if (!pose.isValid())
    {
        PX_KIT_ERROR(eINVALID_PARAMETER, "PxPhysics::createRigidDynamic: invalid pose");
        return nullptr;
    }
    ++mActorCount;
    return New<RigidDynamic>(pose);
}

PxMaterial* Physics::createMaterial(PxReal staticFriction, PxReal dynamicFriction, PxReal restitution)
{
    if (!ValidFriction(staticFriction) || !ValidFriction(dynamicFriction) || !ValidRestitution(restitution))
    {
        PX_KIT_ERROR(eINVALID_PARAMETER, "PxPhysics::createMaterial: invalid values");
        return nullptr;
    }
    // Only unreleased materials count towards the limit, as release() takes them off the list.
    if (PxU32(mMaterials.size()) >= kPxMaxMaterialCount)
    {
        PX_KIT_ERROR(eOUT_OF_MEMORY, "PxPhysics::createMaterial: the limit of %u materials is reached",
                     kPxMaxMaterialCount);
        return nullptr;
    }
    Material* material = New<Material>(staticFriction, dynamicFriction, restitution);
    mMaterials.push_back(material);
    return material;
}

// Copies one page of the list and returns its length: with 5 materials, start 3 and room for 4, it
// writes 2. A start past the end gives 0.
PxU32 Physics::getMaterials(PxMaterial** buffer, PxU32 bufferSize, PxU32 startIndex) const
{
    PxU32 written = 0;
    for (PxU32 i = startIndex; i < PxU32(mMaterials.size()) && written < bufferSize; ++i)
        buffer[written++] = mMaterials[int(i)];
    return written;
}

PxTriangleMesh* Physics::createTriangleMesh(PxInputStream& stream)
{
    // A null mesh from the reader is passed on to the caller uncounted.
    TriangleMesh* mesh = ReadTriangleStream(stream);
    if (mesh)
        ++mTriangleMeshCount;
    return mesh;
}

PxConvexMesh* Physics::createConvexMesh(PxInputStream& stream)
{
    ConvexMesh* mesh = ReadConvexStream(stream);
    if (mesh)
        ++mConvexMeshCount;
    return mesh;
}
} // namespace kit

PxPhysics* PxCreateBasePhysics(PxU32 version, PxFoundation& foundation, const PxTolerancesScale& scale, bool,
                               PxProfileZoneManager*)
{
    if (version != PX_PHYSICS_VERSION)
    {
        PX_KIT_ERROR(eINVALID_PARAMETER, "PxCreateBasePhysics: version mismatch");
        return nullptr;
    }
    // The foundation is compared by address, so it must be the very object PxGetFoundation
    // returns. A second physics object is refused until release() clears the pointer.
    if (&foundation != PxGetFoundation() || !scale.isValid() || kit::s_Physics)
    {
        PX_KIT_ERROR(eINVALID_OPERATION,
                     "PxCreateBasePhysics: needs the kit's foundation, a valid scale and no other physics object");
        return nullptr;
    }
    kit::s_Physics = kit::New<kit::Physics>(foundation, scale);
    return kit::s_Physics;
}

void PxRegisterHeightFields(PxPhysics&) {}

bool PxInitExtensions(PxPhysics& physics)
{
    // Accepts only the current physics object; for another one the switch stays as it was.
    if (&physics != kit::s_Physics)
        return false;
    kit::s_ExtensionsOpen = true;
    return true;
}

void PxCloseExtensions()
{
    kit::s_ExtensionsOpen = false;
}

namespace
{
class ControllerManager final : public PxControllerManager
{
public:
    explicit ControllerManager(PxScene& scene) : mScene(scene) {}
    void release() override { kit::Delete(this); }
    PxScene& getScene() const override { return mScene; }
    PxU32 getNbControllers() const override { return 0; }

    // Held by reference and not owned: releasing the manager leaves the scene alone, and the scene
    // must outlive any use of getScene().
    PxScene& mScene;
};
} // namespace

PxControllerManager* PxCreateControllerManager(PxScene& scene)
{
    if (!kit::s_Physics)
        return nullptr;
    return kit::New<ControllerManager>(scene);
}
} // namespace physx
