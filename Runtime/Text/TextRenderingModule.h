#pragma once
// The text-rendering module: the implementation behind the TextRendering::ITextRendering slot
// (Runtime/Core/Interfaces/ModuleInterfaces.h), through which the immediate-mode GUI gets cached
// text meshes without linking the text layer. InitializeTextRenderingModule publishes it and
// installs the per-frame release of unused cached meshes (the frame's render-resource clean-up
// hook), the release of all of them when a scene load completes, and the atlas reset and mesh
// release of the graphics layer's callback lists; CleanupTextRenderingModule takes all of it back
// and releases every cached mesh. Main thread only.

#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Core/Math/Color.h"
#include "Runtime/Core/Math/Rect.h"
#include "Runtime/Core/Math/Vector2.h"

#include <cstdint>

struct CachedTextMesh;

namespace TextRendering
{
class Font;

class TextRenderingModule : public ITextRendering
{
public:
    // font null means the built-in font; see GetCachedTextMesh in CachedTextMesh.h.
    virtual CachedTextMesh& GetCachedTextMesh(const uint16_t* text, int32_t length, Font* font, int32_t anchor,
                                              int32_t alignment, bool richText, bool pixelSnap, ColorRGBA32 color,
                                              int32_t size, int32_t style, float widthLimit, float tabWidth,
                                              float lineSpacing, float pixelScale);
    virtual Vector2f GetCursorPosition(const CachedTextMesh& entry, const Rectf& rect, int32_t index);
    virtual int32_t GetCharacterIndexAtPosition(const CachedTextMesh& entry, const Rectf& rect, const Vector2f& point);
    virtual void ReleaseAllTextMeshes();
    // -1 without a font.
    virtual int32_t GetCharactersThatFit(Font* font, const uint16_t* text, int32_t length, int32_t size, int32_t style,
                                         float width);
};

// The published module, or null before initialisation and after shutdown.
TextRenderingModule* GetTextRenderingModule();
} // namespace TextRendering

// Adds the module's initialise, registered and cleanup callbacks to the runtime lifecycle lists;
// once per process.
void RegisterTextRenderingModule();
void InitializeTextRenderingModule();
void CleanupTextRenderingModule();
