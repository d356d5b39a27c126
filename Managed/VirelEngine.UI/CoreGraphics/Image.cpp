/*
 * Holds the state of a sprite-drawing canvas graphic, answers which texture, material, size and
 * mesh kind follow from that state, and registers the type with the managed runtime. Setters write
 * a field and raise a dirty mark through the receiver's class; a later PopulateMesh or
 * ApplyMaterial call reads the fields again, and EffectiveSprite decides there which sprite
 * counts. The alpha hit test runs the drawing backwards: screen point to local point, to sprite
 * pixel, to texture coordinate, to alpha. DeclareImage has to run before the other members,
 * because it fills the class pointer and the method table that the dirty marks and material
 * lookups go through.
 */
#include "Managed/VirelEngine.UI/CoreGraphics/Image.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/CoreGraphics/VertexHelper.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/Layout/LayoutQuery.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/ManagedFieldOffset.h"
#include "Managed/VirelEngine/RaycastLocationFilter.h"
#include "Managed/VirelEngine/Mathf.h"
#include "Managed/VirelEngine/RectTransform.h"
#include "Managed/VirelEngine/ScriptLogging.h"
#include "Managed/VirelEngine/SpritesAndTextures.h"
#include "Managed/VirelEngine/StackTraceUtility.h"
#include "Managed/VirelEngine/UIModule.h"

#include <cmath>
#include <cstddef>
#include <string>

namespace VirelEngineUI
{
namespace
{
using VirelEngine::Canvas;
using VirelEngine::CanvasRenderer;
using VirelEngine::Material;
using VirelEngine::Object;
using VirelEngine::Rect;
using VirelEngine::RectTransform;
using VirelEngine::Sprite;
using VirelEngine::Texture;
using VirelEngine::Texture2D;
using VirelEngine::Vector2;
using VirelEngine::Vector4;

// Stands in for a missing or unusable density on the sprite side and on the canvas side alike, so
// with neither present GetPixelsPerUnit gives 100 / 100 = 1.
constexpr float kDefaultPixelsPerUnit = 100.0f;

// The layout of the class's static data block. DeclareImage takes the block's size and the field's
// offset from this struct, so a new static belongs here and needs its own AddField there.
struct Statics
{
    Material* defaultAlphaSplitMaterial;
};

// The graphic base's overridable members, reached through the receiver's class.
struct BaseVirtuals
{
    OzmirtMethod* markAllDirty;
    OzmirtMethod* markGeometryDirty;
    OzmirtMethod* defaultMaterial;
    OzmirtMethod* currentMaterial;
};
// Filled once by DeclareImage and shared by the images; its entries are null until then.
BaseVirtuals s_Base{};

// Class initialization has to come first, since it is what sets the block to its starting state
// through the static constructor.
Statics& GetStatics()
{
    ozmirt::EnsureClassInitialized(Image::s_Class);
    return *static_cast<Statics*>(ozmirt_class_get_static_data(Image::s_Class));
}

// Reads the static block directly instead of through GetStatics, which would ask for class
// initialization from inside the initializer itself.
void InitializeStatics()
{
    static_cast<Statics*>(ozmirt_class_get_static_data(Image::s_Class))->defaultAlphaSplitMaterial = nullptr;
}

// A sprite reference changes unless both are none or the stored one equals the new one.
bool SameSprite(Sprite* stored, Sprite* value)
{
    return Object::Equal(stored, value);
}

// Dispatches on the receiver's class, so a subclass that overrides the marking is reached too.
// Used where a change can alter the texture, material or layout size as well as the mesh.
void MarkAll(Image* self)
{
    managed::CallVoid(s_Base.markAllDirty, self);
}

void MarkGeometry(Image* self)
{
    managed::CallVoid(s_Base.markGeometryDirty, self);
}

// Field and value deduce the same T, so both must have exactly the same type. The early return
// keeps a repeated assignment from causing a mesh rebuild.
template <typename T> void SetGeometryValue(Image* self, T& field, T value)
{
    if (field == value)
        return;
    field = value;
    MarkGeometry(self);
}

// A density that is zero, negative or not a number is replaced by the default, so that nothing
// divides by it.
float UsableDensity(float density)
{
    // Not-a-number already fails the comparison with 0; the finite test is there for infinity,
    // which would pass it and turn the ratio in GetPixelsPerUnit into 0 or not-a-number.
    return density > 0.0f && std::isfinite(density) ? density : kDefaultPixelsPerUnit;
}

// False for a null exception and also while the class is not declared, so IsValid then passes the
// exception on instead of swallowing it.
bool IsExceptionOf(OzmirtObject* exception, OzmirtClass* klass)
{
    return exception != nullptr && klass != nullptr &&
           ozmirt_class_is_subclass_of(ozmirt_object_get_class(exception), klass, 0) != 0;
}

using VirelEngine::Mathf;
} // namespace

// The base constructor runs before m_UseLegacyMeshPath is written, so the false set here stands
// whatever the base left in that inherited field. The other defaults give a full, clockwise,
// simple image, and the threshold of 0 keeps the alpha test off.
void Image::Construct(Image* self)
{
    self->m_DrawMode = kImageSimple;
    self->m_KeepAspect = false;
    self->m_DrawCenter = true;
    self->m_FillMode = kFillRadial360;
    self->m_FillFraction = 1.0f;
    self->m_Clockwise = true;
    self->m_FillStart = 0;
    self->m_AlphaHitTestMinimumThreshold = 0.0f;
    MaskAwareGraphic::Construct(self);
    self->m_UseLegacyMeshPath = false;
}

VirelEngine::Sprite* Image::GetSprite(Image* self)
{
    return self->m_Sprite;
}

// Compares with the stored sprite, not the effective one, so a change underneath a live override
// still marks everything dirty although the picture stays the same.
void Image::SetSprite(Image* self, Sprite* sprite)
{
    if (SameSprite(self->m_Sprite, sprite))
        return;
    self->m_Sprite = sprite;
    MarkAll(self);
}

// Returns the sprite in effect, not the raw field: without a live override the caller gets
// m_Sprite, so the result does not tell whether an override is set.
VirelEngine::Sprite* Image::GetOverrideSprite(Image* self)
{
    return EffectiveSprite(self);
}

void Image::SetOverrideSprite(Image* self, Sprite* sprite)
{
    if (SameSprite(self->m_OverrideSprite, sprite))
        return;
    self->m_OverrideSprite = sprite;
    MarkAll(self);
}

int32_t Image::GetDrawMode(Image* self)
{
    return self->m_DrawMode;
}
void Image::SetDrawMode(Image* self, int32_t mode)
{
    SetGeometryValue(self, self->m_DrawMode, mode);
}
bool Image::GetKeepAspect(Image* self)
{
    return self->m_KeepAspect;
}
void Image::SetKeepAspect(Image* self, bool keep)
{
    SetGeometryValue(self, self->m_KeepAspect, keep);
}
bool Image::GetDrawCenter(Image* self)
{
    return self->m_DrawCenter;
}
void Image::SetDrawCenter(Image* self, bool draw)
{
    SetGeometryValue(self, self->m_DrawCenter, draw);
}
int32_t Image::GetFillMode(Image* self)
{
    return self->m_FillMode;
}
// The start goes back to 0 because its range depends on the mode: the linear fills know two edges,
// the radial ones four corners. It is written directly, not through SetFillStart, so the geometry
// is marked once.
void Image::SetFillMode(Image* self, int32_t mode)
{
    if (self->m_FillMode == mode)
        return;
    self->m_FillMode = mode;
    MarkGeometry(self);
    self->m_FillStart = 0;
}
float Image::GetFillFraction(Image* self)
{
    return self->m_FillFraction;
}
// Clamping comes before the comparison, so setting 1.5 on an already full image compares 1 with 1
// and marks nothing.
void Image::SetFillFraction(Image* self, float fraction)
{
    SetGeometryValue(self, self->m_FillFraction, Mathf::Saturate(fraction));
}
bool Image::GetClockwise(Image* self)
{
    return self->m_Clockwise;
}
void Image::SetClockwise(Image* self, bool clockwise)
{
    SetGeometryValue(self, self->m_Clockwise, clockwise);
}
int32_t Image::GetFillStart(Image* self)
{
    return self->m_FillStart;
}
// Wraps where loading resets: 5 becomes 1 and -1 becomes 3 here, while OnAfterDeserialize turns
// both into 0. The fill mode is not consulted.
void Image::SetFillStart(Image* self, int32_t start)
{
    // The radial fills index four corners with it.
    SetGeometryValue(self, self->m_FillStart, WrapCorner(start));
}
float Image::GetAlphaHitTestMinimumThreshold(Image* self)
{
    return self->m_AlphaHitTestMinimumThreshold;
}
// Stored without clamping and without a dirty mark, because only IsValid reads it and no mesh
// depends on it. Values at or below 0 and values above 1 have their own meaning there.
void Image::SetAlphaHitTestMinimumThreshold(Image* self, float threshold)
{
    self->m_AlphaHitTestMinimumThreshold = threshold;
}

namespace
{
// The same setting seen from the other end: a stored minimum of 0.25 reads as 0.75 here. Writing 1
// through the setter below stores 0, which turns the alpha test off.
float GetEventAlphaThreshold(Image* self)
{
    return 1.0f - self->m_AlphaHitTestMinimumThreshold;
}
void SetEventAlphaThreshold(Image* self, float threshold)
{
    self->m_AlphaHitTestMinimumThreshold = 1.0f - threshold;
}
} // namespace

// Tests the override for being alive, not just for null, so a destroyed override falls back to
// m_Sprite. That one is returned untested, which is why callers check the result with
// Object::IsTrue.
Sprite* Image::EffectiveSprite(Image* self)
{
    return Object::IsTrue(self->m_OverrideSprite) ? self->m_OverrideSprite : self->m_Sprite;
}

// The dot product of the border with itself is the sum of the four squares, so one side is enough:
// (0, 0, 0, 4) gives 16 and answers true, and negative sides cannot cancel positive ones.
bool Image::HasSpriteBorder(Image* self)
{
    Sprite* sprite = EffectiveSprite(self);
    if (!Object::IsTrue(sprite))
        return false;
    const Vector4 border = Sprite::GetBorder(sprite);
    return Vector4::Dot(border, border) != 0.0f;
}

// Sizes in sprite pixels are divided by this ratio to get rect units: a sprite of 200 pixels per
// unit on a canvas with reference 100 gives 2, so 64 pixels span 32 units. Both operands pass
// through UsableDensity or the default, so the divisor is never 0.
float Image::GetPixelsPerUnit(Image* self)
{
    Sprite* sprite = EffectiveSprite(self);
    const float spriteDensity =
        Object::IsTrue(sprite) ? UsableDensity(Sprite::GetPixelsPerUnit(sprite)) : kDefaultPixelsPerUnit;
    Canvas* canvas = GetCachedCanvas(self);
    const float reference =
        Object::IsTrue(canvas) ? UsableDensity(Canvas::GetReferencePixelsPerUnit(canvas)) : kDefaultPixelsPerUnit;
    return spriteDensity / reference;
}

// Fetched on first use and kept for the class. The liveness test, in place of a null check,
// fetches the material again after the cached one was destroyed.
Material* Image::GetDefaultAlphaSplitMaterial()
{
    Statics& statics = GetStatics();
    if (!Object::IsTrue(statics.defaultAlphaSplitMaterial))
        statics.defaultAlphaSplitMaterial = Canvas::GetETC1SupportedCanvasMaterial();
    return statics.defaultAlphaSplitMaterial;
}

// With a live sprite its texture is the answer even when that is null; the material is asked only
// without a sprite. The material comes through the receiver's class, so a subclass's choice
// counts, and the base's own texture is the last resort.
Texture* Image::GetMainTexture(Image* self)
{
    Sprite* sprite = EffectiveSprite(self);
    if (Object::IsTrue(sprite))
        return Sprite::GetTexture(sprite);
    Material* material = managed::CallAs<Material>(s_Base.currentMaterial, self);
    if (Object::IsTrue(material))
        if (Texture* texture = Material::GetMainTexture(material); Object::IsTrue(texture))
            return texture;
    return CanvasVisual::GetMainTexture(self);
}

// The order sets the priority: a material assigned to the image wins even for a sprite with an
// alpha-split texture, then the alpha-split material applies, and last the default that the
// receiver's class supplies.
Material* Image::GetCurrentMaterial(Image* self)
{
    if (Object::IsTrue(self->m_Material))
        return self->m_Material;
    Sprite* sprite = EffectiveSprite(self);
    if (Object::IsTrue(sprite) && Object::IsTrue(Sprite::GetAssociatedAlphaSplitTexture(sprite)))
        return GetDefaultAlphaSplitMaterial();
    return managed::CallAs<Material>(s_Base.defaultMaterial, self);
}

// Sprite pixels over density give the new size: 128 x 64 at density 2 becomes 64 x 32. Without a
// live sprite nothing changes, not even the anchors.
void Image::MatchNativeSize(Image* self)
{
    Sprite* sprite = EffectiveSprite(self);
    if (!Object::IsTrue(sprite))
        return;
    const float density = GetPixelsPerUnit(self);
    const Rect r = Sprite::GetRect(sprite);
    RectTransform* rect = GetCachedRectTransform(self);
    // The anchors are brought together first because the size delta is measured against the
    // distance between them; only with coinciding anchors is it the full size.
    VirelEngine::RectTransformMembers::SetAnchorMax(rect, VirelEngine::RectTransformMembers::GetAnchorMin(rect));
    VirelEngine::RectTransformMembers::SetSizeDelta(rect, Vector2(r.m_Width / density, r.m_Height / density));
    MarkAll(self);
}

// The base applies the material and main texture before the alpha texture is added on the same
// renderer. An image without a sprite clears the alpha texture explicitly, so none remains from an
// earlier sprite.
void Image::ApplyMaterial(Image* self)
{
    CanvasVisual::ApplyMaterial(self);
    CanvasRenderer* renderer = GetCachedCanvasRenderer(self);
    if (!managed::Require(renderer))
        return;
    Sprite* sprite = EffectiveSprite(self);
    if (!Object::IsTrue(sprite))
    {
        CanvasRenderer::SetAlphaTexture(renderer, nullptr);
        return;
    }
    if (Texture2D* alpha = Sprite::GetAssociatedAlphaSplitTexture(sprite); Object::IsTrue(alpha))
        CanvasRenderer::SetAlphaTexture(renderer, alpha);
}

// Without a live sprite the base graphic's mesh is drawn and the draw mode is ignored. SetDrawMode
// stores whatever integer it is given, so a value outside the four modes arrives at the default
// case and adds no quads. The aspect setting is handed only to the simple and filled builders.
void Image::PopulateMesh(Image* self, VertexHelper* helper)
{
    if (!Object::IsTrue(EffectiveSprite(self)))
    {
        CanvasVisual::PopulateMesh(self, helper);
        return;
    }
    if (!managed::Require(helper))
        return;
    switch (self->m_DrawMode)
    {
    case kImageSimple:
        BuildSimpleMesh(self, helper, self->m_KeepAspect);
        break;
    case kImageSliced:
        BuildSlicedMesh(self, helper);
        break;
    case kImageTiled:
        BuildTiledMesh(self, helper);
        break;
    case kImageFilled:
        BuildFilledMesh(self, helper, self->m_KeepAspect);
        break;
    default:
        break;
    }
}

namespace
{
// Sliced and tiled images ask only for the sprite's minimum size, since their middle can stretch
// or repeat; the other modes ask for the full sprite. A 100 pixel wide simple sprite at density 2
// prefers 50, and no sprite prefers 0.
float PreferredSize(Image* self, int32_t axis)
{
    Sprite* sprite = Image::EffectiveSprite(self);
    if (!Object::IsTrue(sprite))
        return 0.0f;
    const float density = Image::GetPixelsPerUnit(self);
    if (self->m_DrawMode == kImageSliced || self->m_DrawMode == kImageTiled)
    {
        const Vector2 minimum = VirelEngine::Sprites::DataUtility::GetMinSize(sprite);
        return (axis == 0 ? minimum.x : minimum.y) / density;
    }
    const Rect r = Sprite::GetRect(sprite);
    return (axis == 0 ? r.m_Width : r.m_Height) / density;
}
// The preferred sizes are worked out whenever they are asked for, so the two input passes have
// nothing to gather.
void NoInputs(Image*) {}
float Zero(Image*)
{
    return 0.0f;
}
float NoFlexibleSize(Image*)
{
    return -1.0f;
}
int32_t NoPriority(Image*)
{
    return 0;
}
} // namespace

float Image::GetPreferredWidth(Image* self)
{
    return PreferredSize(self, 0);
}

float Image::GetPreferredHeight(Image* self)
{
    return PreferredSize(self, 1);
}

// Loading writes the fields without going through the setters, so their ranges are restored here.
// A start of 3 survives with a radial fill but becomes 0 with a horizontal one, and 4 becomes 0 in
// any mode.
void Image::OnAfterDeserialize(Image* self)
{
    if (self->m_FillStart < 0)
        self->m_FillStart = 0;
    else if (self->m_FillStart > 1 && (self->m_FillMode == kFillHorizontal || self->m_FillMode == kFillVertical))
        self->m_FillStart = 0;
    else if (self->m_FillStart > 3)
        self->m_FillStart = 0;
    self->m_FillFraction = Mathf::Saturate(self->m_FillFraction);
}

// Needs a live sprite, which IsValid checks beforehand. Simple and filled images scale in
// proportion: x = 50 in a rect 200 wide over a sprite 64 wide gives 16, and a rect without extent
// maps to 0. Sliced and tiled images are handled per axis in three zones: near border, far border
// and middle.
Vector2 Image::MapToSpriteSpace(Image* self, Vector2 point, Rect rect)
{
    Sprite* sprite = EffectiveSprite(self);
    const Rect s = Sprite::GetRect(sprite);
    if (self->m_DrawMode == kImageSimple || self->m_DrawMode == kImageFilled)
        return Vector2(rect.m_Width != 0.0f ? point.x * s.m_Width / rect.m_Width : 0.0f,
                       rect.m_Height != 0.0f ? point.y * s.m_Height / rect.m_Height : 0.0f);
    const Vector4 border = Sprite::GetBorder(sprite);
    const float density = GetPixelsPerUnit(self);
    // The border is first converted from sprite pixels to rect units, then shrunk by the same rule
    // the meshes use, so that the zones tested match those drawn.
    const Vector4 fitted = FitBordersToRect(
        self, Vector4(border.x / density, border.y / density, border.z / density, border.w / density), rect);
    // From here on b holds the border in sprite pixels and a the fitted one in rect units. Both
    // run left, bottom, right, top, so for axis i the near side is at i and the far side at i + 2.
    const float b[4] = {border.x, border.y, border.z, border.w};
    const float a[4] = {fitted.x, fitted.y, fitted.z, fitted.w};
    float p[2] = {point.x, point.y};
    const float sizes[2] = {rect.m_Width, rect.m_Height};
    const float spriteSizes[2] = {s.m_Width, s.m_Height};
    for (int i = 0; i < 2; ++i)
    {
        const float size = sizes[i], spriteSize = spriteSizes[i];
        // Inside the near border the offset from the rect's edge is taken as the offset from the
        // sprite's edge.
        if (p[i] <= a[i])
            continue;
        if (size - p[i] <= a[i + 2])
        {
            // Keeps the distance to the far edge: with size 200 and sprite size 64, 195 becomes
            // 59, and both lie 5 before the end.
            p[i] -= size - spriteSize;
            continue;
        }
        if (self->m_DrawMode == kImageSliced)
        {
            // The middle stretches linearly between the borders. With size 200, sprite size 64 and
            // borders of 10 in both spaces, 100 is halfway through 10..190 and so maps to halfway
            // through 10..54, which is 32.
            const float f = Mathf::Unlerp(a[i], size - a[i + 2], p[i]);
            p[i] = Mathf::Lerp(b[i], spriteSize - b[i + 2], f);
        }
        else
        {
            // A sprite whose borders leave no middle repeats nothing.
            const float middle = spriteSize - b[i] - b[i + 2];
            // The middle repeats. With the numbers of the sliced case it is 44 long, so 100 lies
            // 90 past the border, wraps to 2 and lands on pixel 12. Without a middle the point
            // falls on the end of the near border, and the wrap never gets a length of 0.
            p[i] = (middle > 0.0f ? Mathf::Wrap(p[i] - a[i], middle) : 0.0f) + b[i];
        }
    }
    return Vector2(p[0], p[1]);
}

// The early answers come before any texture access, so an image with the default threshold of 0
// works with a texture scripts cannot read. Otherwise the point counts as a hit when the sampled
// alpha reaches the threshold, equality included.
bool Image::IsValid(Image* self, Vector2 screenPoint, VirelEngine::Camera* eventCamera)
{
    const float threshold = self->m_AlphaHitTestMinimumThreshold;
    if (threshold <= 0.0f)
        return true;
    // Decided before the sprite is looked at, so a threshold above 1 rejects the point even on an
    // image without a sprite, which would otherwise accept it.
    if (threshold > 1.0f)
        return false;
    Sprite* sprite = EffectiveSprite(self);
    if (!Object::IsTrue(sprite))
        return true;
    RectTransform* rect = GetCachedRectTransform(self);
    Vector2 local(0.0f, 0.0f);
    if (!VirelEngine::RectTransformUtility::ScreenPointToLocalPointInRectangle(rect, screenPoint, eventCamera, &local))
        return false;
    const Rect r = GetPixelSnappedRect(self);
    const Vector2 pivot = VirelEngine::RectTransformMembers::GetPivot(rect);
    // The local point is measured from the pivot, but MapToSpriteSpace expects the lower-left
    // corner as origin. With width 200 and pivot 0.5, the left edge moves from -100 to 0.
    local.x += pivot.x * r.m_Width;
    local.y += pivot.y * r.m_Height;
    const Vector2 pixel = MapToSpriteSpace(self, local, r);
    const Rect s = Sprite::GetTextureRect(sprite);
    Texture2D* texture = Sprite::GetTexture(sprite);
    if (!managed::Require(texture))
        return false;
    // Turns the pixel into a fraction of the sprite's area in the texture, then into a coordinate
    // of the whole texture. Pixel 16 of an area 64 wide that starts at 128 in a texture 256 wide
    // gives 0.25, then 144, then u = 0.5625. Zero extents give 0 instead of a division by zero.
    const float nx = s.m_Width != 0.0f ? pixel.x / s.m_Width : 0.0f;
    const float ny = s.m_Height != 0.0f ? pixel.y / s.m_Height : 0.0f;
    const int32_t width = Texture::GetWidth(texture), height = Texture::GetHeight(texture);
    const float u = width != 0 ? Mathf::Lerp(s.m_XMin, s.xMax(), nx) / float(width) : 0.0f;
    const float v = height != 0 ? Mathf::Lerp(s.m_YMin, s.yMax(), ny) / float(height) : 0.0f;
    VirelEngine::Color sample(0.0f, 0.0f, 0.0f, 0.0f);
    // Reading pixels raises a managed exception when the texture is not readable; catching it here
    // lets the hit test still give an answer.
    OzmirtObject* raised = ozmirt::CatchManaged([&] { sample = Texture2D::GetPixelBilinear(texture, u, v); });
    if (raised == nullptr)
        return sample.a >= threshold;
    // Only the engine's own exception type is turned into a logged error; anything else is raised
    // again for the caller.
    if (!IsExceptionOf(raised, VirelEngine::VirelException::s_Class))
    {
        ozmirt_raise_exception(raised);
        return false;
    }
    // The message may be missing, in which case the parentheses in the text stay empty. The UTF-8
    // copy belongs to this method and must be given back with ozmirt_free.
    OzmirtString* message = ozmirt_exception_get_message(raised);
    std::string text = "The image's alpha hit test cannot read its sprite's texture (";
    if (message != nullptr)
        if (char* utf8 = ozmirt_string_to_utf8(message))
        {
            text += utf8;
            ozmirt_free(utf8);
        }
    text += "); every point of the image is taken as a hit.";
    VirelEngine::ScriptLog::Error(&ozmirt_string_new(text.c_str())->header, self);
    return true;
}

// The base class, the sprite class and the layout interface have to be declared earlier; if one is
// missing, the method returns with Image::s_Class untouched and nothing registered.
void DeclareImage(OzmirtImage* image)
{
    using namespace ozmirt;
    using managed::kVirtual;
    if (MaskAwareGraphic::s_Class == nullptr || Sprite::s_Class == nullptr || LayoutSource::s_Interface == nullptr)
        return;
    OzmirtClass* k = Image::s_Class =
        DeclareClass(image, kNamespace, "Image", MaskAwareGraphic::s_Class, sizeof(Image));
    if (k == nullptr)
        return;
    managed::SetMenuPath(k, "UI/Image", 11);
    // Looked up by name on the class that introduces them, while the calls go through the
    // receiver's class. A renamed member in CanvasVisual has to be renamed here as well.
    s_Base.markAllDirty = managed::OwnMethod(CanvasVisual::s_Class, "MarkAllDirty", 0);
    s_Base.markGeometryDirty = managed::OwnMethod(CanvasVisual::s_Class, "MarkGeometryDirty", 0);
    s_Base.defaultMaterial = managed::OwnMethod(CanvasVisual::s_Class, "get_DefaultMaterial", 0);
    s_Base.currentMaterial = managed::OwnMethod(CanvasVisual::s_Class, "get_CurrentMaterial", 0);

    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* boolType = TypeOf(CorlibClass("System", "Boolean"));
    OzmirtType* floatType = TypeOf(CorlibClass("System", "Single"));
    OzmirtType* intType = TypeOf(CorlibClass("System", "Int32"));
    OzmirtType* spriteType = TypeOf(Sprite::s_Class);
    OzmirtType* materialType = TypeOf(Material::s_Class);
    using VirelEngine::FieldOffset;
    // The offsets come from the native struct, so managed code and the C++ members work on the
    // same memory. The override sprite is a run-time value and therefore a state field, unlike
    // m_Sprite.
    managed::AddStoredField(k, "m_Sprite", spriteType, FieldOffset(&Image::m_Sprite), {"m_Frame"});
    managed::AddStateField(k, "m_OverrideSprite", spriteType, FieldOffset(&Image::m_OverrideSprite));
    managed::AddStoredField(k, "m_DrawMode", intType, FieldOffset(&Image::m_DrawMode));
    managed::AddStoredField(k, "m_KeepAspect", boolType, FieldOffset(&Image::m_KeepAspect));
    managed::AddStoredField(k, "m_DrawCenter", boolType, FieldOffset(&Image::m_DrawCenter));
    managed::AddStoredField(k, "m_FillMode", intType, FieldOffset(&Image::m_FillMode));
    managed::AddStoredField(k, "m_FillFraction", floatType, FieldOffset(&Image::m_FillFraction), {"m_FillAmount"});
    managed::AddStoredField(k, "m_Clockwise", boolType, FieldOffset(&Image::m_Clockwise));
    managed::AddStoredField(k, "m_FillStart", intType, FieldOffset(&Image::m_FillStart));
    managed::AddStateField(k, "m_AlphaHitTestMinimumThreshold", floatType,
                           FieldOffset(&Image::m_AlphaHitTestMinimumThreshold));

    SetStaticDataSize(k, int32_t(sizeof(Statics)));
    AddField(k, "s_DefaultAlphaSplitMaterial", materialType, int32_t(offsetof(Statics, defaultAlphaSplitMaterial)),
             kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic);
    // This is the initializer that GetStatics relies on having run before it hands out the static
    // block.
    AddStaticMethod<&InitializeStatics>(k, ".cctor", kOzmirtMethodAttrPrivate);
    AddInstanceMethod<&Image::Construct>(k, ".ctor", kOzmirtMethodAttrFamily);

    AddInstanceMethodTyped<&Image::GetSprite>(k, "get_sprite", spriteType, {});
    AddInstanceMethodTyped<&Image::SetSprite>(k, "set_sprite", voidType, {spriteType});
    AddInstanceMethodTyped<&Image::GetOverrideSprite>(k, "get_overrideSprite", spriteType, {});
    AddInstanceMethodTyped<&Image::SetOverrideSprite>(k, "set_overrideSprite", voidType, {spriteType});
    AddInstanceMethodTyped<&Image::GetDrawMode>(k, "get_drawMode", intType, {});
    AddInstanceMethodTyped<&Image::SetDrawMode>(k, "set_drawMode", voidType, {intType});
    AddInstanceMethodTyped<&Image::GetKeepAspect>(k, "get_keepAspect", boolType, {});
    AddInstanceMethodTyped<&Image::SetKeepAspect>(k, "set_keepAspect", voidType, {boolType});
    AddInstanceMethodTyped<&Image::GetDrawCenter>(k, "get_drawCenter", boolType, {});
    AddInstanceMethodTyped<&Image::SetDrawCenter>(k, "set_drawCenter", voidType, {boolType});
    AddInstanceMethodTyped<&Image::GetFillMode>(k, "get_fillMode", intType, {});
    AddInstanceMethodTyped<&Image::SetFillMode>(k, "set_fillMode", voidType, {intType});
    AddInstanceMethodTyped<&Image::GetFillFraction>(k, "get_fillFraction", floatType, {});
    AddInstanceMethodTyped<&Image::SetFillFraction>(k, "set_fillFraction", voidType, {floatType});
    AddInstanceMethodTyped<&Image::GetClockwise>(k, "get_clockwise", boolType, {});
    AddInstanceMethodTyped<&Image::SetClockwise>(k, "set_clockwise", voidType, {boolType});
    AddInstanceMethodTyped<&Image::GetFillStart>(k, "get_fillStart", intType, {});
    AddInstanceMethodTyped<&Image::SetFillStart>(k, "set_fillStart", voidType, {intType});
    AddInstanceMethodTyped<&Image::GetAlphaHitTestMinimumThreshold>(k, "get_alphaHitTestMinimumThreshold", floatType,
                                                                    {});
    AddInstanceMethodTyped<&Image::SetAlphaHitTestMinimumThreshold>(k, "set_alphaHitTestMinimumThreshold", voidType,
                                                                    {floatType});
    // These two functions are local to this translation unit, so managed callers reach them only
    // through the names given here.
    AddInstanceMethodTyped<&GetEventAlphaThreshold>(k, "get_eventAlphaThreshold", floatType, {});
    AddInstanceMethodTyped<&SetEventAlphaThreshold>(k, "set_eventAlphaThreshold", voidType, {floatType});
    AddInstanceMethodTyped<&Image::HasSpriteBorder>(k, "get_hasSpriteBorder", boolType, {});
    AddInstanceMethodTyped<&Image::GetPixelsPerUnit>(k, "get_pixelsPerUnit", floatType, {});
    AddStaticMethodTyped<&Image::GetDefaultAlphaSplitMaterial>(k, "get_defaultAlphaSplitMaterial", materialType, {});

    // Registered as virtual under the base's names, so a lookup such as s_Base.currentMaterial on
    // an Image ends in Image::GetCurrentMaterial unless a subclass replaces it. Note that
    // PopulateMesh goes by the name OnPopulateMesh.
    AddInstanceMethodTyped<&Image::GetMainTexture>(k, "get_MainTexture", TypeOf(Texture::s_Class), {}, kVirtual);
    AddInstanceMethodTyped<&Image::GetCurrentMaterial>(k, "get_CurrentMaterial", materialType, {}, kVirtual);
    AddInstanceMethodTyped<&Image::MatchNativeSize>(k, "MatchNativeSize", voidType, {}, kVirtual);
    AddInstanceMethodTyped<&Image::ApplyMaterial>(k, "ApplyMaterial", voidType, {}, kVirtual);
    AddInstanceMethodTyped<&Image::PopulateMesh>(k, "OnPopulateMesh", voidType, {TypeOf(VertexHelper::s_Class)},
                                                 kVirtual);

    // The layout hints are the same for both axes except for the preferred size, so width and
    // height share the constant functions.
    AddInterface(k, LayoutSource::s_Interface);
    AddInstanceMethodTyped<&NoInputs>(k, "ComputeHorizontalInputs", voidType, {}, kVirtual);
    AddInstanceMethodTyped<&NoInputs>(k, "ComputeVerticalInputs", voidType, {}, kVirtual);
    AddInstanceMethodTyped<&Zero>(k, "get_MinWidth", floatType, {}, kVirtual);
    AddInstanceMethodTyped<&Image::GetPreferredWidth>(k, "get_PreferredWidth", floatType, {}, kVirtual);
    AddInstanceMethodTyped<&NoFlexibleSize>(k, "get_FlexibleWidth", floatType, {}, kVirtual);
    AddInstanceMethodTyped<&Zero>(k, "get_MinHeight", floatType, {}, kVirtual);
    AddInstanceMethodTyped<&Image::GetPreferredHeight>(k, "get_PreferredHeight", floatType, {}, kVirtual);
    AddInstanceMethodTyped<&NoFlexibleSize>(k, "get_FlexibleHeight", floatType, {}, kVirtual);
    AddInstanceMethodTyped<&NoPriority>(k, "get_LayoutPriority", intType, {}, kVirtual);

    // Lets loading call OnAfterDeserialize, without which out-of-range fill values from stored
    // data would reach the mesh builders.
    managed::AddSerializationReceiver(k);
    AddInstanceMethodTyped<&Image::OnAfterDeserialize>(k, "OnAfterDeserialize", voidType, {}, kVirtual);

    // The filter interface is optional, unlike the layout one: if it is not declared, the class is
    // still completed and IsValid remains an ordinary virtual method.
    if (VirelEngine::RaycastLocationFilter::s_Interface != nullptr)
        AddInterface(k, VirelEngine::RaycastLocationFilter::s_Interface);
    AddInstanceMethodTyped<&Image::IsValid>(k, "IsValid", boolType,
                                            {TypeOf(Vector2::s_Class), TypeOf(VirelEngine::Camera::s_Class)}, kVirtual);
}
} // namespace VirelEngineUI
