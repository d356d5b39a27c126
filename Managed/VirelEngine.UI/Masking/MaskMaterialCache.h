#pragma once
// VirelEngine.UI.MaskMaterialCache: the copies of materials that masking draws with, their
// stencil state set for one mask depth. One copy is shared per base material and stencil
// settings (id, operation, comparison, read mask, write mask, colour mask): Acquire hands it
// out and counts it, Release gives it back and destroys it (UIObjectHelpers::DestroyNow) with
// its last reference. A copy is hidden and not saved (hide flags 61), is named after its
// settings and base, and clips by alpha (the keyword and property of StencilProperties.h) when
// it writes the stencil: an operation other than keep with a write mask above 0.
//
// Acquire returns the base itself, and creates nothing, when there is no stencil work (id 0 or
// less with every colour channel written), when the base is null or destroyed, and when the
// base's shader lacks one of the six stencil properties; that last case logs one warning with
// the base as context, so masking has no effect on that graphic. Release ignores null and
// materials the cache did not make (among them a base handed back unchanged). The retired
// two-argument Acquire returns null. ReleaseAll destroys every copy and empties the cache.
//
// A copy destroyed by something other than the cache is dropped from the cache when an Acquire
// with its settings finds it, and a fresh copy is made. Entries are kept in a list, searched in
// insertion order. Main thread only; the list is
// shared, unlocked, static state. Members run under a managed-call boundary.
//
// VirelEngine.UI.UIObjectHelpers: DestroyNow destroys a live object at once in the editor and
// through the ordinary deferred destroy in the player; DestroyLater, while playing, detaches a
// game object's transform from its parent and destroys it deferred, and destroys at once when
// not playing.

#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/SpritesAndTextures.h"

#include <cstdint>

namespace VirelEngine
{
namespace Events
{
struct ManagedList;
}
} // namespace VirelEngine

namespace VirelEngineUI
{
// One shared copy (the nested class MaskMaterialCache+MaskMaterialEntry).
struct MaskMaterialEntry
{
    OzmirtObject header;
    VirelEngine::Material* m_BaseMaterial;
    VirelEngine::Material* m_CustomMaterial;
    int32_t m_Count;
    int32_t m_StencilId;
    int32_t m_Operation;
    int32_t m_Comparison;
    int32_t m_ReadMask;
    int32_t m_WriteMask;
    bool m_UseAlphaClip;
    int32_t m_ColorMask;

    static OzmirtClass* s_Class;
};

struct MaskMaterialCache
{
    static OzmirtClass* s_Class;

    static VirelEngine::Material* Acquire(VirelEngine::Material* base, int32_t stencilId, int32_t operation,
                                          int32_t comparison, int32_t colorMask, int32_t readMask, int32_t writeMask);
    // Read and write masks 255.
    static VirelEngine::Material* Acquire(VirelEngine::Material* base, int32_t stencilId, int32_t operation,
                                          int32_t comparison, int32_t colorMask);
    static VirelEngine::Material* AcquireRetired(VirelEngine::Material* base, int32_t stencilId);
    static void Release(VirelEngine::Material* material);
    static void ReleaseAll();

    // The entry list (null before the class initialised), for tests that look inside.
    static VirelEngine::Events::ManagedList* Entries();
};

struct UIObjectHelpers
{
    static OzmirtClass* s_Class;

    static void DestroyNow(VirelEngine::Object* object);
    static void DestroyLater(VirelEngine::Object* object);
};

void DeclareMaskMaterialCache(OzmirtImage* image);
} // namespace VirelEngineUI
