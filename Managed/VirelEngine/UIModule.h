#pragma once
// The image "VirelEngine.UIModule.dll": the user-interface script classes over the native canvas,
// declared when the managed runtime starts (the start-up record adds DeclareUIModule to the
// runtime's image declarations), after the core module, whose transforms and cameras they use.
//
// Canvas, CanvasRenderer and UISystemProfilerApi are the script faces of the native canvas, its
// renderers and the UI profiler markers: each member is an internal call on the native object
// (the profiler calls do nothing). What the script side adds: the static willRenderCanvases
// event, whose handlers are added and removed lock-free from any thread and which the native
// canvas manager raises once a frame on the main thread before it batches (SendWillRenderCanvases;
// UpdateCanvasesNow raises it at once); SetMaterial with a texture, which makes sure of a
// material slot and replaces slot 0; and the vertex-stream conversions between a list of UI
// vertices and the parallel lists of their fields (null lists and indices outside the source
// lists raise ArgumentException).
//
// RectTransformUtility is the static geometry of user-interface rectangles: whether a screen
// point lies in one and the pixel snapping of points and rectangles on a canvas (internal calls);
// the ray through a screen point, its meeting with a rectangle's plane in world and in local
// space, and the mirroring of a layout along an axis or across the diagonal (script code).
// Without a camera (null or destroyed) screen pixels are world x and y, seen along +z from 100
// units in front of the z = 0 plane. A null or destroyed rectangle makes both flips do nothing.
// Main thread, as every script.

#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/Camera.h"
#include "Managed/VirelEngine/Plane.h"
#include "Managed/VirelEngine/Rect.h"
#include "Managed/VirelEngine/SceneObjects.h"
#include "Managed/VirelEngine/Transform.h"
#include "Managed/VirelEngine/Vector3.h"

#include <cstdint>

namespace VirelEngine
{
struct Color;
struct Material;
struct Mesh;
struct Texture;

struct Canvas : Behaviour
{
    static OzmirtClass* s_Class;
    // Canvas/WillRenderCanvases: no arguments, no result.
    static OzmirtClass* s_WillRenderCanvasesClass;

    static void Construct(Canvas* self);
    static int32_t GetRenderMode(Canvas* self);
    static bool GetIsRootCanvas(Canvas* self);
    static Camera* GetWorldCamera(Canvas* self);
    static float GetScaleFactor(Canvas* self);
    static void SetScaleFactor(Canvas* self, float factor);
    static float GetReferencePixelsPerUnit(Canvas* self);
    static void SetReferencePixelsPerUnit(Canvas* self, float pixels);
    static bool GetPixelPerfect(Canvas* self);
    static int32_t GetRenderOrder(Canvas* self);
    static bool GetOverrideSorting(Canvas* self);
    static void SetOverrideSorting(Canvas* self, bool value);
    static int32_t GetSortingOrder(Canvas* self);
    static void SetSortingOrder(Canvas* self, int32_t order);
    static int32_t GetTargetDisplay(Canvas* self);
    static int32_t GetSortingLayerID(Canvas* self);
    static void SetSortingLayerID(Canvas* self, int32_t id);
    static Canvas* GetRootCanvas(Canvas* self);
    static Material* GetDefaultCanvasMaterial();
    static Material* GetETC1SupportedCanvasMaterial();
    static void AddWillRenderCanvases(OzmirtObject* handler);
    static void RemoveWillRenderCanvases(OzmirtObject* handler);
    // The handlers in the order they were added, on the calling thread; an exception of one
    // reaches the caller and the later ones do not run.
    static void SendWillRenderCanvases();
    static void UpdateCanvasesNow();
};

struct CanvasRenderer : Component
{
    static OzmirtClass* s_Class;

    static void Construct(CanvasRenderer* self);
    static void SetColor(CanvasRenderer* self, Color color);
    static Color GetColor(CanvasRenderer* self);
    static void EnableRectClipping(CanvasRenderer* self, Rect rect);
    static void DisableRectClipping(CanvasRenderer* self);
    static void SetHasPopInstruction(CanvasRenderer* self, bool pop);
    static int32_t GetMaterialCount(CanvasRenderer* self);
    static void SetMaterialCount(CanvasRenderer* self, int32_t count);
    static void SetMaterial(CanvasRenderer* self, Material* material, int32_t index);
    // At least one material slot, then the material into slot 0 and the texture.
    static void SetMaterialAndTexture(CanvasRenderer* self, Material* material, Texture* texture);
    static void SetPopMaterialCount(CanvasRenderer* self, int32_t count);
    static void SetPopMaterial(CanvasRenderer* self, Material* material, int32_t index);
    static void SetTexture(CanvasRenderer* self, Texture* texture);
    static void SetAlphaTexture(CanvasRenderer* self, Texture* texture);
    static void SetMesh(CanvasRenderer* self, Mesh* mesh);
    static void Clear(CanvasRenderer* self);
    static bool GetCull(CanvasRenderer* self);
    static void SetCull(CanvasRenderer* self, bool cull);
    static int32_t GetAbsoluteDepth(CanvasRenderer* self);
    static bool GetHasMoved(CanvasRenderer* self);

    // The lists: vertices (List<UIVertex>), positions, colours, coordinates 0 to 3, normals,
    // tangents, indices. Splitting refills every attribute list from the vertices and the
    // indices with 0..n-1; creating rebuilds the vertices from the attribute lists in index
    // order; adding splits without touching an index list.
    static void SplitUIVertexStreams(OzmirtObject* vertices, OzmirtObject* positions, OzmirtObject* colors,
                                     OzmirtObject* uv0s, OzmirtObject* uv1s, OzmirtObject* uv2s, OzmirtObject* uv3s,
                                     OzmirtObject* normals, OzmirtObject* tangents, OzmirtObject* indices);
    static void CreateUIVertexStream(OzmirtObject* vertices, OzmirtObject* positions, OzmirtObject* colors,
                                     OzmirtObject* uv0s, OzmirtObject* uv1s, OzmirtObject* uv2s, OzmirtObject* uv3s,
                                     OzmirtObject* normals, OzmirtObject* tangents, OzmirtObject* indices);
    static void AddUIVertexStream(OzmirtObject* vertices, OzmirtObject* positions, OzmirtObject* colors,
                                  OzmirtObject* uv0s, OzmirtObject* uv1s, OzmirtObject* uv2s, OzmirtObject* uv3s,
                                  OzmirtObject* normals, OzmirtObject* tangents);
};

struct UISystemProfilerApi
{
    static OzmirtClass* s_Class;

    // UISystemProfilerApi/SampleType.
    enum SampleType : int32_t
    {
        kLayout = 0,
        kRender = 1,
    };
    static void BeginSample(int32_t type);
    static void EndSample(int32_t type);
    static void AddMarker(OzmirtString* name, Object* object);
};

struct RectTransformUtility
{
    static OzmirtClass* s_Class;

    static bool RectangleContainsScreenPoint(RectTransform* rect, Vector2 screenPoint, Camera* camera);
    static Vector2 PixelAdjustPoint(Vector2 point, Transform* element, Canvas* canvas);
    static Rect PixelAdjustRect(RectTransform* rect, Canvas* canvas);
    static Ray ScreenPointToRay(Camera* camera, Vector2 screenPoint);
    static bool ScreenPointToRectPlanePoint(RectTransform* rect, Vector2 screenPoint, Camera* camera,
                                            Vector3* worldPoint);
    static bool ScreenPointToLocalPointInRectangle(RectTransform* rect, Vector2 screenPoint, Camera* camera,
                                                   Vector2* localPoint);
    static void MirrorLayoutOnAxis(RectTransform* rect, int32_t axis, bool keepPositioning, bool recursive);
    static void SwapLayoutAxes(RectTransform* rect, bool keepPositioning, bool recursive);
    static Vector2 SwapXY(Vector2 v) { return Vector2(v.y, v.x); }
};
} // namespace VirelEngine

void DeclareUIModule();
void RegisterUIModuleRecords();
