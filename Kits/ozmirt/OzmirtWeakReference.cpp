// System.WeakReference: a weak GC handle held by a managed object, freed by its Finalize.
#include "Kits/ozmirt/OzmirtMetadata.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"

namespace
{
struct WeakReferenceObject
{
    // Kept first so that a pointer to the object and a pointer to its header are the same address;
    // AsWeak and WeakReferenceNew cast between the two.
    OzmirtObject header;
    uint32_t handle; // weak GC handle, 0 for none
    bool trackResurrection;
};

OzmirtClass* s_WeakReference = nullptr;

// Raises for null but does not look at the object's class, so callers must pass an object made by
// WeakReferenceNew or of the same layout.
WeakReferenceObject* AsWeak(OzmirtObject* object)
{
    if (object == nullptr)
        ozmirt::RaiseManaged("System", "NullReferenceException",
                             "Object reference not set to an instance of an object");
    return reinterpret_cast<WeakReferenceObject*>(object);
}

void WeakReferenceFinalize(WeakReferenceObject* self)
{
    const uint32_t handle = self->handle;
    // Cleared before the handle is freed, so a second run finds 0 and does not free it again.
    self->handle = 0;
    if (handle != 0)
        ozmirt_gchandle_free(handle);
}
} // namespace

namespace ozmirt
{
namespace detail
{
void DeclareWeakReferenceClasses(OzmirtImage* corlib)
{
    // This must run before the first WeakReferenceNew, which allocates from the class stored here.
    s_WeakReference =
        DeclareClass(corlib, "System", "WeakReference", Corlib().object, int32_t(sizeof(WeakReferenceObject)));
    AddField(s_WeakReference, "m_handle", TypeOf(Corlib().intPtr), offsetof(WeakReferenceObject, handle),
             kOzmirtFieldAttrPrivate);
    AddField(s_WeakReference, "trackResurrection", TypeOf(Corlib().boolean),
             offsetof(WeakReferenceObject, trackResurrection), kOzmirtFieldAttrPrivate);
    AddInstanceMethod<&WeakReferenceFinalize>(s_WeakReference, "Finalize",
                                              kOzmirtMethodAttrFamily | kOzmirtMethodAttrVirtual);
}
} // namespace detail

OzmirtObject* WeakReferenceNew(OzmirtObject* target, bool trackResurrection)
{
    WeakReferenceObject* weak = reinterpret_cast<WeakReferenceObject*>(ozmirt_object_new(s_WeakReference));
    if (weak == nullptr)
    {
        RaiseManaged("System", "OutOfMemoryException", "A weak reference could not be allocated");
        return nullptr;
    }
    weak->trackResurrection = trackResurrection;
    // The flag goes to the handle and is also kept in the object, because WeakReferenceSetTarget
    // has to make its replacement handle with the same setting.
    weak->handle = ozmirt_gchandle_new_weak(target, trackResurrection);
    return &weak->header;
}

OzmirtObject* WeakReferenceGetTarget(OzmirtObject* weakReference)
{
    WeakReferenceObject* weak = AsWeak(weakReference);
    return weak != nullptr ? ozmirt_gchandle_get_target(weak->handle) : nullptr;
}

// Any null target counts as not alive. The target may be gone right after a true answer, as this
// call keeps no reference to it.
bool WeakReferenceIsAlive(OzmirtObject* weakReference)
{
    return WeakReferenceGetTarget(weakReference) != nullptr;
}

void WeakReferenceSetTarget(OzmirtObject* weakReference, OzmirtObject* target)
{
    WeakReferenceObject* weak = AsWeak(weakReference);
    if (weak == nullptr)
        return;
    // The new handle is stored before the old one is freed, so the field never names a freed
    // handle. A handle of 0 is not freed.
    const uint32_t old = weak->handle;
    weak->handle = ozmirt_gchandle_new_weak(target, weak->trackResurrection);
    if (old != 0)
        ozmirt_gchandle_free(old);
}
} // namespace ozmirt
