#pragma once
// The character-controller manager of a scene. It holds no controllers yet; it lives from its
// creation to its release and must be released before its scene.

#include "Kits/PhysX/PxFoundation.h"

namespace physx
{
class PxScene;

class PxControllerManager
{
public:
    virtual void release() = 0;
    virtual PxScene& getScene() const = 0;
    virtual PxU32 getNbControllers() const = 0;

protected:
    virtual ~PxControllerManager() {}
};

// Null when the scene is not the kit's.
PxControllerManager* PxCreateControllerManager(PxScene& scene);
} // namespace physx
