#pragma once
// VirelEngine.UI.Image: the canvas graphic that draws a sprite ("UI/Image", order 11), a
// mask-aware graphic, so stencil masks and rect clip masks reach it. On top of that it holds the sprite and a run-time
// override sprite (which wins while it is a live object), four draw modes and their meshes (simple, nine-sliced, tiled,
// filled), the sprite's texture and, for a sprite with an alpha-split texture, the canvas material that reads it, the
// native size, the layout size hints (ILayoutSource) and an optional alpha hit test (IRaycastLocationFilter's IsValid).
//
// Setters store a value only when it changed: the sprites mark everything dirty, the mesh
// settings the geometry. fillFraction is held to 0..1; a new fill mode sets fillStart back to 0.
// Loading puts a fillStart that does not fit the fill mode back to 0 and clamps the fraction.
//
// Meshes are built in the rect transform's local space (z = 0) from the pixel-snapped rect and
// the sprite's outer and inner UVs, padding and border; a sprite of no size counts as unpadded
// and pixelsPerUnit stays above 0, so no vertex is ever infinite. fillStart is taken modulo 4
// wherever it names a corner or an edge. The tiled mesh keeps under the vertex helper's limit by
// enlarging its tiles (logged once per rebuild).
//
// The scratch corner arrays are shared by every image: main thread only. Members run under a
// managed-call boundary; an alpha test on a texture scripts cannot read logs one error and
// answers true.

#include "Managed/VirelEngine.UI/CoreGraphics/MaskAwareGraphic.h"
#include "Managed/VirelEngine/Vector3.h"

#include <cstdint>

namespace VirelEngine
{
struct Camera;
struct Sprite;
} // namespace VirelEngine

namespace VirelEngineUI
{
enum ImageDrawMode : int32_t
{
    kImageSimple = 0,
    kImageSliced = 1,
    kImageTiled = 2,
    kImageFilled = 3,
};

enum ImageFillMode : int32_t
{
    kFillHorizontal = 0,
    kFillVertical = 1,
    kFillRadial90 = 2,
    kFillRadial180 = 3,
    kFillRadial360 = 4,
};

struct Image : MaskAwareGraphic
{
    VirelEngine::Sprite* m_Sprite;
    VirelEngine::Sprite* m_OverrideSprite;
    int32_t m_DrawMode;
    bool m_KeepAspect;
    bool m_DrawCenter;
    int32_t m_FillMode;
    float m_FillFraction;
    bool m_Clockwise;
    int32_t m_FillStart;
    float m_AlphaHitTestMinimumThreshold;

    static inline OzmirtClass* s_Class = nullptr;

    static void Construct(Image* self);

    static VirelEngine::Sprite* GetSprite(Image* self);
    static void SetSprite(Image* self, VirelEngine::Sprite* sprite);
    static VirelEngine::Sprite* GetOverrideSprite(Image* self);
    static void SetOverrideSprite(Image* self, VirelEngine::Sprite* sprite);
    static int32_t GetDrawMode(Image* self);
    static void SetDrawMode(Image* self, int32_t mode);
    static bool GetKeepAspect(Image* self);
    static void SetKeepAspect(Image* self, bool keep);
    static bool GetDrawCenter(Image* self);
    static void SetDrawCenter(Image* self, bool draw);
    static int32_t GetFillMode(Image* self);
    static void SetFillMode(Image* self, int32_t mode);
    static float GetFillFraction(Image* self);
    static void SetFillFraction(Image* self, float fraction);
    static bool GetClockwise(Image* self);
    static void SetClockwise(Image* self, bool clockwise);
    static int32_t GetFillStart(Image* self);
    static void SetFillStart(Image* self, int32_t start);
    static float GetAlphaHitTestMinimumThreshold(Image* self);
    static void SetAlphaHitTestMinimumThreshold(Image* self, float threshold);

    // The override sprite while it lives, else the sprite (possibly none).
    static VirelEngine::Sprite* EffectiveSprite(Image* self);
    static bool HasSpriteBorder(Image* self);
    // The sprite's pixels per unit over the canvas's reference pixels per unit; above 0.
    static float GetPixelsPerUnit(Image* self);
    static VirelEngine::Material* GetDefaultAlphaSplitMaterial();

    static VirelEngine::Texture* GetMainTexture(Image* self);
    static VirelEngine::Material* GetCurrentMaterial(Image* self);
    static void MatchNativeSize(Image* self);
    static void ApplyMaterial(Image* self);
    static void PopulateMesh(Image* self, VertexHelper* helper);

    static float GetPreferredWidth(Image* self);
    static float GetPreferredHeight(Image* self);
    static void OnAfterDeserialize(Image* self);
    static bool IsValid(Image* self, VirelEngine::Vector2 screenPoint, VirelEngine::Camera* eventCamera);

    // The mesh builders and what they share with the alpha test (ImageMesh.cpp, ImageFill.cpp).
    // The drawing rectangle (x0, y0, x1, y1) with the sprite's padding and the aspect rule.
    static VirelEngine::Vector4 ComputeDrawRect(Image* self, bool keepAspect);
    // The border (left, bottom, right, top) scaled with the rect against the rect transform's own
    // and shrunk in proportion where the rect is smaller than the two borders of an axis.
    static VirelEngine::Vector4 FitBordersToRect(Image* self, VirelEngine::Vector4 border, VirelEngine::Rect rect);
    static void BuildSimpleMesh(Image* self, VertexHelper* helper, bool keepAspect);
    static void BuildSlicedMesh(Image* self, VertexHelper* helper);
    static void BuildTiledMesh(Image* self, VertexHelper* helper);
    static void BuildFilledMesh(Image* self, VertexHelper* helper, bool keepAspect);
    // Moves corners of both arrays (lower-left, upper-left, upper-right, lower-right) so that the
    // quad covers the fraction of a quarter turn around the corner; false when nothing is left.
    static bool CutRadial(VirelEngine::Vector3* positions, VirelEngine::Vector3* uvs, float fraction, bool invert,
                          int32_t corner);
    // A point of the rect (origin at its lower-left corner) in the sprite's pixels.
    static VirelEngine::Vector2 MapToSpriteSpace(Image* self, VirelEngine::Vector2 point, VirelEngine::Rect rect);
};

// The image's quad emitters: four vertices in the colour, then the triangles (s, s+1, s+2) and
// (s+2, s+3, s) after the vertices already there.
void AddImageQuad(VertexHelper* helper, VirelEngine::Vector2 posMin, VirelEngine::Vector2 posMax,
                  VirelEngine::Color32 color, VirelEngine::Vector2 uvMin, VirelEngine::Vector2 uvMax);
void AddImageQuad(VertexHelper* helper, const VirelEngine::Vector3* positions, VirelEngine::Color32 color,
                  const VirelEngine::Vector3* uvs);

// The tint through the receiver's class, in 8 bits a channel (each channel held to 0..1, times
// 255, truncated): the colour of every vertex of the image's meshes.
VirelEngine::Color32 ImageVertexColor(Image* self);

// A corner index: the value modulo 4, never negative.
inline int32_t WrapCorner(int32_t value)
{
    const int32_t wrapped = value % 4;
    return wrapped < 0 ? wrapped + 4 : wrapped;
}

void DeclareImage(OzmirtImage* image);
} // namespace VirelEngineUI
