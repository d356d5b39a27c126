/*
 * Draws a string as textured quads and reports its preferred size to layout. Setters store a value
 * and mark the graphic dirty; the later mesh pass runs PopulateMesh, which has a generator lay out
 * the string and copies its quads into the helper, while layout reads the preferred sizes through
 * a second generator. Both paths take their input from BuildGenerationSettings and divide by
 * GetPixelsPerUnit, so results come out in the rect's own units. While enabled, the text is
 * tracked by FontRebuildWatcher. DeclareText has to succeed first, because it fills the method
 * table that the dirty marking calls through.
 */
#include "Managed/VirelEngine.UI/ImagesAndText/Text.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasRebuildQueue.h"
#include "Managed/VirelEngine.UI/CoreGraphics/FontRebuildWatcher.h"
#include "Managed/VirelEngine.UI/CoreGraphics/TextStyleData.h"
#include "Managed/VirelEngine.UI/CoreGraphics/VertexHelper.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/Layout/LayoutQuery.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/GenericAccess.h"
#include "Managed/VirelEngine/ManagedFieldOffset.h"
#include "Managed/VirelEngine/RectTransform.h"
#include "Managed/VirelEngine/Resources.h"
#include "Managed/VirelEngine/SpritesAndTextures.h"
#include "Managed/VirelEngine/UIModule.h"

#include <cstring>
#include <initializer_list>

namespace VirelEngineUI
{
namespace
{
using VirelEngine::Font;
using VirelEngine::Object;
using VirelEngine::TextGenerationSettings;
using VirelEngine::TextGenerator;
using VirelEngine::UIVertex;
using VirelEngine::Vector2;

// The graphic base's overridable operations, called through the receiver's class.
struct Virtuals
{
    OzmirtMethod* tintColor;
    OzmirtMethod* markAllDirty;
    OzmirtMethod* markLayoutDirty;
    OzmirtMethod* markGeometryDirty;
    OzmirtMethod* applyGeometry;
};
// Null until DeclareText fills it. The entries are CanvasVisual's methods, but a call goes through
// the receiver's class, so an override further down, such as this class's ApplyGeometry, is the
// one that runs.
Virtuals s_Virtuals{};

// Used both as the size of one scratch quad and as the count of trailing vertices that
// PopulateMesh leaves out.
constexpr int32_t kQuadCorners = 4;

void MarkGeometry(Text* self)
{
    managed::CallVoid(s_Virtuals.markGeometryDirty, self);
}
void MarkLayout(Text* self)
{
    managed::CallVoid(s_Virtuals.markLayoutDirty, self);
}
void MarkAll(Text* self)
{
    managed::CallVoid(s_Virtuals.markAllDirty, self);
}

// The getter's result arrives as a boxed object that has to be unboxed; when the call yields none,
// the m_Color field stands in.
VirelEngine::Color TintOf(Text* self)
{
    OzmirtObject* boxed = managed::CallReference(s_Virtuals.tintColor, self);
    return boxed != nullptr ? *static_cast<const VirelEngine::Color*>(ozmirt_object_unbox(boxed)) : self->m_Color;
}

bool IsEmpty(OzmirtString* text)
{
    return text == nullptr || ozmirt_string_length(text) == 0;
}

// Compares contents code unit by code unit, without culture rules. Lengths are compared first, so
// memcmp cannot read past the shorter string; a null equals only another null, not an empty
// string.
bool SameString(OzmirtString* a, OzmirtString* b)
{
    if (a == b)
        return true;
    if (a == nullptr || b == nullptr)
        return false;
    const int32_t length = ozmirt_string_length(a);
    return length == ozmirt_string_length(b) &&
           std::memcmp(ozmirt_string_chars(a), ozmirt_string_chars(b), size_t(length) * sizeof(uint16_t)) == 0;
}

// Callers test the result for null, since a self that Require turns down gives null here instead
// of a style. A missing m_FontData raises the managed exception.
TextStyleData* StyleOf(Text* self)
{
    if (!managed::Require(self))
        return nullptr;
    if (self->m_FontData == nullptr)
        managed::RaiseSystem("NullReferenceException", "Object reference not set to an instance of an object.");
    return self->m_FontData;
}

// Unlike StyleOf, a missing style raises nothing and simply means no font. A reference that is not
// null is not enough either: it must also pass Object::IsTrue.
Font* LiveFont(Text* self)
{
    Font* font = self->m_FontData != nullptr ? self->m_FontData->m_Font : nullptr;
    return Object::IsTrue(font) ? font : nullptr;
}

// One body serves all the style getters; the member pointer picks the field. Without a style the
// answer is the type's zero value: 0, 0.0 or false.
template <typename V, V TextStyleData::*Member> V GetStyle(Text* self)
{
    TextStyleData* style = StyleOf(self);
    return style != nullptr ? style->*Member : V{};
}

// Stores a changed value, then marks the geometry and, unless the value leaves the size alone,
// the layout dirty.
template <typename V, V TextStyleData::*Member, bool kChangesLayout = true> void SetStyle(Text* self, V value)
{
    TextStyleData* style = StyleOf(self);
    // Writing the value already held stops here, so setting a property to the same value over and
    // over causes no rebuild.
    if (style == nullptr || style->*Member == value)
        return;
    style->*Member = value;
    MarkGeometry(self);
    if (kChangesLayout)
        MarkLayout(self);
}

TextGenerator* NewGenerator(int32_t capacity)
{
    auto* generator = reinterpret_cast<TextGenerator*>(ozmirt_object_new(TextGenerator::s_Class));
    if (generator == nullptr)
        return nullptr;
    // A capacity of zero selects the plain constructor, which is how the layout generator and the
    // generator of an empty text are made.
    if (capacity > 0)
        TextGenerator::ConstructWithCapacity(generator, capacity);
    else
        TextGenerator::Construct(generator);
    return generator;
}

VirelEngine::RectTransform* RectOf(Text* self)
{
    return CanvasVisual::GetCachedRectTransform(self);
}
} // namespace

void Text::Construct(Text* self)
{
    // The style, the text and the scratch array are in place before the base constructor runs, so
    // nothing it calls finds them null. m_UseLegacyMeshPath is set after it, so false holds
    // whatever the base wrote there.
    self->m_FontData = TextStyleData::StandardStyle();
    self->m_Text = ozmirt_string_new("");
    // Room for exactly one quad. PopulateMesh reuses this array for each quad rather than
    // allocating a new one.
    self->m_TempVerts = ozmirt_array_new(UIVertex::s_Class, kQuadCorners);
    MaskAwareGraphic::Construct(self);
    self->m_UseLegacyMeshPath = false;
}

OzmirtString* Text::GetText(Text* self)
{
    return managed::Require(self) ? self->m_Text : nullptr;
}

// Null and "" are treated alike, and clearing a text stores "", so a null never reaches m_Text
// from here.
void Text::SetText(Text* self, OzmirtString* text)
{
    if (!managed::Require(self))
        return;
    if (IsEmpty(text))
    {
        if (IsEmpty(self->m_Text))
            return;
        // Emptied text changes no size a layout would read again: only the mesh.
        self->m_Text = ozmirt_string_new("");
        MarkGeometry(self);
        return;
    }
    // Compared by content: a new string object with the same characters, as a text refreshed each
    // frame often gives, dirties nothing.
    if (SameString(self->m_Text, text))
        return;
    self->m_Text = text;
    MarkGeometry(self);
    MarkLayout(self);
}

Font* Text::GetFont(Text* self)
{
    TextStyleData* style = StyleOf(self);
    return style != nullptr ? style->m_Font : nullptr;
}

void Text::SetFont(Text* self, Font* font)
{
    TextStyleData* style = StyleOf(self);
    if (style == nullptr || Object::Equal(style->m_Font, font))
        return;
    // Untrack is handed only the text, so it runs while the style still holds the old font, and
    // Track runs once the new one is in. Swapping these steps would leave the watcher working from
    // the wrong font.
    FontRebuildWatcher::Untrack(self);
    style->m_Font = font;
    FontRebuildWatcher::Track(self);
    // Everything is marked, not just geometry and layout, because GetMainTexture takes its texture
    // from the font.
    MarkAll(self);
}

// Gives the number of generator units in one unit of the rect. A dynamic font, or none, uses the
// canvas scale. A fixed-size font uses its own size over the wanted size: a font of size 16 shown
// at 32 gives 0.5, and PopulateMesh then multiplies positions by 1 / 0.5 = 2. Without a canvas the
// answer is 1.
float Text::GetPixelsPerUnit(Text* self)
{
    VirelEngine::Canvas* canvas = GetCachedCanvas(self);
    if (!Object::IsTrue(canvas))
        return 1.0f;
    Font* font = LiveFont(self);
    if (font == nullptr || Font::GetDynamic(font))
        return VirelEngine::Canvas::GetScaleFactor(canvas);
    const int32_t styleSize = self->m_FontData->m_FontSize;
    const int32_t ownSize = Font::GetFontSize(font);
    // Sizes below 1 would give a zero or negative ratio or a division by zero, and callers divide
    // by the result.
    if (styleSize < 1 || ownSize < 1)
        return 1.0f;
    return float(ownSize) / float(styleSize);
}

TextGenerator* Text::RenderGenerator(Text* self)
{
    // Made on first use, with the length of the text at that moment as its capacity; later changes
    // of text keep the same generator.
    if (self->m_TextCache == nullptr)
        self->m_TextCache = NewGenerator(IsEmpty(self->m_Text) ? 0 : ozmirt_string_length(self->m_Text));
    return self->m_TextCache;
}

// Kept apart from the render generator so that measuring, which uses other extents, does not
// disturb the result the mesh is read from.
TextGenerator* Text::LayoutGenerator(Text* self)
{
    if (self->m_TextCacheForLayout == nullptr)
        self->m_TextCacheForLayout = NewGenerator(0);
    return self->m_TextCacheForLayout;
}

// Shared by drawing and measuring, which differ only in the extents they pass: the full rect for
// the mesh, (0, 0) for the width and (width, 0) for the height. Without a style the settings come
// back zeroed.
TextGenerationSettings Text::BuildGenerationSettings(Text* self, Vector2 extents)
{
    TextGenerationSettings settings{};
    TextStyleData* style = StyleOf(self);
    if (style == nullptr)
        return settings;
    Font* font = LiveFont(self);
    // A font that is not dynamic has one size; the generator uses it when asked for none.
    if (font != nullptr && Font::GetDynamic(font))
    {
        settings.fontSize = style->m_FontSize;
        settings.bestFitMinSize = style->m_MinSize;
        settings.bestFitMaxSize = style->m_MaxSize;
    }
    settings.anchor = style->m_Alignment;
    settings.geometryAlignment = style->m_AlignByGeometry;
    // The same factor that callers later divide the generator's output by; the two must stay in
    // step or text is drawn and measured at the wrong size.
    settings.scaleFactor = GetPixelsPerUnit(self);
    settings.color = TintOf(self);
    settings.font = style->m_Font;
    settings.pivot = VirelEngine::RectTransformMembers::GetPivot(RectOf(self));
    settings.richText = style->m_RichText;
    settings.lineSpacing = style->m_LineSpacing;
    settings.fontStyle = style->m_FontStyle;
    settings.bestFit = style->m_BestFit;
    settings.updateExtents = false;
    settings.horizontalOverflow = style->m_HorizontalOverflow;
    settings.verticalOverflow = style->m_VerticalOverflow;
    settings.extents = extents;
    settings.generateOutsideExtents = false;
    return settings;
}

// Anchors run row by row from the top, three to a row: column = anchor % 3 and row = anchor / 3.
// Anchor 5 is column 2 of row 1 and gives (1.0, 0.5), the middle of the right edge. A value
// outside 0 to 8 gives (0, 0), the same as anchor 6.
Vector2 Text::AnchorPivot(int32_t anchor)
{
    static const Vector2 kPivots[9] = {Vector2(0.0f, 1.0f), Vector2(0.5f, 1.0f), Vector2(1.0f, 1.0f),
                                       Vector2(0.0f, 0.5f), Vector2(0.5f, 0.5f), Vector2(1.0f, 0.5f),
                                       Vector2(0.0f, 0.0f), Vector2(0.5f, 0.0f), Vector2(1.0f, 0.0f)};
    return anchor >= 0 && anchor < 9 ? kPivots[anchor] : Vector2(0.0f, 0.0f);
}

// Goes through SetFont, so font tracking and dirty marking are kept up, and nothing happens if
// this font is already set.
void Text::UseBuiltinFont(Text* self)
{
    auto* type = reinterpret_cast<VirelEngine::SystemType*>(ozmirt_class_get_type_object(Font::s_Class));
    Object* builtin = VirelEngine::Resources::GetBuiltinResource(type, ozmirt_string_new(kBuiltinFontName));
    SetFont(self, reinterpret_cast<Font*>(builtin));
}

void Text::OnFontAtlasRebuilt(Text* self)
{
    // The flag is up while PopulateMesh is generating. A rebuild reported in that span is ignored,
    // since reacting to it could start a new mesh in the middle of the one being built.
    if (!Object::IsTrue(self) || self->m_DisableFontTextureRebuiltCallback)
        return;
    // Done before the active test, so an inactive text does not keep a layout made for the old
    // atlas.
    if (TextGenerator* generator = RenderGenerator(self))
        TextGenerator::MarkStale(generator);
    if (!UIComponentBase::CallIsActive(self))
        return;
    // In the middle of the canvas's rebuild the mesh already handed over is stale now; outside
    // it the next rebuild is soon enough.
    if (CanvasRebuildQueue::IsRebuildingGraphics() || CanvasRebuildQueue::IsRebuildingLayout())
        managed::CallVoid(s_Virtuals.applyGeometry, self);
    else
        MarkAll(self);
}

// Tries the texture of the font's material first, as the glyphs are drawn from it, then the text's
// own material, then the base class's choice. A font material without a live texture falls through
// to the next step, but the text's own material is final: its texture is returned even if null.
VirelEngine::Texture* Text::GetMainTexture(Text* self)
{
    if (Font* font = LiveFont(self))
    {
        auto* material = reinterpret_cast<VirelEngine::Material*>(Font::GetMaterial(font));
        if (Object::IsTrue(material))
            if (VirelEngine::Texture* texture = VirelEngine::Material::GetMainTexture(material);
                Object::IsTrue(texture))
                return texture;
    }
    if (Object::IsTrue(self->m_Material))
        return VirelEngine::Material::GetMainTexture(self->m_Material);
    return CanvasVisual::GetMainTexture(self);
}

void Text::OnEnable(Text* self)
{
    MaskAwareGraphic::OnEnable(self);
    // The text was untracked while disabled, so it may have missed atlas rebuilds; what the
    // generator holds cannot be relied on.
    if (TextGenerator* generator = RenderGenerator(self))
        TextGenerator::MarkStale(generator);
    FontRebuildWatcher::Track(self);
}

void Text::OnDisable(Text* self)
{
    // Undoes OnEnable in reverse order, so the text is no longer tracked by the time the base
    // class shuts down.
    FontRebuildWatcher::Untrack(self);
    MaskAwareGraphic::OnDisable(self);
}

void Text::OnDestroy(Text* self)
{
    // The generators' native records go now rather than whenever the collector finalizes them.
    for (TextGenerator** generator : {&self->m_TextCache, &self->m_TextCacheForLayout})
        if (*generator != nullptr)
        {
            // The field is cleared along with the disposal, so a later call to RenderGenerator or
            // LayoutGenerator makes a new generator instead of using a disposed one.
            TextGenerator::Dispose(*generator);
            *generator = nullptr;
        }
}

// Without a live font PopulateMesh would add nothing, so the base step is skipped altogether.
void Text::ApplyGeometry(Text* self)
{
    if (LiveFont(self) != nullptr)
        CanvasVisual::ApplyGeometry(self);
}

// Lays out the string for the current rect, then copies each drawn quad into the helper, scaled to
// rect units and shifted onto the pixel grid. With no live font or no generator it returns before
// Clear, leaving the helper's contents as they were.
void Text::PopulateMesh(Text* self, VertexHelper* helper)
{
    if (!managed::Require(helper) || LiveFont(self) == nullptr)
        return;
    TextGenerator* generator = RenderGenerator(self);
    if (generator == nullptr)
        return;
    // Generating can itself make the font rebuild its atlas and call OnFontAtlasRebuilt on this
    // text. Each exit below has to lower the flag again, or later rebuilds would be ignored for
    // good.
    self->m_DisableFontTextureRebuiltCallback = true;
    const VirelEngine::Rect rect = VirelEngine::RectTransformMembers::GetRect(RectOf(self));
    const TextGenerationSettings settings = BuildGenerationSettings(self, Vector2(rect.m_Width, rect.m_Height));
    TextGenerator::PopulateOrLog(generator, self->m_Text, settings,
                                 reinterpret_cast<Object*>(VirelEngine::Component::GetGameObject(self)));
    auto* vertices = reinterpret_cast<VirelEngine::Events::ManagedList*>(TextGenerator::GetVertexList(generator));
    VertexHelper::Clear(helper);
    // The generator always ends with one quad that is not drawn; a list without it has nothing
    // to read the snapping offset from.
    if (vertices == nullptr || vertices->size < kQuadCorners)
    {
        self->m_DisableFontTextureRebuiltCallback = false;
        return;
    }
    const float unit = 1.0f / GetPixelsPerUnit(self);
    // With 12 vertices, 8 are drawn, making two quads. With exactly 4, none are drawn, though
    // vertex 0 can still be read below.
    const int32_t drawn = vertices->size - kQuadCorners;
    auto vertexAt = [&](int32_t i) -> const UIVertex& {
        return *static_cast<const UIVertex*>(
            ozmirt_array_addr(vertices->items, int32_t(sizeof(UIVertex)), uint32_t(i)));
    };
    // One offset is worked out from the first vertex and applied to all of them, so glyphs keep
    // their spacing. If (10.3, 5) snaps to (10, 5), each vertex moves by (-0.3, 0). Snapping each
    // vertex on its own would distort the glyphs.
    const Vector2 first(vertexAt(0).position.x * unit, vertexAt(0).position.y * unit);
    const Vector2 snapped = SnapPointToPixels(self, first);
    const Vector2 offset(snapped.x - first.x, snapped.y - first.y);
    const bool moved = offset.x != 0.0f || offset.y != 0.0f;
    for (int32_t i = 0; i < drawn; ++i)
    {
        const int32_t corner = i % kQuadCorners;
        UIVertex& scratch =
            *static_cast<UIVertex*>(ozmirt_array_addr(self->m_TempVerts, int32_t(sizeof(UIVertex)), uint32_t(corner)));
        // Works on a copy, so the generator's own list keeps its unscaled positions and can be
        // read again in a later pass without being scaled twice.
        scratch = vertexAt(i);
        scratch.position.x *= unit;
        scratch.position.y *= unit;
        scratch.position.z *= unit;
        if (moved)
        {
            scratch.position.x += offset.x;
            scratch.position.y += offset.y;
        }
        // Reached at i = 3, 7, 11 and so on, once the scratch array holds a whole quad. The next
        // quad overwrites the same array, so the helper must be given each one before the loop
        // goes on.
        if (corner == kQuadCorners - 1)
            VertexHelper::AddQuadVertices(helper, self->m_TempVerts);
    }
    self->m_DisableFontTextureRebuiltCallback = false;
}

// Measures with extents of (0, 0), so the current width of the rect does not feed back into the
// width asked for. A measure of 300 at 2 pixels per unit is reported as 150.
float Text::GetPreferredWidth(Text* self)
{
    TextGenerator* generator = LayoutGenerator(self);
    if (generator == nullptr)
        return 0.0f;
    const TextGenerationSettings settings = BuildGenerationSettings(self, Vector2(0.0f, 0.0f));
    return TextGenerator::MeasureWidth(generator, self->m_Text, settings) / GetPixelsPerUnit(self);
}

float Text::GetPreferredHeight(Text* self)
{
    TextGenerator* generator = LayoutGenerator(self);
    if (generator == nullptr)
        return 0.0f;
    // The height depends on where lines wrap, so it is measured at the rect's present width. It is
    // right only for that width: when the width changes, the height has to be asked for again.
    const float width = GetPixelSnappedRect(self).m_Width;
    const TextGenerationSettings settings = BuildGenerationSettings(self, Vector2(width, 0.0f));
    return TextGenerator::MeasureHeight(generator, self->m_Text, settings) / GetPixelsPerUnit(self);
}

namespace
{
// Stands in for both layout input steps. Nothing is gathered ahead of time, because the preferred
// sizes are measured when their getters are called.
void Nothing(Text*) {}
float Zero(Text*)
{
    return 0.0f;
}
// Negative, so it cannot be mistaken for a real flexible size, not even one of zero.
float NoHint(Text*)
{
    return -1.0f;
}
int32_t NoPriority(Text*)
{
    return 0;
}
} // namespace

void DeclareText(OzmirtImage* image)
{
    using namespace ozmirt;
    using managed::kVirtual;
    using S = TextStyleData;
    // The base class, style, generator and layout interface must be declared before this runs. If
    // one is absent nothing is registered and s_Virtuals stays empty.
    if (MaskAwareGraphic::s_Class == nullptr || TextStyleData::s_Class == nullptr ||
        TextGenerator::s_Class == nullptr || LayoutSource::s_Interface == nullptr)
        return;
    OzmirtClass* k = Text::s_Class = DeclareClass(image, kNamespace, "Text", MaskAwareGraphic::s_Class, sizeof(Text));
    if (k == nullptr)
        return;
    managed::SetMenuPath(k, "UI/Text", 10);
    AddInterface(k, LayoutSource::s_Interface);
    // The methods are looked up on CanvasVisual, where the operations are introduced, not on the
    // new class, whose own members are added only further down.
    OzmirtClass* base = CanvasVisual::s_Class;
    Virtuals& v = s_Virtuals;
    v.tintColor = managed::OwnMethod(base, "get_TintColor", 0);
    v.markAllDirty = managed::OwnMethod(base, "MarkAllDirty", 0);
    v.markLayoutDirty = managed::OwnMethod(base, "MarkLayoutDirty", 0);
    v.markGeometryDirty = managed::OwnMethod(base, "MarkGeometryDirty", 0);
    v.applyGeometry = managed::OwnMethod(base, "ApplyGeometry", 0);

    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* boolType = TypeOf(CorlibClass("System", "Boolean"));
    OzmirtType* intType = TypeOf(CorlibClass("System", "Int32"));
    OzmirtType* floatType = TypeOf(CorlibClass("System", "Single"));
    OzmirtType* stringType = TypeOf(CorlibClass("System", "String"));
    OzmirtType* fontType = TypeOf(Font::s_Class);
    OzmirtType* generatorType = TypeOf(TextGenerator::s_Class);
    OzmirtType* vector2Type = TypeOf(Vector2::s_Class);

    // Offsets are taken from the C++ struct, so managed code and the native functions here read
    // and write the same memory. A field added to or moved in the struct needs no number changed
    // here.
    managed::AddStoredField(k, "m_FontData", TypeOf(TextStyleData::s_Class),
                            VirelEngine::FieldOffset(&Text::m_FontData));
    managed::AddStoredField(k, "m_Text", stringType, VirelEngine::FieldOffset(&Text::m_Text));
    managed::AddStateField(k, "m_TextCache", generatorType, VirelEngine::FieldOffset(&Text::m_TextCache));
    managed::AddStateField(k, "m_TextCacheForLayout", generatorType,
                           VirelEngine::FieldOffset(&Text::m_TextCacheForLayout));
    managed::AddStateField(k, "m_DisableFontTextureRebuiltCallback", boolType,
                           VirelEngine::FieldOffset(&Text::m_DisableFontTextureRebuiltCallback));
    // Declared as a plain Object, though Construct stores an array of vertices in it; native code
    // here addresses its elements directly.
    managed::AddStateField(k, "m_TempVerts", TypeOf(CorlibClass("System", "Object")),
                           VirelEngine::FieldOffset(&Text::m_TempVerts));

    AddInstanceMethod<&Text::Construct>(k, ".ctor");
    AddInstanceMethodTyped<&Text::GetText>(k, "get_text", stringType, {}, kVirtual);
    AddInstanceMethodTyped<&Text::SetText>(k, "set_text", voidType, {stringType}, kVirtual);
    AddInstanceMethodTyped<&Text::GetFont>(k, "get_font", fontType, {});
    AddInstanceMethodTyped<&Text::SetFont>(k, "set_font", voidType, {fontType});
    // Each property below is a pair of template instances, and the member pointer ties it to its
    // field. The getter and setter of a pair must name the same member, which the compiler does
    // not check.
    AddInstanceMethodTyped<&GetStyle<bool, &S::m_RichText>>(k, "get_richText", boolType, {});
    AddInstanceMethodTyped<&SetStyle<bool, &S::m_RichText>>(k, "set_richText", voidType, {boolType});
    AddInstanceMethodTyped<&GetStyle<bool, &S::m_BestFit>>(k, "get_bestFit", boolType, {});
    AddInstanceMethodTyped<&SetStyle<bool, &S::m_BestFit>>(k, "set_bestFit", voidType, {boolType});
    AddInstanceMethodTyped<&GetStyle<int32_t, &S::m_MinSize>>(k, "get_bestFitMinSize", intType, {});
    AddInstanceMethodTyped<&SetStyle<int32_t, &S::m_MinSize>>(k, "set_bestFitMinSize", voidType, {intType});
    AddInstanceMethodTyped<&GetStyle<int32_t, &S::m_MaxSize>>(k, "get_bestFitMaxSize", intType, {});
    AddInstanceMethodTyped<&SetStyle<int32_t, &S::m_MaxSize>>(k, "set_bestFitMaxSize", voidType, {intType});
    AddInstanceMethodTyped<&GetStyle<int32_t, &S::m_Alignment>>(k, "get_alignment", intType, {});
    AddInstanceMethodTyped<&SetStyle<int32_t, &S::m_Alignment>>(k, "set_alignment", voidType, {intType});
    AddInstanceMethodTyped<&GetStyle<bool, &S::m_AlignByGeometry>>(k, "get_alignToGeometry", boolType, {});
    // The only setter that passes false: this option shifts the glyphs without changing the
    // measured size, so the mesh is rebuilt but layout is left alone.
    AddInstanceMethodTyped<&SetStyle<bool, &S::m_AlignByGeometry, false>>(k, "set_alignToGeometry", voidType,
                                                                          {boolType});
    AddInstanceMethodTyped<&GetStyle<int32_t, &S::m_FontSize>>(k, "get_fontSize", intType, {});
    AddInstanceMethodTyped<&SetStyle<int32_t, &S::m_FontSize>>(k, "set_fontSize", voidType, {intType});
    AddInstanceMethodTyped<&GetStyle<int32_t, &S::m_HorizontalOverflow>>(k, "get_horizontalMode", intType, {});
    AddInstanceMethodTyped<&SetStyle<int32_t, &S::m_HorizontalOverflow>>(k, "set_horizontalMode", voidType, {intType});
    AddInstanceMethodTyped<&GetStyle<int32_t, &S::m_VerticalOverflow>>(k, "get_verticalMode", intType, {});
    AddInstanceMethodTyped<&SetStyle<int32_t, &S::m_VerticalOverflow>>(k, "set_verticalMode", voidType, {intType});
    AddInstanceMethodTyped<&GetStyle<float, &S::m_LineSpacing>>(k, "get_lineSpacingFactor", floatType, {});
    AddInstanceMethodTyped<&SetStyle<float, &S::m_LineSpacing>>(k, "set_lineSpacingFactor", voidType, {floatType});
    AddInstanceMethodTyped<&GetStyle<int32_t, &S::m_FontStyle>>(k, "get_fontStyle", intType, {});
    AddInstanceMethodTyped<&SetStyle<int32_t, &S::m_FontStyle>>(k, "set_fontStyle", voidType, {intType});
    AddInstanceMethodTyped<&Text::GetPixelsPerUnit>(k, "get_pixelsPerUnit", floatType, {});
    AddInstanceMethodTyped<&Text::BuildGenerationSettings>(k, "BuildGenerationSettings",
                                                           TypeOf(TextGenerationSettings::s_Class), {vector2Type});
    AddStaticMethodTyped<&Text::AnchorPivot>(k, "AnchorPivot", vector2Type, {intType});
    AddInstanceMethodTyped<&Text::UseBuiltinFont>(k, "UseBuiltinFont", voidType, {});
    AddInstanceMethodTyped<&Text::OnFontAtlasRebuilt>(k, "OnFontAtlasRebuilt", voidType, {});

    AddInstanceMethodTyped<&Text::GetMainTexture>(k, "get_MainTexture", TypeOf(VirelEngine::Texture::s_Class), {},
                                                  kVirtual);
    AddInstanceMethodTyped<&Text::ApplyGeometry>(k, "ApplyGeometry", voidType, {}, kVirtual);
    // Registered as OnPopulateMesh, not under its C++ name. An override is matched by the managed
    // name, so these strings have to agree with those of the base class.
    AddInstanceMethodTyped<&Text::PopulateMesh>(k, "OnPopulateMesh", voidType, {TypeOf(VertexHelper::s_Class)},
                                                kVirtual);
    // Protected and virtual: derived classes can override these three, but outside code cannot
    // call them.
    const uint32_t hook = kOzmirtMethodAttrFamily | kOzmirtMethodAttrVirtual;
    AddInstanceMethodTyped<&Text::OnEnable>(k, "OnEnable", voidType, {}, hook);
    AddInstanceMethodTyped<&Text::OnDisable>(k, "OnDisable", voidType, {}, hook);
    AddInstanceMethodTyped<&Text::OnDestroy>(k, "OnDestroy", voidType, {}, hook);

    AddInstanceMethodTyped<&Nothing>(k, "ComputeHorizontalInputs", voidType, {}, kVirtual);
    AddInstanceMethodTyped<&Nothing>(k, "ComputeVerticalInputs", voidType, {}, kVirtual);
    AddInstanceMethodTyped<&Zero>(k, "get_MinWidth", floatType, {}, kVirtual);
    AddInstanceMethodTyped<&Text::GetPreferredWidth>(k, "get_PreferredWidth", floatType, {}, kVirtual);
    AddInstanceMethodTyped<&NoHint>(k, "get_FlexibleWidth", floatType, {}, kVirtual);
    AddInstanceMethodTyped<&Zero>(k, "get_MinHeight", floatType, {}, kVirtual);
    AddInstanceMethodTyped<&Text::GetPreferredHeight>(k, "get_PreferredHeight", floatType, {}, kVirtual);
    AddInstanceMethodTyped<&NoHint>(k, "get_FlexibleHeight", floatType, {}, kVirtual);
    AddInstanceMethodTyped<&NoPriority>(k, "get_LayoutPriority", intType, {}, kVirtual);
}
} // namespace VirelEngineUI
