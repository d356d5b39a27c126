#pragma once
// VirelEngine.UI.CanvasVisual: the base of every visible UI element. It owns the element's tint
// colour, its material and whether hits may report it, keeps itself registered with its canvas
// in the canvas graphic index while enabled, and implements the UI's dirty protocol: a change
// marks the layout (a layout rebuild request), the geometry or the material dirty (a graphic
// rebuild in the canvas rebuild queue). In the queue's pre-render phase the element regenerates
// its mesh (geometry first), then pushes its material and texture to the canvas renderer on its
// game object. Marks made while the element is not active are dropped, and enabling marks all
// three dirty; a culled element keeps its flags until a later pre-render rebuild finds it
// visible.
//
// Every element fills its mesh into one shared vertex helper and one shared worker mesh (hidden,
// never saved, never unloaded); the canvas renderer keeps its own copy of the contents it is
// handed, so refilling the worker mesh for the next element leaves the earlier ones alone. The
// base mesh is one quad over the (pixel-snapped) rect in the tint colour: (left, bottom) UV
// (0, 0), (left, top) (0, 1), (right, top) (1, 1), (right, bottom) (1, 0), triangles 0 1 2 and
// 2 3 0; a rect of negative width or height gives an empty mesh, still pushed.
//
// Colour and alpha fades tint the canvas renderer's colour, not the tint colour, through a
// colour tween player bound to the element. A material destroyed while assigned falls back to
// the canvas default material.
//
// A hit on the element counts only where the raycast location filters (canvas groups, masks) on
// its object and above it accept the point (HitTest).
//
// Main thread only. Members run under a managed-call boundary; the ones that need the canvas
// renderer raise NullReferenceException without one.

#include "Managed/VirelEngine.UI/EventSystem/UIComponentBase.h"
#include "Managed/VirelEngine/Color.h"
#include "Managed/VirelEngine/Rect.h"
#include "Managed/VirelEngine/Vector3.h"

#include <cstdint>

namespace VirelEngine
{
struct Camera;
struct Canvas;
struct CanvasRenderer;
struct Material;
struct Mesh;
struct RectTransform;
struct Texture;
} // namespace VirelEngine

namespace VirelEngineUI
{
struct VertexHelper;
template <typename Record> struct TweenPlayer;
struct ColorTween;

struct CanvasVisual : UIComponentBase
{
    VirelEngine::Material* m_Material;
    VirelEngine::Color m_Color;
    bool m_AcceptsHits;
    VirelEngine::RectTransform* m_RectTransform;
    VirelEngine::CanvasRenderer* m_CanvasRenderer;
    VirelEngine::Canvas* m_Canvas;
    bool m_GeometryDirty;
    bool m_MaterialDirty;
    OzmirtObject* m_LayoutDirtyListeners;
    OzmirtObject* m_GeometryDirtyListeners;
    OzmirtObject* m_MaterialDirtyListeners;
    TweenPlayer<ColorTween>* m_ColorTweenPlayer;
    bool m_UseLegacyMeshPath;

    static inline OzmirtClass* s_Class = nullptr;

    static void Construct(CanvasVisual* self);

    static VirelEngine::Color GetTintColor(CanvasVisual* self);
    static void SetTintColor(CanvasVisual* self, VirelEngine::Color color);
    static bool GetAcceptsHits(CanvasVisual* self);
    static void SetAcceptsHits(CanvasVisual* self, bool accepts);
    static bool GetUseLegacyMeshPath(CanvasVisual* self);
    static void SetUseLegacyMeshPath(CanvasVisual* self, bool legacy);
    static int32_t GetDepth(CanvasVisual* self);
    static VirelEngine::RectTransform* GetCachedRectTransform(CanvasVisual* self);
    static VirelEngine::CanvasRenderer* GetCachedCanvasRenderer(CanvasVisual* self);
    static VirelEngine::Canvas* GetCachedCanvas(CanvasVisual* self);
    static void RefreshCanvas(CanvasVisual* self);

    static void MarkAllDirty(CanvasVisual* self);
    static void MarkLayoutDirty(CanvasVisual* self);
    static void MarkGeometryDirty(CanvasVisual* self);
    static void MarkMaterialDirty(CanvasVisual* self);
    static void AddLayoutDirtyListener(CanvasVisual* self, OzmirtObject* callback);
    static void RemoveLayoutDirtyListener(CanvasVisual* self, OzmirtObject* callback);
    static void AddGeometryDirtyListener(CanvasVisual* self, OzmirtObject* callback);
    static void RemoveGeometryDirtyListener(CanvasVisual* self, OzmirtObject* callback);
    static void AddMaterialDirtyListener(CanvasVisual* self, OzmirtObject* callback);
    static void RemoveMaterialDirtyListener(CanvasVisual* self, OzmirtObject* callback);

    static VirelEngine::Material* GetDefaultMaterial(CanvasVisual* self);
    static VirelEngine::Material* GetCurrentMaterial(CanvasVisual* self);
    static void SetCurrentMaterial(CanvasVisual* self, VirelEngine::Material* material);
    static VirelEngine::Material* GetRenderMaterial(CanvasVisual* self);
    static VirelEngine::Texture* GetMainTexture(CanvasVisual* self);

    static void Rebuild(CanvasVisual* self, int32_t phase);
    static void ApplyMaterial(CanvasVisual* self);
    static void ApplyGeometry(CanvasVisual* self);
    static void PopulateMesh(CanvasVisual* self, VertexHelper* helper);
    static void PopulateMeshLegacy(CanvasVisual* self, VirelEngine::Mesh* mesh);

    static VirelEngine::Rect GetPixelSnappedRect(CanvasVisual* self);
    static VirelEngine::Vector2 SnapPointToPixels(CanvasVisual* self, VirelEngine::Vector2 point);

    // Whether a hit at the point counts: the element must be active and enabled, and every
    // raycast location filter on its object and its ancestors must accept the point. The walk
    // ends after the first level that holds an override-sorting canvas; a canvas group that
    // ignores its parent groups hides the groups above it, but not the other filters.
    static bool HitTest(CanvasVisual* self, VirelEngine::Vector2 screenPoint, VirelEngine::Camera* eventCamera);

    static void FadeColorTo(CanvasVisual* self, VirelEngine::Color target, float duration, bool ignoreTimeScale,
                            bool useAlpha, bool useRGB);
    static void FadeAlphaTo(CanvasVisual* self, float alpha, float duration, bool ignoreTimeScale);

    static void OnEnable(CanvasVisual* self);
    static void OnDisable(CanvasVisual* self);
    static void OnRectTransformDimensionsChange(CanvasVisual* self);
    static void OnBeforeTransformParentChanged(CanvasVisual* self);
    static void OnTransformParentChanged(CanvasVisual* self);
    static void OnCanvasHierarchyChanged(CanvasVisual* self);

    // The class-wide shared objects, made on first use.
    static VirelEngine::Mesh* WorkerMesh();
    static VirelEngine::Material* SharedDefaultMaterial();
    static VertexHelper* SharedVertexHelper();
};

void DeclareCanvasVisual(OzmirtImage* image);
} // namespace VirelEngineUI
