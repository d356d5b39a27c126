// Canvases, canvas groups and canvas renderers as scripts reach them: each call forwards to the
// native object's own query or setter, the root, sorting and pixel-perfect walks being the
// canvas's. The vertex-stream calls convert between a list of UI vertices and the parallel lists
// of their fields; they take no receiver, and a null list, a list of other records or an index
// outside the source lists raises ArgumentException before anything is written. The profiler
// calls do nothing.
#include "Runtime/Camera/Camera.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Text/UIVertex.h"
#include "Runtime/Textures/Texture.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasGroup.h"
#include "Runtime/UI/CanvasManager.h"
#include "Runtime/UI/CanvasRenderer.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace
{
using Bindings::GetNative;
using Bindings::GetNativeOrNull;
using Bindings::ObjectOut;
using UI::Canvas;
using UI::CanvasGroup;
using UI::CanvasRenderer;

// A getter answering the native object's value, zero when the receiver check raised.
template <typename T, typename R, auto Get> R Query(ScriptingObjectPtr self)
{
    const T* object = GetNative<T>(self);
    // The explicit conversion to R fixes the type the script receives, whatever the native getter
    // returns; the table picks R for each entry, for example int32_t for the render mode.
    return object != nullptr ? R((object->*Get)()) : R();
}

// A setter handing the value to the native object's setter.
template <typename T, typename V, auto Set> void Apply(ScriptingObjectPtr self, V value)
{
    // With no native object the value is dropped and nothing is changed.
    if (T* object = GetNative<T>(self))
        (object->*Set)(value);
}

// Canvas.

bool CanvasIsRoot(ScriptingObjectPtr self)
{
    const Canvas* canvas = GetNative<Canvas>(self);
    // A canvas is a root when it has no parent canvas. A failed receiver check also answers false,
    // so false alone does not prove that there is a parent.
    return canvas != nullptr && canvas->GetParentCanvas() == nullptr;
}

// Answers the camera that GetRootCamera finds, so a canvas under another one need not hold a
// camera of its own.
ScriptingObjectPtr CanvasGetWorldCamera(ScriptingObjectPtr self)
{
    const Canvas* canvas = GetNative<Canvas>(self);
    return canvas != nullptr ? ObjectOut(canvas->GetRootCamera()) : nullptr;
}

ScriptingObjectPtr CanvasGetRootCanvas(ScriptingObjectPtr self)
{
    Canvas* canvas = GetNative<Canvas>(self);
    return canvas != nullptr ? ObjectOut(canvas->GetRootCanvas()) : nullptr;
}

// The order is looked up in the canvas manager and not read from the canvas. The receiver is
// checked first, so a bad one is reported even when there is no manager; without a manager the
// answer is 0.
int32_t CanvasGetRenderOrder(ScriptingObjectPtr self)
{
    const Canvas* canvas = GetNative<Canvas>(self);
    if (canvas == nullptr)
        return 0;
    const UI::CanvasManager* manager = UI::GetCanvasManager();
    return manager != nullptr ? int32_t(manager->GetRenderOrder(canvas)) : 0;
}

// Has its own function instead of Apply because the script's 32-bit value is narrowed to 16 bits.
// Values from -32768 to 32767 pass unchanged; 40000 would arrive as -25536.
void CanvasSetSortingOrder(ScriptingObjectPtr self, int32_t order)
{
    if (Canvas* canvas = GetNative<Canvas>(self))
        canvas->SetSortingOrder(int16_t(order));
}

// Called without a receiver, as the static entry in the table below says, so there is no object to
// check.
ScriptingObjectPtr CanvasGetDefaultMaterial()
{
    return ObjectOut(Canvas::GetDefaultCanvasMaterial());
}

ScriptingObjectPtr CanvasGetETC1Material()
{
    return ObjectOut(Canvas::GetETC1SupportedCanvasMaterial());
}

// CanvasRenderer.

void RendererSetColor(ScriptingObjectPtr self, const Bindings::ManagedColor* color)
{
    if (CanvasRenderer* renderer = GetNative<CanvasRenderer>(self))
        renderer->SetColor(Bindings::FromManaged(*color));
}

// The colour goes out through the caller's slot, which is left as it was when the receiver check
// fails.
void RendererGetColor(ScriptingObjectPtr self, Bindings::ManagedColor* color)
{
    if (const CanvasRenderer* renderer = GetNative<CanvasRenderer>(self))
        *color = Bindings::ToManaged(renderer->GetColor());
}

void RendererEnableRectClipping(ScriptingObjectPtr self, const Bindings::ManagedRect* rect)
{
    if (CanvasRenderer* renderer = GetNative<CanvasRenderer>(self))
        renderer->EnableRectClipping(Bindings::FromManaged(*rect));
}

void RendererDisableRectClipping(ScriptingObjectPtr self)
{
    if (CanvasRenderer* renderer = GetNative<CanvasRenderer>(self))
        renderer->DisableRectClipping();
}

void RendererClear(ScriptingObjectPtr self)
{
    if (CanvasRenderer* renderer = GetNative<CanvasRenderer>(self))
        renderer->Clear();
}

// The two object arguments are treated differently: a bad receiver stops the call, while a null or
// destroyed material is passed on as null. The index goes to the renderer as given.
void RendererSetMaterial(ScriptingObjectPtr self, ScriptingObjectPtr material, int32_t index)
{
    if (CanvasRenderer* renderer = GetNative<CanvasRenderer>(self))
        renderer->SetMaterial(GetNativeOrNull<Material>(material), index);
}

// Same treatment as RendererSetMaterial, but for the renderer's separate set of pop materials,
// whose count has its own setter in the table.
void RendererSetPopMaterial(ScriptingObjectPtr self, ScriptingObjectPtr material, int32_t index)
{
    if (CanvasRenderer* renderer = GetNative<CanvasRenderer>(self))
        renderer->SetPopMaterial(GetNativeOrNull<Material>(material), index);
}

bool RendererHasMoved(ScriptingObjectPtr self)
{
    CanvasRenderer* renderer = GetNative<CanvasRenderer>(self);
    return renderer != nullptr && renderer->GetHasMoved();
}

// The object-argument setters: a null or destroyed argument is none.
template <typename A, void (CanvasRenderer::*Set)(A*)>
void RendererSetObject(ScriptingObjectPtr self, ScriptingObjectPtr argument)
{
    // The setter is a template argument, so one body serves the texture, alpha texture and mesh
    // calls, with A deciding which native type the argument must be.
    if (CanvasRenderer* renderer = GetNative<CanvasRenderer>(self))
        (renderer->*Set)(GetNativeOrNull<A>(argument));
}

// The vertex streams. A stream's lists in their order: the UI vertices, then the eight attribute
// lists (positions, colours, coordinates 0 to 3, normals, tangents), then the indices. The
// conversions are single typed loops writing straight into the target lists' backing arrays.
constexpr int kAttributeLists = 8;

// What the stream calls need to know about one attribute list: the record size to check a list
// against and the managed class to prepare a target with.
struct AttributeList
{
    int32_t elementSize;
    // A pointer to a member of the class cache, not a class, so this constant table can be built
    // before the cache is filled; the class is read from the cache during the call.
    ScriptingClassPtr CoreModuleClassCache::*elementClass;
};
// The row order is a contract: the positions here must match the lists built in the split and
// create calls, the casts in AttributeArrays and the names in kStreamListNames. Swapping rows of
// different types would make lists be checked by the wrong size.
const AttributeList kAttributes[kAttributeLists] = {
    {int32_t(sizeof(Vector3f)), &CoreModuleClassCache::m_Vector3},
    {int32_t(sizeof(ColorRGBA32)), &CoreModuleClassCache::m_Color32},
    {int32_t(sizeof(Vector2f)), &CoreModuleClassCache::m_Vector2},
    {int32_t(sizeof(Vector2f)), &CoreModuleClassCache::m_Vector2},
    {int32_t(sizeof(Vector2f)), &CoreModuleClassCache::m_Vector2},
    {int32_t(sizeof(Vector2f)), &CoreModuleClassCache::m_Vector2},
    {int32_t(sizeof(Vector3f)), &CoreModuleClassCache::m_Vector3},
    {int32_t(sizeof(Vector4f)), &CoreModuleClassCache::m_Vector4},
};

// Names for the error messages. Entry 0 is the vertex list, 1 to 8 are the attributes and 9 is the
// indices, so attribute i has name i + 1: attribute 2 is "uv0s".
const char* const kStreamListNames[] = {"vertices", "positions", "colors",  "uv0s",     "uv1s",
                                        "uv2s",     "uv3s",      "normals", "tangents", "indices"};

// The eight attribute arrays of a stream, in stream order.
struct AttributeArrays
{
    // Borrowed pointers into the lists' backing arrays; nothing here owns or frees them. The split
    // call writes through them and the create call reads through them.
    Vector3f* positions;
    ColorRGBA32* colors;
    Vector2f* uv[4];
    Vector3f* normals;
    Vector4f* tangents;

    // Taking the array by reference fixes its length at eight at compile time. The casts go by
    // position alone, so the caller must pass the arrays in the order of kAttributes.
    explicit AttributeArrays(void* const (&arrays)[kAttributeLists])
        : positions(static_cast<Vector3f*>(arrays[0])),
          colors(static_cast<ColorRGBA32*>(arrays[1])), uv{static_cast<Vector2f*>(arrays[2]),
                                                           static_cast<Vector2f*>(arrays[3]),
                                                           static_cast<Vector2f*>(arrays[4]),
                                                           static_cast<Vector2f*>(arrays[5])},
          normals(static_cast<Vector3f*>(arrays[6])), tangents(static_cast<Vector4f*>(arrays[7]))
    {
    }
};

// Reads a list of the stream, raising ArgumentException for a null one or one of other records.
bool ReadStreamList(ScriptingObjectPtr list, int32_t elementSize, int position, Bindings::ValueListView& view)
{
    // Null is tested apart from the type so that the message can say which of the two was wrong.
    // In both cases false tells the caller to stop, with the exception already raised.
    if (list == nullptr)
    {
        ManagedRuntime::RaiseException(kManagedExceptionArgument, "The vertex stream list '%s' cannot be null.",
                                       kStreamListNames[position]);
        return false;
    }
    if (!Bindings::ReadValueList(list, elementSize, view))
    {
        ManagedRuntime::RaiseException(kManagedExceptionArgument,
                                       "The vertex stream list '%s' is not a List of %d-byte records.",
                                       kStreamListNames[position], int(elementSize));
        return false;
    }
    return true;
}

// The targets are only written into, but a list of other records cannot take them.
bool CheckTargetList(ScriptingObjectPtr list, int32_t elementSize, int position)
{
    // Only the outcome of the check matters here; the view is dropped because a target's old
    // contents and count play no part in the result.
    Bindings::ValueListView unused;
    return ReadStreamList(list, elementSize, position, unused);
}

// Works in three passes: check all the lists, prepare all the targets for the source's count, then
// copy. Each target ends up parallel to the source, so element i of each list comes from vertex i.
void SplitUIVertexStreams(ScriptingObjectPtr vertices, ScriptingObjectPtr positions, ScriptingObjectPtr colors,
                          ScriptingObjectPtr uv0s, ScriptingObjectPtr uv1s, ScriptingObjectPtr uv2s,
                          ScriptingObjectPtr uv3s, ScriptingObjectPtr normals, ScriptingObjectPtr tangents)
{
    Bindings::ValueListView source;
    if (!ReadStreamList(vertices, int32_t(sizeof(UIVertex)), 0, source))
        return;
    ScriptingObjectPtr targets[kAttributeLists] = {positions, colors, uv0s, uv1s, uv2s, uv3s, normals, tangents};
    // Kept apart from the preparing loop below: if the tangents list is wrong, positions and the
    // others have not been touched yet.
    for (int i = 0; i < kAttributeLists; ++i)
        if (!CheckTargetList(targets[i], kAttributes[i].elementSize, i + 1))
            return;
    const CoreModuleClassCache* core = GetCoreModuleClassCache();
    void* arrays[kAttributeLists] = {};
    // Gives each target room for one element per vertex and collects its backing array. A failure
    // here ends the call before any vertex is copied, though targets earlier in the order have
    // already been prepared.
    for (int i = 0; i < kAttributeLists; ++i)
        if (!Bindings::PrepareValueList(targets[i], core != nullptr ? core->*kAttributes[i].elementClass : nullptr,
                                        source.count, kAttributes[i].elementSize, arrays[i]))
            return;
    // Comes after the preparing loop on purpose: an empty source must still reach the targets as a
    // count of zero. Only the copy, and the use of the array pointers, is skipped.
    if (source.count == 0)
        return;
    const AttributeArrays out(arrays);
    const UIVertex* records = static_cast<const UIVertex*>(source.records);
    for (int32_t i = 0; i < source.count; ++i)
    {
        const UIVertex& v = records[i];
        out.positions[i] = v.position;
        out.colors[i] = v.color;
        out.uv[0][i] = v.uv0;
        out.uv[1][i] = v.uv1;
        out.uv[2][i] = v.uv2;
        out.uv[3][i] = v.uv3;
        out.normals[i] = v.normal;
        out.tangents[i] = v.tangent;
    }
}

// Writes the plain sequence 0, 1, 2 and so on, one index per vertex: four vertices give 0, 1, 2,
// 3. Only the vertex list's count is used, not its records.
void SplitIndicesStreams(ScriptingObjectPtr vertices, ScriptingObjectPtr indices)
{
    Bindings::ValueListView source;
    // Position 9 is the name "indices". The || stops at the first bad list, so one call raises for
    // one list at most.
    if (!ReadStreamList(vertices, int32_t(sizeof(UIVertex)), 0, source) ||
        !CheckTargetList(indices, int32_t(sizeof(int32_t)), 9))
        return;
    void* sequence = nullptr;
    if (!Bindings::PrepareValueList(indices, GetScriptingManagerCommonClasses().int32, source.count,
                                    int32_t(sizeof(int32_t)), sequence))
        return;
    int32_t* out = static_cast<int32_t*>(sequence);
    // A count of zero needs no early return as in SplitUIVertexStreams, since the loop then writes
    // nothing.
    for (int32_t i = 0; i < source.count; ++i)
        out[i] = i;
}

// Gathers the attribute lists into vertices by index. The result has one vertex per index, not per
// source element: four elements with the indices 0, 1, 2, 2, 3, 0 give six vertices, two of them
// repeats.
void CreateUIVertexStream(ScriptingObjectPtr vertices, ScriptingObjectPtr positions, ScriptingObjectPtr colors,
                          ScriptingObjectPtr uv0s, ScriptingObjectPtr uv1s, ScriptingObjectPtr uv2s,
                          ScriptingObjectPtr uv3s, ScriptingObjectPtr normals, ScriptingObjectPtr tangents,
                          ScriptingObjectPtr indices)
{
    // The target is checked first although it is written last, so that a wrong one is reported
    // before the sources are looked at.
    if (!CheckTargetList(vertices, int32_t(sizeof(UIVertex)), 0))
        return;
    ScriptingObjectPtr lists[kAttributeLists] = {positions, colors, uv0s, uv1s, uv2s, uv3s, normals, tangents};
    Bindings::ValueListView sources[kAttributeLists];
    // Position of the shortest source list, whose count bounds the indices. Starting at 0 is sound
    // because the first pass fills sources[0] before comparing with it.
    int shortest = 0;
    for (int i = 0; i < kAttributeLists; ++i)
    {
        if (!ReadStreamList(lists[i], kAttributes[i].elementSize, i + 1, sources[i]))
            return;
        // The strict comparison keeps the first of equally short lists. With counts 4, 4, 3, 3 and
        // longer ones after, it stays at 2, the limit is 3 and an error names "uv0s".
        if (sources[i].count < sources[shortest].count)
            shortest = i;
    }
    Bindings::ValueListView order;
    if (!ReadStreamList(indices, int32_t(sizeof(int32_t)), 9, order))
        return;
    // Every index must name an element of every source list, before anything is written.
    const int32_t* index = static_cast<const int32_t*>(order.records);
    // Unsigned on both sides, so one comparison catches both ends: an index of -1 turns into
    // 4294967295 and fails. If a source list is empty the limit is 0 and any index is refused,
    // while an empty index list passes.
    const uint32_t limit = uint32_t(sources[shortest].count);
    for (int32_t k = 0; k < order.count; ++k)
        if (uint32_t(index[k]) >= limit)
        {
            ManagedRuntime::RaiseException(
                kManagedExceptionArgument,
                "The vertex stream index %d at position %d is outside the %d elements of the list '%s'.", int(index[k]),
                int(k), int(limit), kStreamListNames[shortest + 1]);
            return;
        }
    const TextRenderingModuleClassCache* text = GetTextRenderingModuleClassCache();
    void* target = nullptr;
    // The target is prepared before the zero test, so an empty index list still sets the vertex
    // list up for zero elements and then returns without copying.
    if (!Bindings::PrepareValueList(vertices, text != nullptr ? text->m_UIVertex : nullptr, order.count,
                                    int32_t(sizeof(UIVertex)), target) ||
        order.count == 0)
        return;
    // The views give read-only records, while AttributeArrays holds writable pointers because the
    // split call needs them. The cast only fits that type; the loop below reads through these
    // pointers.
    void* const arrays[kAttributeLists] = {
        const_cast<void*>(sources[0].records), const_cast<void*>(sources[1].records),
        const_cast<void*>(sources[2].records), const_cast<void*>(sources[3].records),
        const_cast<void*>(sources[4].records), const_cast<void*>(sources[5].records),
        const_cast<void*>(sources[6].records), const_cast<void*>(sources[7].records)};
    const AttributeArrays in(arrays);
    UIVertex* out = static_cast<UIVertex*>(target);
    for (int32_t k = 0; k < order.count; ++k)
    {
        // Already checked to be below the shortest list's count, so this one index is in range for
        // all eight reads that follow.
        const int32_t i = index[k];
        UIVertex& v = out[k];
        v.position = in.positions[i];
        v.color = in.colors[i];
        v.uv0 = in.uv[0][i];
        v.uv1 = in.uv[1][i];
        v.uv2 = in.uv[2][i];
        v.uv3 = in.uv[3][i];
        v.normal = in.normals[i];
        v.tangent = in.tangents[i];
    }
}

// UISystemProfilerApi: markers of the UI system, which this engine does not record.
void ProfilerSample(int32_t) {}

// Accepts the marker's name and object and drops both, so the managed method still has a native
// function to call.
void ProfilerAddMarker(ScriptingStringPtr, ScriptingObjectPtr) {}

// Pairs each managed method name with its native function. Entries with the static macro are those
// whose functions take no receiver; the others take self first. The template arguments state the
// type that crosses to the script, so they must agree with the managed declaration.
const Bindings::InternalCallBinding kCalls[] = {
    VIREL_BINDING("VirelEngine.Canvas::get_renderMode", Query<Canvas, int32_t, &Canvas::GetRenderMode>),
    VIREL_BINDING("VirelEngine.Canvas::get_isRootCanvas", CanvasIsRoot),
    VIREL_BINDING("VirelEngine.Canvas::get_worldCamera", CanvasGetWorldCamera),
    VIREL_BINDING("VirelEngine.Canvas::get_scaleFactor", Query<Canvas, float, &Canvas::GetScaleFactor>),
    VIREL_BINDING("VirelEngine.Canvas::set_scaleFactor", Apply<Canvas, float, &Canvas::SetScaleFactor>),
    VIREL_BINDING("VirelEngine.Canvas::get_referencePixelsPerUnit",
                  Query<Canvas, float, &Canvas::GetReferencePixelsPerUnit>),
    VIREL_BINDING("VirelEngine.Canvas::set_referencePixelsPerUnit",
                  Apply<Canvas, float, &Canvas::SetReferencePixelsPerUnit>),
    VIREL_BINDING("VirelEngine.Canvas::get_pixelPerfect", Query<Canvas, bool, &Canvas::GetPixelPerfect>),
    VIREL_BINDING("VirelEngine.Canvas::get_renderOrder", CanvasGetRenderOrder),
    VIREL_BINDING("VirelEngine.Canvas::get_overrideSorting", Query<Canvas, bool, &Canvas::GetOverrideSorting>),
    VIREL_BINDING("VirelEngine.Canvas::set_overrideSorting", Apply<Canvas, bool, &Canvas::SetOverrideSorting>),
    VIREL_BINDING("VirelEngine.Canvas::get_sortingOrder", Query<Canvas, int32_t, &Canvas::GetSortingOrder>),
    VIREL_BINDING("VirelEngine.Canvas::set_sortingOrder", CanvasSetSortingOrder),
    VIREL_BINDING("VirelEngine.Canvas::get_targetDisplay", Query<Canvas, int32_t, &Canvas::GetTargetDisplay>),
    VIREL_BINDING("VirelEngine.Canvas::get_sortingLayerID", Query<Canvas, int32_t, &Canvas::GetSortingLayerID>),
    VIREL_BINDING("VirelEngine.Canvas::set_sortingLayerID", Apply<Canvas, int32_t, &Canvas::SetSortingLayerID>),
    VIREL_BINDING("VirelEngine.Canvas::get_rootCanvas", CanvasGetRootCanvas),
    VIREL_STATIC_BINDING("VirelEngine.Canvas::GetDefaultCanvasMaterial", CanvasGetDefaultMaterial),
    VIREL_STATIC_BINDING("VirelEngine.Canvas::GetETC1SupportedCanvasMaterial", CanvasGetETC1Material),

    VIREL_BINDING("VirelEngine.CanvasGroup::get_alpha", Query<CanvasGroup, float, &CanvasGroup::GetAlpha>),
    VIREL_BINDING("VirelEngine.CanvasGroup::set_alpha", Apply<CanvasGroup, float, &CanvasGroup::SetAlpha>),
    VIREL_BINDING("VirelEngine.CanvasGroup::get_interactable", Query<CanvasGroup, bool, &CanvasGroup::GetInteractable>),
    VIREL_BINDING("VirelEngine.CanvasGroup::get_blocksRaycasts",
                  Query<CanvasGroup, bool, &CanvasGroup::GetBlocksRaycasts>),
    VIREL_BINDING("VirelEngine.CanvasGroup::get_ignoreParentGroups",
                  Query<CanvasGroup, bool, &CanvasGroup::GetIgnoreParentGroups>),

    VIREL_BINDING("VirelEngine.CanvasRenderer::INTERNAL_CALL_SetColor", RendererSetColor),
    VIREL_BINDING("VirelEngine.CanvasRenderer::INTERNAL_CALL_GetColor", RendererGetColor),
    VIREL_BINDING("VirelEngine.CanvasRenderer::INTERNAL_CALL_EnableRectClipping", RendererEnableRectClipping),
    VIREL_BINDING("VirelEngine.CanvasRenderer::DisableRectClipping", RendererDisableRectClipping),
    VIREL_BINDING("VirelEngine.CanvasRenderer::set_hasPopInstruction",
                  Apply<CanvasRenderer, bool, &CanvasRenderer::SetHasPopInstruction>),
    VIREL_BINDING("VirelEngine.CanvasRenderer::get_materialCount",
                  Query<CanvasRenderer, int32_t, &CanvasRenderer::GetMaterialCount>),
    VIREL_BINDING("VirelEngine.CanvasRenderer::set_materialCount",
                  Apply<CanvasRenderer, int, &CanvasRenderer::SetMaterialCount>),
    VIREL_BINDING("VirelEngine.CanvasRenderer::SetMaterial", RendererSetMaterial),
    VIREL_BINDING("VirelEngine.CanvasRenderer::set_popMaterialCount",
                  Apply<CanvasRenderer, int, &CanvasRenderer::SetPopMaterialCount>),
    VIREL_BINDING("VirelEngine.CanvasRenderer::SetPopMaterial", RendererSetPopMaterial),
    VIREL_BINDING("VirelEngine.CanvasRenderer::SetTexture", RendererSetObject<Texture, &CanvasRenderer::SetTexture>),
    VIREL_BINDING("VirelEngine.CanvasRenderer::SetAlphaTexture",
                  RendererSetObject<Texture, &CanvasRenderer::SetAlphaTexture>),
    VIREL_BINDING("VirelEngine.CanvasRenderer::SetMesh", RendererSetObject<Mesh, &CanvasRenderer::SetMesh>),
    VIREL_BINDING("VirelEngine.CanvasRenderer::Clear", RendererClear),
    VIREL_STATIC_BINDING("VirelEngine.CanvasRenderer::SplitUIVertexStreamsInternal", SplitUIVertexStreams),
    VIREL_STATIC_BINDING("VirelEngine.CanvasRenderer::SplitIndicesStreamsInternal", SplitIndicesStreams),
    VIREL_STATIC_BINDING("VirelEngine.CanvasRenderer::CreateUIVertexStreamInternal", CreateUIVertexStream),
    VIREL_BINDING("VirelEngine.CanvasRenderer::get_cull", Query<CanvasRenderer, bool, &CanvasRenderer::GetCull>),
    VIREL_BINDING("VirelEngine.CanvasRenderer::set_cull", Apply<CanvasRenderer, bool, &CanvasRenderer::SetCull>),
    VIREL_BINDING("VirelEngine.CanvasRenderer::get_absoluteDepth",
                  Query<CanvasRenderer, int32_t, &CanvasRenderer::GetAbsoluteDepth>),
    VIREL_BINDING("VirelEngine.CanvasRenderer::get_hasMoved", RendererHasMoved),

    VIREL_STATIC_BINDING("VirelEngine.UISystemProfilerApi::BeginSample", ProfilerSample),
    VIREL_STATIC_BINDING("VirelEngine.UISystemProfilerApi::EndSample", ProfilerSample),
    VIREL_STATIC_BINDING("VirelEngine.UISystemProfilerApi::AddMarker", ProfilerAddMarker),
};
} // namespace

// Hands the whole table over in one call; a function above can be called from scripts by its
// managed name only if it has a row there.
void RegisterCanvasBindings()
{
    Bindings::RegisterInternalCalls(kCalls);
}
