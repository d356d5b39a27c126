/*
 * Maps each canvas to its registered graphics through three parallel managed arrays, used as one
 * table whose rows are the first m_Count slots. Registering, unregistering and looking up all go
 * through Instance, check that the canvas is alive and then call Find, which purges dead rows
 * before it scans for the instance id. New rows are appended after Grow has made room, and a
 * removed row is replaced by the last one, so a slot number is good only until the next removal.
 * DeclareCanvasGraphicIndex publishes the class to the runtime and has to run first, because the
 * other functions depend on s_Class.
 */
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasGraphicIndex.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/ListBackedSet.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/UIModule.h"

#include <cstddef>

namespace VirelEngineUI
{
namespace
{
// Capacity doubles from here, so the arrays hold 4, then 8, then 16 canvases.
constexpr int32_t kFirstCapacity = 4;

// Laid over the class's static data block. The class initializer fills empty, while instance stays
// null until Instance is first called.
struct Statics
{
    CanvasGraphicIndex* instance;
    ListBackedSet* empty;
};

// Makes sure the class initializer has run before the block is read, so callers find the shared
// empty set in place.
Statics& GetStatics()
{
    ozmirt::EnsureClassInitialized(CanvasGraphicIndex::s_Class);
    return *static_cast<Statics*>(ozmirt_class_get_static_data(CanvasGraphicIndex::s_Class));
}

// Runs as the class's .cctor. It reads the static data directly because GetStatics would ask for
// the very initialization that is in progress.
void InitializeStatics()
{
    Statics* statics = static_cast<Statics*>(ozmirt_class_get_static_data(CanvasGraphicIndex::s_Class));
    statics->empty = ListBackedSet::New(CanvasGraphicIndex::s_GraphicClass);
}

// The element size comes from T, so T must match what the array was created for: int32_t for the
// ids, a pointer for the other two. The result is a reference into the array, so assigning to it
// writes the slot.
template <typename T> T& Slot(OzmirtArray* array, int32_t index)
{
    return *static_cast<T*>(ozmirt_array_addr(array, int32_t(sizeof(T)), uint32_t(index)));
}

bool IsLive(VirelEngine::Canvas* canvas)
{
    return VirelEngine::Object::IsTrue(canvas);
}

// Moves the last entry into the slot and shortens the table.
void RemoveEntry(CanvasGraphicIndex* index, int32_t at)
{
    // With three rows, removing row 0 copies row 2 into it, clears slot 2 and leaves a count of 2.
    // Removing the last row copies it onto itself and then clears it.
    const int32_t last = index->m_Count - 1;
    Slot<int32_t>(index->m_CanvasIds, at) = Slot<int32_t>(index->m_CanvasIds, last);
    Slot<VirelEngine::Canvas*>(index->m_Canvases, at) = Slot<VirelEngine::Canvas*>(index->m_Canvases, last);
    Slot<ListBackedSet*>(index->m_Graphics, at) = Slot<ListBackedSet*>(index->m_Graphics, last);
    // The vacated references are cleared so the arrays do not keep the canvas and its set
    // reachable. The old id may stay, since slots from m_Count on are not read.
    Slot<VirelEngine::Canvas*>(index->m_Canvases, last) = nullptr;
    Slot<ListBackedSet*>(index->m_Graphics, last) = nullptr;
    index->m_Count = last;
}

// Drops the entries of destroyed canvases. A destroyed canvas no longer reports its instance id,
// so its entry could never be found again otherwise. Canvases are few; the walk is short.
void DropDead(CanvasGraphicIndex* index)
{
    // Going downwards makes the swap removal work: the row moved into slot i comes from a higher
    // slot that has already been checked. With rows 0 and 2 of three dead, row 2 is dropped, row 1
    // is kept, and then row 1 moves into slot 0.
    for (int32_t i = index->m_Count - 1; i >= 0; --i)
        if (!IsLive(Slot<VirelEngine::Canvas*>(index->m_Canvases, i)))
            RemoveEntry(index, i);
}

// The entry of the live canvas, -1 when it has none.
int32_t Find(CanvasGraphicIndex* index, VirelEngine::Canvas* canvas)
{
    // The purge comes before the scan because it can move rows; the returned slot is therefore
    // valid when the caller uses it.
    DropDead(index);
    const int32_t id = VirelEngine::Object::GetInstanceID(canvas);
    for (int32_t i = 0; i < index->m_Count; ++i)
        if (Slot<int32_t>(index->m_CanvasIds, i) == id)
            return i;
    return -1;
}

// Makes room for one more row. All three new arrays are allocated before the old ones are
// replaced, so a failure returns false with the table unchanged.
bool Grow(CanvasGraphicIndex* index)
{
    const int32_t capacity = index->m_CanvasIds == nullptr ? 0 : int32_t(ozmirt_array_length(index->m_CanvasIds));
    if (index->m_Count < capacity)
        return true;
    const int32_t grown = capacity == 0 ? kFirstCapacity : capacity * 2;
    OzmirtArray* ids = ozmirt_array_new(ozmirt::CorlibClass("System", "Int32"), uint32_t(grown));
    OzmirtArray* canvases = ozmirt_array_new(VirelEngine::Canvas::s_Class, uint32_t(grown));
    // The element class is taken from the shared empty set, which already has the closed set type
    // that the rows hold.
    OzmirtArray* graphics = ozmirt_array_new(ozmirt_object_get_class(&GetStatics().empty->header), uint32_t(grown));
    if (ids == nullptr || canvases == nullptr || graphics == nullptr)
        return false;
    for (int32_t i = 0; i < index->m_Count; ++i)
    {
        Slot<int32_t>(ids, i) = Slot<int32_t>(index->m_CanvasIds, i);
        Slot<VirelEngine::Canvas*>(canvases, i) = Slot<VirelEngine::Canvas*>(index->m_Canvases, i);
        Slot<ListBackedSet*>(graphics, i) = Slot<ListBackedSet*>(index->m_Graphics, i);
    }
    // The arrays are replaced together because capacity is read from the id array alone and must
    // hold for the other two.
    index->m_CanvasIds = ids;
    index->m_Canvases = canvases;
    index->m_Graphics = graphics;
    return true;
}
} // namespace

CanvasGraphicIndex* CanvasGraphicIndex::Instance()
{
    Statics& statics = GetStatics();
    // No constructor is called here. The arrays are made by the first registration, as Grow treats
    // a missing id array as capacity 0.
    if (statics.instance == nullptr)
        statics.instance = reinterpret_cast<CanvasGraphicIndex*>(ozmirt_object_new(s_Class));
    return statics.instance;
}

void CanvasGraphicIndex::RegisterGraphic(VirelEngine::Canvas* canvas, OzmirtObject* graphic)
{
    CanvasGraphicIndex* index = Instance();
    if (index == nullptr || !IsLive(canvas))
        return;
    const int32_t at = Find(index, canvas);
    if (at >= 0)
    {
        ListBackedSet::AddIfAbsent(Slot<ListBackedSet*>(index->m_Graphics, at), graphic);
        return;
    }
    // The set, the room and the graphic's place in the set are all secured before m_Count goes up,
    // so a failure at any of these steps leaves no half-filled row.
    ListBackedSet* set = ListBackedSet::New(s_GraphicClass);
    if (set == nullptr || !Grow(index))
        return;
    if (!ListBackedSet::AddIfAbsent(set, graphic))
        return;
    const int32_t slot = index->m_Count++;
    Slot<int32_t>(index->m_CanvasIds, slot) = VirelEngine::Object::GetInstanceID(canvas);
    Slot<VirelEngine::Canvas*>(index->m_Canvases, slot) = canvas;
    Slot<ListBackedSet*>(index->m_Graphics, slot) = set;
}

void CanvasGraphicIndex::UnregisterGraphic(VirelEngine::Canvas* canvas, OzmirtObject* graphic)
{
    CanvasGraphicIndex* index = Instance();
    if (index == nullptr || !IsLive(canvas))
        return;
    const int32_t at = Find(index, canvas);
    if (at < 0)
        return;
    ListBackedSet* set = Slot<ListBackedSet*>(index->m_Graphics, at);
    // A null graphic removes nothing, but the check for an empty set below still runs.
    if (graphic != nullptr)
        ListBackedSet::Remove(set, graphic);
    // A row goes with its last graphic. A caller still holding that set from GraphicsFor is then
    // left with a detached one, since a later registration for the canvas makes a new set.
    if (ListBackedSet::GetCount(set) == 0)
        RemoveEntry(index, at);
}

ListBackedSet* CanvasGraphicIndex::GraphicsFor(VirelEngine::Canvas* canvas)
{
    CanvasGraphicIndex* index = Instance();
    ListBackedSet* empty = GetStatics().empty;
    if (index == nullptr)
        return empty;
    if (!IsLive(canvas))
    {
        // Find is not reached for a dead canvas, so the purge is done here to drop its row on this
        // lookup too.
        DropDead(index);
        return empty;
    }
    const int32_t at = Find(index, canvas);
    return at >= 0 ? Slot<ListBackedSet*>(index->m_Graphics, at) : empty;
}

int32_t CanvasGraphicIndex::CanvasCount()
{
    CanvasGraphicIndex* index = Instance();
    if (index == nullptr)
        return 0;
    DropDead(index);
    return index->m_Count;
}

void DeclareCanvasGraphicIndex(OzmirtImage* image)
{
    using namespace ozmirt;
    using VirelEngine::Canvas;
    // The signatures below need these three classes, so they must be declared earlier; otherwise
    // this returns without declaring the index.
    if (Canvas::s_Class == nullptr || ListBackedSet::s_Definition == nullptr ||
        CanvasGraphicIndex::s_GraphicClass == nullptr)
        return;
    OzmirtClass* k = CanvasGraphicIndex::s_Class =
        DeclareClass(image, kNamespace, "CanvasGraphicIndex", CorlibClass("System", "Object"),
                     sizeof(CanvasGraphicIndex), kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    if (k == nullptr)
        return;
    OzmirtClass* graphic = CanvasGraphicIndex::s_GraphicClass;
    OzmirtClass* setClass = MakeGenericType(ListBackedSet::s_Definition, &graphic, 1);
    if (setClass == nullptr)
        return;
    OzmirtType* objectType = TypeOf(CorlibClass("System", "Object"));
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    AddField(k, "m_CanvasIds", objectType, offsetof(CanvasGraphicIndex, m_CanvasIds), kOzmirtFieldAttrPrivate);
    AddField(k, "m_Canvases", objectType, offsetof(CanvasGraphicIndex, m_Canvases), kOzmirtFieldAttrPrivate);
    AddField(k, "m_Graphics", objectType, offsetof(CanvasGraphicIndex, m_Graphics), kOzmirtFieldAttrPrivate);
    AddField(k, "m_Count", TypeOf(CorlibClass("System", "Int32")), offsetof(CanvasGraphicIndex, m_Count),
             kOzmirtFieldAttrPrivate);
    // The static block is sized from Statics and the two static fields use its offsets, so a new
    // member there must also be declared here.
    SetStaticDataSize(k, int32_t(sizeof(Statics)));
    AddField(k, "s_Instance", TypeOf(k), int32_t(offsetof(Statics, instance)),
             kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic);
    AddField(k, "s_EmptyList", TypeOf(setClass), int32_t(offsetof(Statics, empty)),
             kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic);
    AddStaticMethod<&InitializeStatics>(k, ".cctor", kOzmirtMethodAttrPrivate);
    AddStaticMethod<&CanvasGraphicIndex::Instance>(k, "get_instance");
    // The signatures are spelled out so that the runtime sees the graphic class and the closed set
    // type where the C++ side has only general pointers.
    AddStaticMethodTyped<&CanvasGraphicIndex::RegisterGraphic>(k, "RegisterGraphic", voidType,
                                                               {TypeOf(Canvas::s_Class), TypeOf(graphic)});
    AddStaticMethodTyped<&CanvasGraphicIndex::UnregisterGraphic>(k, "UnregisterGraphic", voidType,
                                                                 {TypeOf(Canvas::s_Class), TypeOf(graphic)});
    AddStaticMethodTyped<&CanvasGraphicIndex::GraphicsFor>(k, "GetGraphicsForCanvas", TypeOf(setClass),
                                                           {TypeOf(Canvas::s_Class)});
    AddStaticMethod<&CanvasGraphicIndex::CanvasCount>(k, "get_canvasCount");
}
} // namespace VirelEngineUI
