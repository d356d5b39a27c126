/*
 * Keeps one lazily created index of clip regions and asks each to clip when Cull runs, and does
 * the rectangle arithmetic that reduces a list of masks to one clip rect. Regions sit in a
 * ListBackedSet, so registering twice has no further effect and removal does not search the list.
 * DeclareClipperIndex must run after the set and Rect are declared; until it has set the class
 * pointers, Instance returns null and the members built on it do nothing.
 */
#include "Managed/VirelEngine.UI/Masking/ClipperIndex.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/InterfaceCall.h"
#include "Managed/VirelEngine.UI/ListBackedSet.h"
#include "Managed/VirelEngine.UI/Masking/RectClipMask.h"
#include "Managed/VirelEngine.UI/UIClasses.h"

#include <algorithm>
#include <cstddef>

namespace VirelEngineUI
{
namespace
{
using VirelEngine::Rect;

// Layout of the class's static data. DeclareClipperIndex registers its size and the offset of
// instance, so the managed s_Instance field and this member are the same memory.
struct Statics
{
    ClipperIndex* instance;
};

// Initializes the class before its static data is read; null while the class is undeclared.
Statics* GetStatics()
{
    if (ClipperIndex::s_Class == nullptr)
        return nullptr;
    ozmirt::EnsureClassInitialized(ClipperIndex::s_Class);
    return static_cast<Statics*>(ozmirt_class_get_static_data(ClipperIndex::s_Class));
}

void RegisterRegion(OzmirtObject* region)
{
    ClipperIndex::Register(region);
}
void UnregisterRegion(OzmirtObject* region)
{
    ClipperIndex::Unregister(region);
}
ClipperIndex* GetInstance()
{
    return ClipperIndex::Instance();
}
} // namespace

// The new index is stored only once its set exists, so a failed allocation leaves the static null
// and the next call tries again.
ClipperIndex* ClipperIndex::Instance()
{
    Statics* statics = GetStatics();
    if (statics == nullptr)
        return nullptr;
    if (statics->instance != nullptr)
        return statics->instance;
    auto* index = reinterpret_cast<ClipperIndex*>(ozmirt_object_new(s_Class));
    if (index == nullptr)
        return nullptr;
    index->m_Regions = ListBackedSet::New(ClipRegion::s_Interface);
    if (index->m_Regions == nullptr)
        return nullptr;
    statics->instance = index;
    return index;
}

// Null is dropped quietly here; passed on, it would make the set raise an argument exception.
void ClipperIndex::Register(OzmirtObject* region)
{
    if (region == nullptr)
        return;
    if (ClipperIndex* index = Instance())
        ListBackedSet::AddIfAbsent(index->m_Regions, region);
}

// An unknown region is ignored. Removal moves the last region into the freed place, so the order
// Cull follows is not the order of registration.
void ClipperIndex::Unregister(OzmirtObject* region)
{
    if (region == nullptr)
        return;
    if (ClipperIndex* index = Instance())
        ListBackedSet::Remove(index->m_Regions, region);
}

void ClipperIndex::Cull()
{
    ClipperIndex* index = Instance();
    if (index == nullptr || ClipRegion::s_PerformClipping == nullptr)
        return;
    // The count is read again on every pass, so a region that unregisters while clipping cannot
    // push the index past the end, and one registered meanwhile is reached in the same walk.
    for (int32_t i = 0; i < ListBackedSet::GetCount(index->m_Regions); ++i)
        CallInterfaceForValue(ListBackedSet::GetItem(index->m_Regions, i), ClipRegion::s_PerformClipping);
}

Rect ClipRectMath::FindCullAndClipRect(VirelEngine::Events::ManagedList* masks, bool* valid)
{
    *valid = false;
    if (masks == nullptr || masks->size == 0)
        return Rect(0, 0, 0, 0);
    auto maskAt = [&](int32_t i)
    { return reinterpret_cast<RectClipMask*>(VirelEngine::Events::ManagedListAt(masks, i)); };
    // Starting from the first mask avoids needing an infinite rect; the loop then meets that mask
    // again, which does not narrow the result. Masks (0, 0, 100, 50) and (60, 20, 100, 100) give
    // (60, 20, 40, 30).
    Rect r = RectClipMask::GetCanvasRect(maskAt(0));
    for (int32_t i = 0; i < masks->size; ++i)
        r = Intersect(r, RectClipMask::GetCanvasRect(maskAt(i)));
    // Not also NaN: a rect whose size is not a number clips nothing it could name.
    if (!(r.m_Width > 0.0f) || !(r.m_Height > 0.0f))
        return Rect(0, 0, 0, 0);
    *valid = true;
    // The size is worked out again as the difference of the edges, which in float arithmetic can
    // differ slightly from the stored width and height.
    return Rect(r.m_XMin, r.m_YMin, (r.m_XMin + r.m_Width) - r.m_XMin, (r.m_YMin + r.m_Height) - r.m_YMin);
}

Rect ClipRectMath::Intersect(Rect a, Rect b)
{
    const float left = std::max(a.m_XMin, b.m_XMin);
    const float right = std::min(a.m_XMin + a.m_Width, b.m_XMin + b.m_Width);
    const float bottom = std::max(a.m_YMin, b.m_YMin);
    const float top = std::min(a.m_YMin + a.m_Height, b.m_YMin + b.m_Height);
    // Rects that only touch pass and give a zero-size rect on the shared edge, which
    // FindCullAndClipRect then reports as not valid. Disjoint rects give the zero rect, and
    // intersecting that further cannot bring back a positive size.
    if (right >= left && top >= bottom)
        return Rect(left, bottom, right - left, top - bottom);
    return Rect(0, 0, 0, 0);
}

void DeclareClipperIndex(OzmirtImage* image)
{
    using namespace ozmirt;
    // The field type below is built from the set's definition and Intersect's signature from Rect,
    // so nothing is declared until both exist.
    if (ListBackedSet::s_Definition == nullptr || VirelEngine::Rect::s_Class == nullptr)
        return;
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtClass* region = ClipRegion::s_Interface = DeclareInterface(image, kNamespace, "IClipRegion");
    if (region == nullptr)
        return;
    // Kept as the handle that Cull calls through. It has no body of its own; each implementing
    // class supplies one.
    ClipRegion::s_PerformClipping =
        AddMethod(region, "PerformClipping", voidType, {},
                  kOzmirtMethodAttrPublic | kOzmirtMethodAttrAbstract | kOzmirtMethodAttrVirtual, nullptr);

    OzmirtClass* k = ClipperIndex::s_Class =
        DeclareClass(image, kNamespace, "ClipperIndex", CorlibClass("System", "Object"), sizeof(ClipperIndex),
                     kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    if (k == nullptr)
        return;
    // Closes the set over the same interface that Instance passes to ListBackedSet::New, so the
    // declared field type matches the object stored in it.
    OzmirtType* setType = TypeOf(MakeGenericType(ListBackedSet::s_Definition, &region, 1));
    AddField(k, "m_Regions", setType, offsetof(ClipperIndex, m_Regions), kOzmirtFieldAttrPrivate);
    SetStaticDataSize(k, int32_t(sizeof(Statics)));
    AddField(k, "s_Instance", TypeOf(k), int32_t(offsetof(Statics, instance)),
             kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic);
    AddStaticMethodTyped<&GetInstance>(k, "get_Instance", TypeOf(k), {});
    AddStaticMethodTyped<&RegisterRegion>(k, "Register", voidType, {TypeOf(region)});
    AddStaticMethodTyped<&UnregisterRegion>(k, "Unregister", voidType, {TypeOf(region)});
    AddStaticMethodTyped<&ClipperIndex::Cull>(k, "Cull", voidType, {});

    // Abstract and sealed together mark a static class, so its size is just the object header.
    OzmirtClass* math = ClipRectMath::s_Class =
        DeclareClass(image, kNamespace, "ClipRectMath", CorlibClass("System", "Object"), int32_t(sizeof(OzmirtObject)),
                     kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract | kOzmirtTypeAttrSealed);
    if (math == nullptr)
        return;
    OzmirtType* rectType = TypeOf(VirelEngine::Rect::s_Class);
    AddStaticMethodTyped<&ClipRectMath::Intersect>(math, "Intersect", rectType, {rectType, rectType});
}
} // namespace VirelEngineUI
