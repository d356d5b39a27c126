/*
 * Defines a value record of four colours and two floats and registers it with the managed runtime
 * as a serializable value type. Property calls arrive at the Get and Set templates, which touch
 * one member through the record pointer, while the equality methods all end in Equal.
 * DeclareStateColorSet ties this together: it creates the class, describes the fields by offset
 * for storage, then binds the methods. It must run after Color is declared, and the s_Class it
 * fills is what EqualsObject compares against.
 */
#include "Managed/VirelEngine.UI/CoreGraphics/StateColorSet.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/ValueTypeSupport.h"

#include <cstddef>

namespace VirelEngineUI
{
namespace
{
// Stored inline in its owner with the scene.
constexpr uint32_t kSerializable = 0x2000;
} // namespace

using VirelEngine::Color;

namespace
{
// Each channel from its 8-bit value.
Color FromBytes(int r, int g, int b, int a)
{
    // 255 gives exactly 1 and 0 gives 0; in between, 245 gives about 0.961, 200 about 0.784 and
    // 128 about 0.502.
    return Color(float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f, float(a) / 255.0f);
}

// The member is a template argument, so each property becomes a separate plain function whose
// address can be bound with AddInstanceMethod.
template <typename V, V StateColorSet::*Member> V Get(StateColorSet* self)
{
    return self->*Member;
}
// Stores the value as given; neither the multiplier nor the fade duration is checked against a
// range.
template <typename V, V StateColorSet::*Member> void Set(StateColorSet* self, V value)
{
    self->*Member = value;
}
} // namespace

StateColorSet StateColorSet::Defaults()
{
    // All six fields are assigned below, so the result does not depend on what default
    // construction leaves in them.
    StateColorSet set;
    set.m_NormalColor = FromBytes(255, 255, 255, 255);
    set.m_HighlightedColor = FromBytes(245, 245, 245, 255);
    set.m_PressedColor = FromBytes(200, 200, 200, 255);
    // The same grey as the pressed colour; only the alpha, about 0.5, tells the two apart.
    set.m_DisabledColor = FromBytes(200, 200, 200, 128);
    set.m_ColorMultiplier = 1.0f;
    set.m_FadeDuration = 0.1f;
    return set;
}

// Stops at the first pair that differs. The colours use Color's own operator, the two floats the
// built-in one, so a NaN in either float makes a record unequal even to itself.
bool StateColorSet::Equal(StateColorSet a, StateColorSet b)
{
    return a.m_NormalColor == b.m_NormalColor && a.m_HighlightedColor == b.m_HighlightedColor &&
           a.m_PressedColor == b.m_PressedColor && a.m_DisabledColor == b.m_DisabledColor &&
           a.m_ColorMultiplier == b.m_ColorMultiplier && a.m_FadeDuration == b.m_FadeDuration;
}

bool StateColorSet::EqualsRecord(StateColorSet* self, StateColorSet other)
{
    return Equal(*self, other);
}

bool StateColorSet::EqualsObject(StateColorSet* self, OzmirtObject* other)
{
    // The class test has to come before the unboxing, because the cast below is valid only for a
    // box that holds exactly this type.
    if (other == nullptr || ozmirt_object_get_class(other) != s_Class)
        return false;
    return Equal(*self, *static_cast<StateColorSet*>(ozmirt_object_unbox(other)));
}

int32_t StateColorSet::GetHashCode(StateColorSet* self)
{
    using VirelEngine::FloatHash;
    using VirelEngine::HashCombine;
    // The hash is built in two steps, the colours first and then the two floats. It covers the
    // same six fields as Equal, so a field added there belongs here too.
    const int32_t colors = HashCombine(self->m_NormalColor.GetHashCode(), self->m_HighlightedColor.GetHashCode(),
                                       self->m_PressedColor.GetHashCode(), self->m_DisabledColor.GetHashCode());
    return HashCombine(colors, FloatHash(self->m_ColorMultiplier), FloatHash(self->m_FadeDuration));
}

void DeclareStateColorSet(OzmirtImage* image)
{
    using namespace ozmirt;
    // Four of the fields take their type from Color, so without it nothing is declared and s_Class
    // stays null.
    if (Color::s_Class == nullptr)
        return;
    OzmirtClass* k = StateColorSet::s_Class =
        DeclareValueType(image, kNamespace, "StateColorSet", int32_t(sizeof(StateColorSet)), nullptr, kSerializable);
    if (k == nullptr)
        return;
    // The offsets in the table count from the start of the bare record, while the runtime counts
    // from the start of the boxed object. The header size is therefore added to each: the first
    // colour, at offset 0, is registered at the header size itself.
    const int32_t header = kOzmirtObjectHeaderSize;
    OzmirtType* colorType = TypeOf(Color::s_Class);
    OzmirtType* floatType = TypeOf(CorlibClass("System", "Single"));
    struct Row
    {
        const char* name;
        OzmirtType* type;
        size_t offset;
        // Older names under which stored data may hold the field; unused places are null.
        const char* former[2];
    };
    const Row rows[] = {
        {"m_NormalColor", colorType, offsetof(StateColorSet, m_NormalColor), {"normalColor", nullptr}},
        {"m_HighlightedColor",
         colorType,
         offsetof(StateColorSet, m_HighlightedColor),
         {"highlightedColor", "m_SelectedColor"}},
        {"m_PressedColor", colorType, offsetof(StateColorSet, m_PressedColor), {"pressedColor", nullptr}},
        {"m_DisabledColor", colorType, offsetof(StateColorSet, m_DisabledColor), {"disabledColor", nullptr}},
        {"m_ColorMultiplier", floatType, offsetof(StateColorSet, m_ColorMultiplier), {nullptr, nullptr}},
        {"m_FadeDuration", floatType, offsetof(StateColorSet, m_FadeDuration), {"fadeDuration", nullptr}},
    };
    // Stored with the selectable, so a scene and a copy keep the state colours.
    for (const Row& row : rows)
        managed::AddStoredField(k, row.name, row.type, header + int32_t(row.offset), {row.former[0], row.former[1]});
    AddInstanceMethod<&Get<Color, &StateColorSet::m_NormalColor>>(k, "get_normalColor");
    AddInstanceMethod<&Set<Color, &StateColorSet::m_NormalColor>>(k, "set_normalColor");
    AddInstanceMethod<&Get<Color, &StateColorSet::m_HighlightedColor>>(k, "get_highlightedColor");
    AddInstanceMethod<&Set<Color, &StateColorSet::m_HighlightedColor>>(k, "set_highlightedColor");
    AddInstanceMethod<&Get<Color, &StateColorSet::m_PressedColor>>(k, "get_pressedColor");
    AddInstanceMethod<&Set<Color, &StateColorSet::m_PressedColor>>(k, "set_pressedColor");
    AddInstanceMethod<&Get<Color, &StateColorSet::m_DisabledColor>>(k, "get_disabledColor");
    AddInstanceMethod<&Set<Color, &StateColorSet::m_DisabledColor>>(k, "set_disabledColor");
    // The property name differs from the field here: tintMultiplier reads and writes
    // m_ColorMultiplier.
    AddInstanceMethod<&Get<float, &StateColorSet::m_ColorMultiplier>>(k, "get_tintMultiplier");
    AddInstanceMethod<&Set<float, &StateColorSet::m_ColorMultiplier>>(k, "set_tintMultiplier");
    AddInstanceMethod<&Get<float, &StateColorSet::m_FadeDuration>>(k, "get_fadeDuration");
    AddInstanceMethod<&Set<float, &StateColorSet::m_FadeDuration>>(k, "set_fadeDuration");
    AddStaticMethod<&StateColorSet::Defaults>(k, "get_Defaults");
    AddStaticMethod<&StateColorSet::Equal>(k, "op_Equality");
    AddStaticMethod<&StateColorSet::NotEqual>(k, "op_Inequality");
    // Virtual, so that Equals (Object) and GetHashCode can override the ones inherited from
    // System.Object.
    const uint32_t overridable = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;
    // Two methods share the name Equals, so the parameter type is spelled out to keep the
    // overloads apart.
    AddInstanceMethodTyped<&StateColorSet::EqualsRecord>(k, "Equals", TypeOf(CorlibClass("System", "Boolean")),
                                                         {TypeOf(k)}, overridable);
    AddInstanceMethodTyped<&StateColorSet::EqualsObject>(k, "Equals", TypeOf(CorlibClass("System", "Boolean")),
                                                         {TypeOf(CorlibClass("System", "Object"))}, overridable);
    AddInstanceMethod<&StateColorSet::GetHashCode>(k, "GetHashCode", overridable);
}
} // namespace VirelEngineUI
