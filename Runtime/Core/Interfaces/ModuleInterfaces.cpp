/*
 * Turns the slot list into storage: each listed interface gets a file-local pointer, a getter that
 * reads it and a setter that overwrites it. The setter neither checks nor frees the pointer it
 * replaces, so whoever stored the old object must still hold it in order to delete it. The last
 * four getters have no slot behind them and return null as a constant.
 */
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"

// The slots are constant-initialised: no constructor runs, so they are null before any module
// starts.
#define VIREL_DEFINE_MODULE_INTERFACE_SLOT(type, name)                                                                 \
    namespace                                                                                                          \
    {                                                                                                                  \
    type* s_##name##Interface = nullptr;                                                                               \
    }                                                                                                                  \
    type* Get##name##Interface()                                                                                       \
    {                                                                                                                  \
        return s_##name##Interface;                                                                                    \
    }                                                                                                                  \
    void Set##name##Interface(type* implementation)                                                                    \
    {                                                                                                                  \
        s_##name##Interface = implementation;                                                                          \
    }
// The second argument of a list entry is pasted into the variable and function names, so it has to
// be a plain identifier even where the type carries a namespace.
VIREL_MODULE_INTERFACE_SLOTS(VIREL_DEFINE_MODULE_INTERFACE_SLOT)
#undef VIREL_DEFINE_MODULE_INTERFACE_SLOT

IPhysics2D* GetPhysics2DInterface()
{
    return nullptr;
}
ITerrain* GetTerrainInterface()
{
    return nullptr;
}
IOcclusionCulling* GetOcclusionCullingInterface()
{
    return nullptr;
}
IVRDevice* GetVRDeviceInterface()
{
    return nullptr;
}
