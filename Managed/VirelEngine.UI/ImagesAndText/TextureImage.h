#pragma once
// VirelEngine.UI.TextureImage ("UI/Raw Image"): a mask-aware canvas graphic that draws any texture (a
// render texture, a downloaded image), not a sprite, as one quad over its pixel-snapped rect,
// showing the part of the texture its UV rectangle names in normalised coordinates. A negative
// width or height shows that part mirrored. The coordinates are scaled by the texture's size
// times its texel size, which is 1 for ordinary textures.
//
// Without a texture it draws the material's main texture, or the shared white texture. Setting
// another texture marks the geometry and the material dirty, another UV rectangle the geometry;
// setting what it holds marks nothing. MatchNativeSize sizes the rect absolutely to the shown
// part's texels, rounded half to even.
//
// Main thread only. Members run under a managed-call boundary.

#include "Managed/VirelEngine.UI/CoreGraphics/MaskAwareGraphic.h"
#include "Managed/VirelEngine/Rect.h"

namespace VirelEngineUI
{
struct TextureImage : MaskAwareGraphic
{
    VirelEngine::Texture* m_Texture;
    VirelEngine::Rect m_UVRect;

    static inline OzmirtClass* s_Class = nullptr;

    static void Construct(TextureImage* self);
    static VirelEngine::Texture* GetTexture(TextureImage* self);
    static void SetTexture(TextureImage* self, VirelEngine::Texture* texture);
    static VirelEngine::Rect GetUVRect(TextureImage* self);
    static void SetUVRect(TextureImage* self, VirelEngine::Rect rect);
    static VirelEngine::Texture* GetMainTexture(TextureImage* self);
    static void MatchNativeSize(TextureImage* self);
    static void PopulateMesh(TextureImage* self, VertexHelper* helper);
};

void DeclareTextureImage(OzmirtImage* image);
} // namespace VirelEngineUI
