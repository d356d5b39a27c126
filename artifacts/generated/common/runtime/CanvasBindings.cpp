// Canvases, canvas groups and canvas renderers as scripts reach them: each call forwards to the
// native object's own query or setter, the root, sorting and pixel-perfect walks being the
// canvas's. The vertex-stream calls convert between a list of UI vertices and the parallel lists
// of their fields; they take no receiver, and a null list, a list of other records or an index
// outside the source lists raises ArgumentException before anything is written. The profiler
// calls do nothing.
#include "Runtime/Camera/Camera.h"
#include "Runtime/Core/Containers/DynamicArray.h"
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
    return object != nullptr ? R((object->*Get)()) : R();
}

// A setter handing the value to the native object's setter.
template <typename T, typename V, auto Set> void Apply(ScriptingObjectPtr self, V value)
{
    if (T* object = GetNative<T>(self))
        (object->*Set)(value);
}

// Canvas.

bool CanvasIsRoot(ScriptingObjectPtr self)
{
    const Canvas* canvas = GetNative<Canvas>(self);
    return canvas != nullptr && canvas->GetParentCanvas() == nullptr;
}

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

int32_t CanvasGetRenderOrder(ScriptingObjectPtr self)
{
    const Canvas* canvas = GetNative<Canvas>(self);
    if (canvas == nullptr)
        return 0;
    const UI::CanvasManager* manager = UI::GetCanvasManager();
    return manager != nullptr ? int32_t(manager->GetRenderOrder(canvas)) : 0;
}

void CanvasSetSortingOrder(ScriptingObjectPtr self, int32_t order)
{
    if (Canvas* canvas = GetNative<Canvas>(self))
        canvas->SetSortingOrder(int16_t(order));
}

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

void RendererSetMaterial(ScriptingObjectPtr self, ScriptingObjectPtr material, int32_t index)
{
    if (CanvasRenderer* renderer = GetNative<CanvasRenderer>(self))
        renderer->SetMaterial(GetNativeOrNull<Material>(material), index);
}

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
    if (CanvasRenderer* renderer = GetNative<CanvasRenderer>(self))
        (renderer->*Set)(GetNativeOrNull<A>(argument));
}

// The vertex streams. A stream's lists in their order: the UI vertices, then the eight attribute
// lists (positions, colours, coordinates 0 to 3, normals, tangents), then the indices.
constexpr int kAttributeLists = 8;

struct AttributeList
{
    int32_t elementSize;
    size_t offset; // in UIVertex
    ScriptingClassPtr CoreModuleClassCache::*elementClass;
};
const AttributeList kAttributes[kAttributeLists] = {
    {int32_t(sizeof(Vector3f)), offsetof(UIVertex, position), &CoreModuleClassCache::m_Vector3},
    {int32_t(sizeof(ColorRGBA32)), offsetof(UIVertex, color), &CoreModuleClassCache::m_Color32},
    {int32_t(sizeof(Vector2f)), offsetof(UIVertex, uv0), &CoreModuleClassCache::m_Vector2},
    {int32_t(sizeof(Vector2f)), offsetof(UIVertex, uv1), &CoreModuleClassCache::m_Vector2},
    {int32_t(sizeof(Vector2f)), offsetof(UIVertex, uv2), &CoreModuleClassCache::m_Vector2},
    {int32_t(sizeof(Vector2f)), offsetof(UIVertex, uv3), &CoreModuleClassCache::m_Vector2},
    {int32_t(sizeof(Vector3f)), offsetof(UIVertex, normal), &CoreModuleClassCache::m_Vector3},
    {int32_t(sizeof(Vector4f)), offsetof(UIVertex, tangent), &CoreModuleClassCache::m_Vector4},
};

const char* const kStreamListNames[] = {"vertices", "positions", "colors",  "uv0s",     "uv1s",
                                        "uv2s",     "uv3s",      "normals", "tangents", "indices"};

// Reads a list of the stream, raising ArgumentException for a null one or one of other records.
bool ReadStreamList(ScriptingObjectPtr list, int32_t elementSize, int position, Bindings::ValueListView& view)
{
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
    Bindings::ValueListView unused;
    return ReadStreamList(list, elementSize, position, unused);
}

void SplitUIVertexStreams(ScriptingObjectPtr vertices, ScriptingObjectPtr positions, ScriptingObjectPtr colors,
                          ScriptingObjectPtr uv0s, ScriptingObjectPtr uv1s, ScriptingObjectPtr uv2s,
                          ScriptingObjectPtr uv3s, ScriptingObjectPtr normals, ScriptingObjectPtr tangents)
{
    Bindings::ValueListView source;
    if (!ReadStreamList(vertices, int32_t(sizeof(UIVertex)), 0, source))
        return;
    ScriptingObjectPtr targets[kAttributeLists] = {positions, colors, uv0s, uv1s, uv2s, uv3s, normals, tangents};
    for (int i = 0; i < kAttributeLists; ++i)
        if (!CheckTargetList(targets[i], kAttributes[i].elementSize, i + 1))
            return;
    const CoreModuleClassCache* core = GetCoreModuleClassCache();
    const UIVertex* records = static_cast<const UIVertex*>(source.records);
    dynamic_array<uint8_t> field(kMemTempAlloc);
    for (int i = 0; i < kAttributeLists; ++i)
    {
        const AttributeList& attribute = kAttributes[i];
        field.resize_uninitialized(size_t(source.count) * size_t(attribute.elementSize));
        for (int32_t v = 0; v < source.count; ++v)
            std::memcpy(field.data() + size_t(v) * size_t(attribute.elementSize),
                        reinterpret_cast<const uint8_t*>(&records[v]) + attribute.offset,
                        size_t(attribute.elementSize));
        Bindings::FillValueList(targets[i], core != nullptr ? core->*attribute.elementClass : nullptr, field.data(),
                                source.count, attribute.elementSize);
    }
}

void SplitIndicesStreams(ScriptingObjectPtr vertices, ScriptingObjectPtr indices)
{
    Bindings::ValueListView source;
    if (!ReadStreamList(vertices, int32_t(sizeof(UIVertex)), 0, source) ||
        !CheckTargetList(indices, int32_t(sizeof(int32_t)), 9))
        return;
    dynamic_array<int32_t> sequence(kMemTempAlloc);
    sequence.resize_uninitialized(size_t(source.count));
    for (int32_t i = 0; i < source.count; ++i)
        sequence[size_t(i)] = i;
    Bindings::FillValueList(indices, GetScriptingManagerCommonClasses().int32, sequence.data(), source.count,
                            int32_t(sizeof(int32_t)));
}

void CreateUIVertexStream(ScriptingObjectPtr vertices, ScriptingObjectPtr positions, ScriptingObjectPtr colors,
                          ScriptingObjectPtr uv0s, ScriptingObjectPtr uv1s, ScriptingObjectPtr uv2s,
                          ScriptingObjectPtr uv3s, ScriptingObjectPtr normals, ScriptingObjectPtr tangents,
                          ScriptingObjectPtr indices)
{
    if (!CheckTargetList(vertices, int32_t(sizeof(UIVertex)), 0))
        return;
    ScriptingObjectPtr lists[kAttributeLists] = {positions, colors, uv0s, uv1s, uv2s, uv3s, normals, tangents};
    Bindings::ValueListView sources[kAttributeLists];
    for (int i = 0; i < kAttributeLists; ++i)
        if (!ReadStreamList(lists[i], kAttributes[i].elementSize, i + 1, sources[i]))
            return;
    Bindings::ValueListView order;
    if (!ReadStreamList(indices, int32_t(sizeof(int32_t)), 9, order))
        return;
    const int32_t* index = static_cast<const int32_t*>(order.records);
    for (int32_t k = 0; k < order.count; ++k)
        for (int i = 0; i < kAttributeLists; ++i)
            if (index[k] < 0 || index[k] >= sources[i].count)
            {
                ManagedRuntime::RaiseException(kManagedExceptionArgument,
                                               "The vertex stream index %d at position %d is outside the %d elements "
                                               "of the list '%s'.",
                                               int(index[k]), int(k), int(sources[i].count), kStreamListNames[i + 1]);
                return;
            }
    dynamic_array<UIVertex> records(kMemTempAlloc);
    records.resize_uninitialized(size_t(order.count));
    for (int32_t k = 0; k < order.count; ++k)
        for (int i = 0; i < kAttributeLists; ++i)
        {
            const AttributeList& attribute = kAttributes[i];
            std::memcpy(reinterpret_cast<uint8_t*>(&records[size_t(k)]) + attribute.offset,
                        static_cast<const uint8_t*>(sources[i].records) +
                            size_t(index[k]) * size_t(attribute.elementSize),
                        size_t(attribute.elementSize));
        }
    const TextRenderingModuleClassCache* text = GetTextRenderingModuleClassCache();
    Bindings::FillValueList(vertices, text != nullptr ? text->m_UIVertex : nullptr, records.data(), order.count,
                            int32_t(sizeof(UIVertex)));
}

// UISystemProfilerApi: markers of the UI system, which this engine does not record.
void ProfilerSample(int32_t) {}

void ProfilerAddMarker(ScriptingStringPtr, ScriptingObjectPtr) {}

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

void RegisterCanvasBindings()
{
    Bindings::RegisterInternalCalls(kCalls);
}
