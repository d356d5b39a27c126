#pragma once
// VirelEngine.UI.Text ("UI/Text"): the canvas graphic (mask-aware, so masked and clipped) that
// draws a string in a font. Its font
// settings live in a TextStyleData record it owns; each property forwards to that record and,
// when the value changes, marks the geometry (and, for what changes the size, the layout) dirty.
// A font change moves the text to the new font's set in the FontRebuildWatcher and marks
// everything dirty. Clearing the text (null or empty) marks only the geometry dirty.
//
// The mesh comes from the engine's text generator: the generator's quads in generator pixels,
// its last quad (always there, never drawn) left out, scaled to canvas units by 1 / pixelsPerUnit
// (the canvas's scale factor for a dynamic font; the font's own size over the style's for one
// that is not), and moved as a whole by the one offset that puts the first vertex on the pixel
// grid, so glyphs keep their sub-pixel places relative to each other. Without a font the text
// keeps whatever mesh it had.
//
// While tracked (enabled, or after a font change) a rebuild of the font's atlas invalidates the
// render generator and, for an active text, rebuilds the mesh at once when the canvas is
// rebuilding (the atlas changed under the pass that is drawing) or marks everything dirty
// otherwise; the text's own generation, which may grow the atlas, is not interrupted by it.
//
// Destroying the text disposes its generators' native records.
//
// As a layout source the text reports its preferred size from a second generator: the width of
// the text laid out without extents, the height laid out at the rect's snapped width, both in
// canvas units; no minimum, no flexible size.
//
// Main thread only. Members run under a managed-call boundary.

#include "Managed/VirelEngine.UI/CoreGraphics/MaskAwareGraphic.h"
#include "Managed/VirelEngine/TextRenderingModule.h"

#include <cstdint>

namespace VirelEngineUI
{
struct TextStyleData;

struct Text : MaskAwareGraphic
{
    TextStyleData* m_FontData;
    OzmirtString* m_Text;
    VirelEngine::TextGenerator* m_TextCache;
    VirelEngine::TextGenerator* m_TextCacheForLayout;
    bool m_DisableFontTextureRebuiltCallback;
    OzmirtArray* m_TempVerts;

    static inline OzmirtClass* s_Class = nullptr;
    // The name of the built-in font UseBuiltinFont draws with.
    static constexpr const char kBuiltinFontName[] = "Arial.ttf";

    static void Construct(Text* self);

    static OzmirtString* GetText(Text* self);
    static void SetText(Text* self, OzmirtString* text);
    static VirelEngine::Font* GetFont(Text* self);
    static void SetFont(Text* self, VirelEngine::Font* font);
    static float GetPixelsPerUnit(Text* self);
    static VirelEngine::TextGenerator* RenderGenerator(Text* self);
    static VirelEngine::TextGenerator* LayoutGenerator(Text* self);
    static VirelEngine::TextGenerationSettings BuildGenerationSettings(Text* self, VirelEngine::Vector2 extents);
    static VirelEngine::Vector2 AnchorPivot(int32_t anchor);
    static void UseBuiltinFont(Text* self);
    static void OnFontAtlasRebuilt(Text* self);

    static VirelEngine::Texture* GetMainTexture(Text* self);
    static void OnEnable(Text* self);
    static void OnDisable(Text* self);
    static void OnDestroy(Text* self);
    static void ApplyGeometry(Text* self);
    static void PopulateMesh(Text* self, VertexHelper* helper);

    static float GetPreferredWidth(Text* self);
    static float GetPreferredHeight(Text* self);
};

void DeclareText(OzmirtImage* image);
} // namespace VirelEngineUI
