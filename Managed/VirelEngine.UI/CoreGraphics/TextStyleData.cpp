/*
 * Holds the settings of a text as a managed object and registers its class with the runtime.
 * Property calls go to the Get and Set templates, which touch one field and check nothing; the
 * three sizes are brought into range only by OnAfterDeserialize, the callback for freshly loaded
 * data. DeclareTextStyleData creates the class, lists its stored fields and binds the methods, and
 * needs the Font class and the event base class to exist first. StandardStyle returns null until
 * that declaration has set s_Class.
 */
#include "Managed/VirelEngine.UI/CoreGraphics/TextStyleData.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/TextRenderingModule.h"

#include <cstddef>

namespace VirelEngineUI
{
namespace
{
// Stored inline in its owner with the scene.
constexpr uint32_t kSerializable = 0x2000;

// Expects low <= high. The three calls below keep to this, because the font size is already within
// 0..300 when it serves as a bound.
int32_t Clamp(int32_t value, int32_t low, int32_t high)
{
    return value < low ? low : (value > high ? high : value);
}

// Leaves every field at the zero it was allocated with; the starting values of a new text come
// from StandardStyle instead.
void Construct(TextStyleData*) {}
// The fields are stored as they stand, so there is nothing to prepare; the body exists so that
// both serialization callbacks can be bound.
void OnBeforeSerialize(TextStyleData*) {}

// V has to match the declared type of the field exactly, or the member pointer does not fit the
// template.
template <typename V, V TextStyleData::*Member> V Get(TextStyleData* self)
{
    return self->*Member;
}
// No clamping takes place here: a font size set to 500 stays 500 until OnAfterDeserialize runs on
// the record and cuts it to 300.
template <typename V, V TextStyleData::*Member> void Set(TextStyleData* self, V value)
{
    self->*Member = value;
}
} // namespace

TextStyleData* TextStyleData::StandardStyle()
{
    if (s_Class == nullptr)
        return nullptr;
    // The record is allocated directly and only the fields that differ from zero are set. The font
    // therefore stays null, and best fit stays off even though its two sizes are filled in.
    auto* style = reinterpret_cast<TextStyleData*>(ozmirt_object_new(s_Class));
    if (style == nullptr)
        return nullptr;
    // The three sizes already satisfy 0 <= 10 <= 14 <= 40 <= 300, so OnAfterDeserialize leaves
    // them unchanged.
    style->m_FontSize = 14;
    style->m_MinSize = 10;
    style->m_MaxSize = 40;
    style->m_RichText = true;
    style->m_LineSpacing = 1.0f;
    return style;
}

void TextStyleData::OnAfterDeserialize(TextStyleData* self)
{
    if (!VirelEngine::Events::RequireReceiver(self))
        return;
    // The font size goes first because the next two lines use it as a bound. Stored values of 400,
    // 350 and 20 for size, minimum and maximum become 300, 300 and 300; values of -5, 10 and 40
    // become 0, 0 and 40.
    self->m_FontSize = Clamp(self->m_FontSize, 0, kLargestFontSize);
    self->m_MinSize = Clamp(self->m_MinSize, 0, self->m_FontSize);
    self->m_MaxSize = Clamp(self->m_MaxSize, self->m_FontSize, kLargestFontSize);
}

void DeclareTextStyleData(OzmirtImage* image)
{
    using namespace ozmirt;
    using S = TextStyleData;
    using VirelEngine::Font;
    // Font supplies the type of m_Font, and the event base class leads to the image searched below
    // for the callback interface.
    if (Font::s_Class == nullptr || VirelEngine::Events::VirelEventBase::s_Class == nullptr)
        return;
    OzmirtClass* k = S::s_Class = DeclareClass(image, kNamespace, "TextStyleData", CorlibClass("System", "Object"),
                                               sizeof(S), kOzmirtTypeAttrPublic | kSerializable);
    if (k == nullptr)
        return;
    // The interface is looked up by name in the image of VirelEventBase. If it is not found the
    // class is still declared, only without the interface, and the two callbacks are bound as
    // ordinary virtual methods.
    if (OzmirtClass* receiver =
            ozmirt_class_from_name(ozmirt_class_get_image(VirelEngine::Events::VirelEventBase::s_Class), "VirelEngine",
                                   "ISerializationCallbackReceiver"))
        AddInterface(k, receiver);
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* boolType = TypeOf(CorlibClass("System", "Boolean"));
    // The font style, the alignment and both overflow modes are also exposed as plain Int32, in
    // the fields and in the properties.
    OzmirtType* intType = TypeOf(CorlibClass("System", "Int32"));
    OzmirtType* floatType = TypeOf(CorlibClass("System", "Single"));
    OzmirtType* fontType = TypeOf(Font::s_Class);

    // No header size is added to the offsets, because TextStyleData begins with its object header
    // and offsetof already counts it. A name in braces is a former name under which stored data
    // may hold the field.
    managed::AddStoredField(k, "m_Font", fontType, int32_t(offsetof(S, m_Font)), {"font"});
    managed::AddStoredField(k, "m_FontSize", intType, int32_t(offsetof(S, m_FontSize)), {"fontSize"});
    managed::AddStoredField(k, "m_FontStyle", intType, int32_t(offsetof(S, m_FontStyle)), {"fontStyle"});
    managed::AddStoredField(k, "m_BestFit", boolType, int32_t(offsetof(S, m_BestFit)));
    managed::AddStoredField(k, "m_MinSize", intType, int32_t(offsetof(S, m_MinSize)));
    managed::AddStoredField(k, "m_MaxSize", intType, int32_t(offsetof(S, m_MaxSize)));
    managed::AddStoredField(k, "m_Alignment", intType, int32_t(offsetof(S, m_Alignment)), {"alignment"});
    managed::AddStoredField(k, "m_AlignByGeometry", boolType, int32_t(offsetof(S, m_AlignByGeometry)));
    managed::AddStoredField(k, "m_RichText", boolType, int32_t(offsetof(S, m_RichText)), {"richText"});
    managed::AddStoredField(k, "m_HorizontalOverflow", intType, int32_t(offsetof(S, m_HorizontalOverflow)));
    managed::AddStoredField(k, "m_VerticalOverflow", intType, int32_t(offsetof(S, m_VerticalOverflow)));
    managed::AddStoredField(k, "m_LineSpacing", floatType, int32_t(offsetof(S, m_LineSpacing)));

    AddInstanceMethod<&Construct>(k, ".ctor");
    AddStaticMethodTyped<&S::StandardStyle>(k, "get_StandardStyle", TypeOf(k), {});
    AddInstanceMethodTyped<&OnBeforeSerialize>(k, "OnBeforeSerialize", voidType, {}, managed::kVirtual);
    AddInstanceMethodTyped<&S::OnAfterDeserialize>(k, "OnAfterDeserialize", voidType, {}, managed::kVirtual);

    AddInstanceMethodTyped<&Get<Font*, &S::m_Font>>(k, "get_font", fontType, {});
    AddInstanceMethodTyped<&Set<Font*, &S::m_Font>>(k, "set_font", voidType, {fontType});
    AddInstanceMethodTyped<&Get<int32_t, &S::m_FontSize>>(k, "get_fontSize", intType, {});
    AddInstanceMethodTyped<&Set<int32_t, &S::m_FontSize>>(k, "set_fontSize", voidType, {intType});
    AddInstanceMethodTyped<&Get<int32_t, &S::m_FontStyle>>(k, "get_fontStyle", intType, {});
    AddInstanceMethodTyped<&Set<int32_t, &S::m_FontStyle>>(k, "set_fontStyle", voidType, {intType});
    AddInstanceMethodTyped<&Get<bool, &S::m_BestFit>>(k, "get_bestFit", boolType, {});
    AddInstanceMethodTyped<&Set<bool, &S::m_BestFit>>(k, "set_bestFit", voidType, {boolType});
    // From here on some property names differ from their fields: the best-fit sizes are m_MinSize
    // and m_MaxSize, and the two mode properties further down are the overflow fields.
    AddInstanceMethodTyped<&Get<int32_t, &S::m_MinSize>>(k, "get_bestFitMinSize", intType, {});
    AddInstanceMethodTyped<&Set<int32_t, &S::m_MinSize>>(k, "set_bestFitMinSize", voidType, {intType});
    AddInstanceMethodTyped<&Get<int32_t, &S::m_MaxSize>>(k, "get_bestFitMaxSize", intType, {});
    AddInstanceMethodTyped<&Set<int32_t, &S::m_MaxSize>>(k, "set_bestFitMaxSize", voidType, {intType});
    AddInstanceMethodTyped<&Get<int32_t, &S::m_Alignment>>(k, "get_alignment", intType, {});
    AddInstanceMethodTyped<&Set<int32_t, &S::m_Alignment>>(k, "set_alignment", voidType, {intType});
    AddInstanceMethodTyped<&Get<bool, &S::m_AlignByGeometry>>(k, "get_alignToGeometry", boolType, {});
    AddInstanceMethodTyped<&Set<bool, &S::m_AlignByGeometry>>(k, "set_alignToGeometry", voidType, {boolType});
    AddInstanceMethodTyped<&Get<bool, &S::m_RichText>>(k, "get_richText", boolType, {});
    AddInstanceMethodTyped<&Set<bool, &S::m_RichText>>(k, "set_richText", voidType, {boolType});
    AddInstanceMethodTyped<&Get<int32_t, &S::m_HorizontalOverflow>>(k, "get_horizontalMode", intType, {});
    AddInstanceMethodTyped<&Set<int32_t, &S::m_HorizontalOverflow>>(k, "set_horizontalMode", voidType, {intType});
    AddInstanceMethodTyped<&Get<int32_t, &S::m_VerticalOverflow>>(k, "get_verticalMode", intType, {});
    AddInstanceMethodTyped<&Set<int32_t, &S::m_VerticalOverflow>>(k, "set_verticalMode", voidType, {intType});
    AddInstanceMethodTyped<&Get<float, &S::m_LineSpacing>>(k, "get_lineSpacingFactor", floatType, {});
    AddInstanceMethodTyped<&Set<float, &S::m_LineSpacing>>(k, "set_lineSpacingFactor", voidType, {floatType});
}
} // namespace VirelEngineUI
