/*
 * Implements a graphic that shows part of a texture as a single quad, and registers it with the
 * managed runtime. The setters store a value and mark what depends on it dirty; the quad itself is
 * built when PopulateMesh is called with a helper. PopulateMesh and MatchNativeSize ask for the
 * texture through s_Virtuals instead of reading m_Texture, so they work from the texture that is
 * shown, fallbacks included. DeclareTextureImage fills s_Virtuals, so it has to run before the
 * members that call through that table.
 */
#include "Managed/VirelEngine.UI/ImagesAndText/TextureImage.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/CoreGraphics/VertexHelper.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/ManagedFieldOffset.h"
#include "Managed/VirelEngine/RectTransform.h"
#include "Managed/VirelEngine/SpritesAndTextures.h"

#include <cmath>

namespace VirelEngineUI
{
namespace
{
using VirelEngine::Object;
using VirelEngine::Rect;
using VirelEngine::Texture;
using VirelEngine::Vector2;
using VirelEngine::Vector3;

struct Virtuals
{
    OzmirtMethod* tintColor;
    OzmirtMethod* markGeometryDirty;
    OzmirtMethod* markMaterialDirty;
    OzmirtMethod* currentMaterial;
    OzmirtMethod* mainTexture;
};
Virtuals s_Virtuals{};

// Exact comparison, with no tolerance. A rectangle holding a NaN is unequal even to itself, so
// setting it again still marks the geometry dirty.
bool SameRect(const Rect& a, const Rect& b)
{
    return a.m_XMin == b.m_XMin && a.m_YMin == b.m_YMin && a.m_Width == b.m_Width && a.m_Height == b.m_Height;
}

// Halves go to the even neighbour.
float RoundHalfEven(float value)
{
    // In the default rounding mode 2.5 gives 2 and 3.5 gives 4, where std::round would give 3 and
    // 4.
    return std::nearbyint(value);
}
} // namespace

void TextureImage::Construct(TextureImage* self)
{
    self->m_UVRect = Rect(0.0f, 0.0f, 1.0f, 1.0f);
    MaskAwareGraphic::Construct(self);
    // Set after the base constructor, so whatever that leaves in the flag is overridden.
    self->m_UseLegacyMeshPath = false;
}

Texture* TextureImage::GetTexture(TextureImage* self)
{
    return managed::Require(self) ? self->m_Texture : nullptr;
}

void TextureImage::SetTexture(TextureImage* self, Texture* texture)
{
    // Identity decides here, so assigning the held texture again after its pixels changed marks
    // nothing.
    if (!managed::Require(self) || self->m_Texture == texture)
        return;
    self->m_Texture = texture;
    managed::CallVoid(s_Virtuals.markGeometryDirty, self);
    managed::CallVoid(s_Virtuals.markMaterialDirty, self);
}

Rect TextureImage::GetUVRect(TextureImage* self)
{
    return managed::Require(self) ? self->m_UVRect : Rect(0.0f, 0.0f, 0.0f, 0.0f);
}

void TextureImage::SetUVRect(TextureImage* self, Rect rect)
{
    if (!managed::Require(self) || SameRect(self->m_UVRect, rect))
        return;
    self->m_UVRect = rect;
    managed::CallVoid(s_Virtuals.markGeometryDirty, self);
}

Texture* TextureImage::GetMainTexture(TextureImage* self)
{
    // The graphic's own texture comes first, then the current material's, then whatever
    // CanvasVisual supplies; a candidate that fails IsTrue passes the choice on.
    if (Object::IsTrue(self->m_Texture))
        return self->m_Texture;
    auto* material = managed::CallAs<VirelEngine::Material>(s_Virtuals.currentMaterial, self);
    if (Object::IsTrue(material))
        if (Texture* texture = VirelEngine::Material::GetMainTexture(material); Object::IsTrue(texture))
            return texture;
    return CanvasVisual::GetMainTexture(self);
}

void TextureImage::MatchNativeSize(TextureImage* self)
{
    Texture* texture = managed::CallAs<Texture>(s_Virtuals.mainTexture, self);
    if (!Object::IsTrue(texture))
        return;
    // A texture 5 texels wide with a UV width of 0.5 gives 2.5, which rounds to 2.
    const float width = RoundHalfEven(float(Texture::GetWidth(texture)) * self->m_UVRect.m_Width);
    const float height = RoundHalfEven(float(Texture::GetHeight(texture)) * self->m_UVRect.m_Height);
    VirelEngine::RectTransform* rect = GetCachedRectTransform(self);
    // Putting both anchors on one point takes the anchor span out of the size, so the size delta
    // set next is the full width and height. With stretched anchors it would be added to the span.
    VirelEngine::RectTransformMembers::SetAnchorMax(rect, VirelEngine::RectTransformMembers::GetAnchorMin(rect));
    VirelEngine::RectTransformMembers::SetSizeDelta(rect, Vector2(width, height));
}

void TextureImage::PopulateMesh(TextureImage* self, VertexHelper* helper)
{
    if (!managed::Require(helper))
        return;
    // Cleared before the texture test, so having no texture leaves an empty mesh instead of the
    // previous quad.
    VertexHelper::Clear(helper);
    Texture* texture = managed::CallAs<Texture>(s_Virtuals.mainTexture, self);
    if (!Object::IsTrue(texture))
        return;
    const Rect r = GetPixelSnappedRect(self);
    const float left = r.m_XMin, bottom = r.m_YMin, right = r.m_XMin + r.m_Width, top = r.m_YMin + r.m_Height;
    const Vector2 texel = Texture::GetTexelSize(texture);
    const float scaleX = float(Texture::GetWidth(texture)) * texel.x;
    const float scaleY = float(Texture::GetHeight(texture)) * texel.y;
    // The tint comes back boxed; a null result falls back to m_Color.
    OzmirtObject* boxed = managed::CallReference(s_Virtuals.tintColor, self);
    const VirelEngine::Color tint =
        boxed != nullptr ? *static_cast<const VirelEngine::Color*>(ozmirt_object_unbox(boxed)) : self->m_Color;
    const VirelEngine::Color32 color(tint);
    const Rect& uv = self->m_UVRect;
    // With a scale of 1, x 0.25 and width 0.5 give u from 0.25 to 0.75; x 1 and width -1 give u
    // from 1 to 0, which flips the picture.
    const float uMin = uv.m_XMin * scaleX, uMax = (uv.m_XMin + uv.m_Width) * scaleX;
    const float vMin = uv.m_YMin * scaleY, vMax = (uv.m_YMin + uv.m_Height) * scaleY;
    // Corners run bottom left, top left, top right, bottom right. The two triangles share the
    // diagonal from 0 to 2, and their indices count from 0 because the helper was cleared above.
    VertexHelper::AddVertexBasic(helper, Vector3(left, bottom, 0.0f), color, Vector2(uMin, vMin));
    VertexHelper::AddVertexBasic(helper, Vector3(left, top, 0.0f), color, Vector2(uMin, vMax));
    VertexHelper::AddVertexBasic(helper, Vector3(right, top, 0.0f), color, Vector2(uMax, vMax));
    VertexHelper::AddVertexBasic(helper, Vector3(right, bottom, 0.0f), color, Vector2(uMax, vMin));
    VertexHelper::AddTriangle(helper, 0, 1, 2);
    VertexHelper::AddTriangle(helper, 2, 3, 0);
}

void DeclareTextureImage(OzmirtImage* image)
{
    using namespace ozmirt;
    using managed::kVirtual;
    // Both classes must be declared earlier; otherwise s_Class stays null and nothing is
    // registered.
    if (MaskAwareGraphic::s_Class == nullptr || Texture::s_Class == nullptr)
        return;
    OzmirtClass* k = TextureImage::s_Class =
        DeclareClass(image, kNamespace, "TextureImage", MaskAwareGraphic::s_Class, sizeof(TextureImage));
    if (k == nullptr)
        return;
    managed::SetMenuPath(k, "UI/Raw Image", 12);
    OzmirtClass* base = CanvasVisual::s_Class;
    Virtuals& v = s_Virtuals;
    v.tintColor = managed::OwnMethod(base, "get_TintColor", 0);
    v.markGeometryDirty = managed::OwnMethod(base, "MarkGeometryDirty", 0);
    v.markMaterialDirty = managed::OwnMethod(base, "MarkMaterialDirty", 0);
    v.currentMaterial = managed::OwnMethod(base, "get_CurrentMaterial", 0);
    v.mainTexture = managed::OwnMethod(base, "get_MainTexture", 0);

    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* textureType = TypeOf(Texture::s_Class);
    OzmirtType* rectType = TypeOf(Rect::s_Class);
    managed::AddStoredField(k, "m_Texture", textureType, VirelEngine::FieldOffset(&TextureImage::m_Texture), {"m_Tex"});
    managed::AddStoredField(k, "m_UVRect", rectType, VirelEngine::FieldOffset(&TextureImage::m_UVRect));
    AddInstanceMethod<&TextureImage::Construct>(k, ".ctor");
    AddInstanceMethodTyped<&TextureImage::GetTexture>(k, "get_texture", textureType, {});
    AddInstanceMethodTyped<&TextureImage::SetTexture>(k, "set_texture", voidType, {textureType});
    AddInstanceMethodTyped<&TextureImage::GetUVRect>(k, "get_uvRect", rectType, {});
    AddInstanceMethodTyped<&TextureImage::SetUVRect>(k, "set_uvRect", voidType, {rectType});
    AddInstanceMethodTyped<&TextureImage::GetMainTexture>(k, "get_MainTexture", textureType, {}, kVirtual);
    AddInstanceMethodTyped<&TextureImage::MatchNativeSize>(k, "MatchNativeSize", voidType, {}, kVirtual);
    AddInstanceMethodTyped<&TextureImage::PopulateMesh>(k, "OnPopulateMesh", voidType, {TypeOf(VertexHelper::s_Class)},
                                                        kVirtual);
}
} // namespace VirelEngineUI
