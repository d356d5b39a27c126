#pragma once
// Cached text meshes: the immediate-mode GUI draws the same labels frame after frame, so a label
// is laid out once per font, text and parameters into a Mesh (position, colour, uv0; layout space,
// y down) kept with its cursor positions and extents. A request equal in everything returns the
// stored entry; entries not asked for during more than kCachedTextMeshFrames frames are destroyed
// by the per-frame release, and all of them whenever a font atlas is rebuilt (their texture
// coordinates would be stale), a scene load completes, or the text module shuts down. One
// process-wide list; main thread only, no lock. A request never answers null: without any font
// (the built-in one missing too) the entry holds no mesh and no cursor positions.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/Color.h"
#include "Runtime/Core/Math/Rect.h"
#include "Runtime/Core/Math/Vector2.h"

#include <cstdint>

class Mesh;
class StaticVertexFormat;
class TextMeshGenerator;
struct UIVertex;
namespace TextRendering
{
class FontImpl;
}

enum
{
    kCachedTextMeshFrames = 5,
    // The anchor of a request that takes an entry of any anchor and alignment.
    kCachedTextMeshAnyAnchor = 9,
    // The alignment of a request that takes the anchor's column.
    kCachedTextMeshAlignmentFromAnchor = 3,
    // Position, colour and uv0.
    kTextMeshChannelMask = 13
};

struct CachedTextMesh
{
    Mesh* mesh = nullptr;
    int32_t fontInstanceID = 0;
    Rectf extents = Rectf(0.0f, 0.0f, 0.0f, 0.0f);
    int32_t anchor = 0;
    bool pixelSnap = false;
    float widthLimit = 0.0f;
    int32_t alignment = 0;
    float lineSpacing = 1.0f;
    float tabWidth = 0.0f;
    bool richText = false;
    int32_t size = 0;
    float pixelScale = 1.0f;
    int32_t style = 0;
    ColorRGBA32 color = ColorRGBA32(255, 255, 255, 255);
    dynamic_array<uint16_t> text;
    dynamic_array<Vector2f> cursorPositions;
    int32_t lastUsedFrame = 0;

    // Lays the text out with the entry's font and builds (or rebuilds) its mesh.
    void Generate();

    Vector2f GetAnchorPosition(const Rectf& rect) const;
    // The anchor position rounded to whole pixels when the entry snaps.
    Vector2f GetPlacedAnchorPosition(const Rectf& rect) const;
    Vector2f GetCursorPosition(const Rectf& rect, int32_t index) const;
    int32_t GetCharacterIndexAtPosition(const Rectf& rect, const Vector2f& point) const;

private:
    void BuildMesh(const TextMeshGenerator& generator, const UIVertex* vertices, size_t vertexCount);
};

// Finds or makes the entry (see the header comment). font null means the built-in font. Anchor
// 0..8, or kCachedTextMeshAnyAnchor; alignment 0..2, or kCachedTextMeshAlignmentFromAnchor.
CachedTextMesh& GetCachedTextMesh(const uint16_t* text, int32_t length, TextRendering::FontImpl* font, int32_t anchor,
                                  int32_t alignment, bool richText, bool pixelSnap, ColorRGBA32 color, int32_t size,
                                  int32_t style, float widthLimit, float tabWidth, float lineSpacing, float pixelScale);

// Destroys the entries last asked for more than kCachedTextMeshFrames frames ago.
void ReleaseUnusedTextMeshes();
void ReleaseAllTextMeshes();
size_t GetCachedTextMeshCount();

// The vertex format the immediate-mode GUI draws these meshes with (kTextMeshChannelMask).
StaticVertexFormat& GetTextMeshVertexFormat();

// The process-wide list's lifetime: made at runtime initialise, destroyed at runtime cleanup.
void CreateCachedTextMeshList();
void DestroyCachedTextMeshList();
