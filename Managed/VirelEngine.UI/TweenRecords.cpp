/*
 * Implements two tween records, one over colours and one over floats, and registers them as
 * managed value types. AddChangedCallback creates a typed engine event on first use and adds the
 * listener to it; ApplyFraction turns a fraction into a value and raises that event with it. The
 * event's class and methods are looked up once per value type and kept in function-local statics,
 * so the typed event classes must be available before the first such call. DeclareTweenRecords
 * sets the class pointers that the tween players depend on.
 */
#include "Managed/VirelEngine.UI/TweenRecords.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/Mathf.h"

#include <cstddef>

namespace VirelEngineUI
{
using VirelEngine::Color;
using VirelEngine::Events::ArgumentEvent;

namespace
{
// The typed event over one value class and the three members the records call.
struct ValueEvent
{
    // The members are null when their lookup fails, so callers test the ones they use before
    // calling.
    OzmirtClass* klass;
    OzmirtMethod* construct;
    OzmirtMethod* addListener;
    OzmirtMethod* raise;
};

ValueEvent LookUpEvent(OzmirtClass* valueClass)
{
    ValueEvent event = {};
    const VirelEngine::Events::TypedEventClasses& typed = VirelEngine::Events::GetTypedEventClasses();
    event.klass = VirelEngine::Events::TypedInstance(typed.eventDefinitions[0], &valueClass, 1);
    // With the null members returned here, AddCallback raises an exception while RaiseValue
    // quietly does nothing.
    if (event.klass == nullptr)
        return event;
    const uint32_t kPublicInstance = kOzmirtBindingInstance | kOzmirtBindingPublic;
    event.construct = ozmirt_class_get_constructor(event.klass, kPublicInstance, nullptr, 0);
    event.addListener =
        ozmirt_class_get_method_by_signature(event.klass, "AddRuntimeListener", kPublicInstance, nullptr, -1, nullptr);
    event.raise = ozmirt_class_get_method_by_signature(event.klass, "Raise", kPublicInstance, nullptr, -1, nullptr);
    return event;
}

// The lookup runs on the first call and its result is kept, even a failed one, so Color::s_Class
// has to be set by then.
const ValueEvent& ColorEvent()
{
    static ValueEvent s_Event = LookUpEvent(Color::s_Class);
    return s_Event;
}

const ValueEvent& FloatEvent()
{
    static ValueEvent s_Event = LookUpEvent(ozmirt::CorlibClass("System", "Single"));
    return s_Event;
}

// The event is created only when the record has none, so a second callback joins the first on the
// same object. target is the address of the record's own field, which is how a new event reaches
// the record.
void AddCallback(ArgumentEvent** target, const ValueEvent& event, OzmirtObject* callback)
{
    if (event.klass == nullptr || event.construct == nullptr || event.addListener == nullptr)
    {
        ozmirt::RaiseManaged("System", "MissingMethodException", "The typed engine event of the tween is missing.");
        return;
    }
    if (*target == nullptr)
    {
        ArgumentEvent* created = reinterpret_cast<ArgumentEvent*>(ozmirt_object_new(event.klass));
        if (created == nullptr)
            return;
        // The constructor is called before the event is stored, so the record's field is not left
        // pointing to an event that has not been constructed.
        ozmirt::CallManaged(event.construct, created, nullptr);
        *target = created;
    }
    // A reference argument goes into the array as the object pointer itself, whereas RaiseValue
    // passes the address of its value.
    void* args[] = {callback};
    ozmirt::CallManaged(event.addListener, *target, args);
}

// value is this function's own copy, so its address stays valid for the whole managed call.
template <typename V> void RaiseValue(ArgumentEvent* target, const ValueEvent& event, V value)
{
    if (target == nullptr || event.raise == nullptr)
        return;
    void* args[] = {&value};
    ozmirt::CallManaged(event.raise, target, args);
}

// The member pointer is a template argument, so each field gets its own plain function that can be
// registered as a property accessor.
template <typename R, typename V, V R::*Member> V Get(R* self)
{
    return self->*Member;
}
template <typename R, typename V, V R::*Member> void Set(R* self, V value)
{
    self->*Member = value;
}
} // namespace

// Mixes all four channels, then puts back the start values of those the mode excludes. With start
// (0, 0, 0, 1) and target (1, 1, 1, 0), RGB mode keeps alpha at 1 even at fraction 1, and alpha
// mode keeps r, g and b at 0. A mode that matches neither test keeps the full mix.
Color ColorTween::ValueAt(const ColorTween& tween, float fraction)
{
    Color c = Color::Mix(tween.m_StartColor, tween.m_TargetColor, fraction);
    if (tween.m_TweenMode == kColorTweenRGB)
        c.a = tween.m_StartColor.a;
    else if (tween.m_TweenMode == kColorTweenAlpha)
    {
        c.r = tween.m_StartColor.r;
        c.g = tween.m_StartColor.g;
        c.b = tween.m_StartColor.b;
    }
    return c;
}

// Copies of a record share the event object once it exists. A copy made before the first callback
// was added has a null target and does not see an event created later.
void ColorTween::AddChangedCallback(ColorTween* self, OzmirtObject* callback)
{
    AddCallback(&self->m_Target, ColorEvent(), callback);
}

// Tests for an event object, not for listeners on it.
bool ColorTween::HasTarget(ColorTween* self)
{
    return self->m_Target != nullptr;
}

// The fraction is passed on as given: TweenRoutine clamps it before calling, but a managed caller
// can reach this method directly. Without a target neither the event lookup nor the mix is done.
void ColorTween::ApplyFraction(ColorTween* self, float fraction)
{
    if (HasTarget(self))
        RaiseValue(self->m_Target, ColorEvent(), ValueAt(*self, fraction));
}

// MoveNext compares this with summed frame times, so it uses the same unit as the delta clocks.
// The setter stores values of 0 or less unchanged, and the routine deals with them.
float ColorTween::GetDuration(ColorTween* self)
{
    return self->m_Duration;
}

bool ColorTween::GetIgnoreTimeScale(ColorTween* self)
{
    return self->m_IgnoreTimeScale;
}

// Example from 10 to 20: fraction 0.25 gives 12.5 and fraction 1 gives 20.
float FloatTween::ValueAt(const FloatTween& tween, float fraction)
{
    return VirelEngine::Mathf::Lerp(tween.m_StartValue, tween.m_TargetValue, fraction);
}

void FloatTween::AddChangedCallback(FloatTween* self, OzmirtObject* callback)
{
    AddCallback(&self->m_Target, FloatEvent(), callback);
}

bool FloatTween::HasTarget(FloatTween* self)
{
    return self->m_Target != nullptr;
}

void FloatTween::ApplyFraction(FloatTween* self, float fraction)
{
    if (HasTarget(self))
        RaiseValue(self->m_Target, FloatEvent(), ValueAt(*self, fraction));
}

float FloatTween::GetDuration(FloatTween* self)
{
    return self->m_Duration;
}

bool FloatTween::GetIgnoreTimeScale(FloatTween* self)
{
    return self->m_IgnoreTimeScale;
}

// Has to run before DeclareTweenPlayers, which declares nothing while either record's s_Class is
// null.
void DeclareTweenRecords(OzmirtImage* image)
{
    using namespace ozmirt;
    OzmirtClass* int32Class = CorlibClass("System", "Int32");
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* floatType = TypeOf(CorlibClass("System", "Single"));
    const VirelEngine::Events::TypedEventClasses& typed = VirelEngine::Events::GetTypedEventClasses();
    // Held in a variable because the calls below take the address of a class pointer.
    OzmirtClass* floatClass = CorlibClass("System", "Single");
    // Uses the same definition and type argument as LookUpEvent, so m_Target is declared with the
    // class that AddCallback instantiates.
    OzmirtClass* colorEvent = VirelEngine::Events::TypedInstance(typed.eventDefinitions[0], &Color::s_Class, 1);
    OzmirtClass* floatEvent = VirelEngine::Events::TypedInstance(typed.eventDefinitions[0], &floatClass, 1);
    OzmirtClass* colorListener = VirelEngine::Events::ListenerDelegateOver(&Color::s_Class, 1);
    OzmirtClass* floatListener = VirelEngine::Events::ListenerDelegateOver(&floatClass, 1);
    // Checked before the first declaration, so one missing class leaves both records undeclared.
    if (colorEvent == nullptr || floatEvent == nullptr || colorListener == nullptr || floatListener == nullptr)
        return;

    // The four operations a tween player calls, shared by both records.
    OzmirtClass* record = DeclareInterface(image, kNamespace, "ITweenRecord");
    // The assignment inside the condition sets s_Class and skips the members if the declaration
    // fails; FloatTween is still attempted afterwards.
    if (OzmirtClass* k = ColorTween::s_Class = DeclareValueType(image, kNamespace, "ColorTween", sizeof(ColorTween)))
    {
        if (record != nullptr)
            AddInterface(k, record);
        OzmirtClass* mode = DeclareEnum(image, kNamespace, "ColorTweenMode", int32Class, k);
        // Field offsets are counted from the start of an object, but the record struct has no
        // header of its own. A member at struct offset 0 is therefore declared at
        // kOzmirtObjectHeaderSize.
        const int32_t header = kOzmirtObjectHeaderSize;
        AddField(k, "m_Target", TypeOf(colorEvent), header + int32_t(offsetof(ColorTween, m_Target)),
                 kOzmirtFieldAttrPrivate);
        AddField(k, "m_StartColor", TypeOf(Color::s_Class), header + int32_t(offsetof(ColorTween, m_StartColor)),
                 kOzmirtFieldAttrPrivate);
        AddField(k, "m_TargetColor", TypeOf(Color::s_Class), header + int32_t(offsetof(ColorTween, m_TargetColor)),
                 kOzmirtFieldAttrPrivate);
        AddField(k, "m_TweenMode", TypeOf(mode), header + int32_t(offsetof(ColorTween, m_TweenMode)),
                 kOzmirtFieldAttrPrivate);
        AddField(k, "m_Duration", floatType, header + int32_t(offsetof(ColorTween, m_Duration)),
                 kOzmirtFieldAttrPrivate);
        AddField(k, "m_IgnoreTimeScale", TypeOf(CorlibClass("System", "Boolean")),
                 header + int32_t(offsetof(ColorTween, m_IgnoreTimeScale)), kOzmirtFieldAttrPrivate);
        AddInstanceMethod<&Get<ColorTween, Color, &ColorTween::m_StartColor>>(k, "get_StartColor");
        AddInstanceMethod<&Set<ColorTween, Color, &ColorTween::m_StartColor>>(k, "set_StartColor");
        AddInstanceMethod<&Get<ColorTween, Color, &ColorTween::m_TargetColor>>(k, "get_TargetColor");
        AddInstanceMethod<&Set<ColorTween, Color, &ColorTween::m_TargetColor>>(k, "set_TargetColor");
        // The C++ member is a plain int32_t, so the enum type has to be given explicitly for the
        // managed signature.
        AddInstanceMethodTyped<&Get<ColorTween, int32_t, &ColorTween::m_TweenMode>>(k, "get_Mode", TypeOf(mode), {});
        AddInstanceMethodTyped<&Set<ColorTween, int32_t, &ColorTween::m_TweenMode>>(k, "set_Mode", voidType,
                                                                                    {TypeOf(mode)});
        // Registers the same function that TweenRoutine calls directly, so managed code and the
        // routine read the duration in one way.
        AddInstanceMethod<&ColorTween::GetDuration>(k, "get_Duration");
        AddInstanceMethod<&Set<ColorTween, float, &ColorTween::m_Duration>>(k, "set_Duration");
        AddInstanceMethod<&ColorTween::GetIgnoreTimeScale>(k, "get_IgnoreTimeScale");
        AddInstanceMethod<&Set<ColorTween, bool, &ColorTween::m_IgnoreTimeScale>>(k, "set_IgnoreTimeScale");
        // The C++ parameter is a bare object pointer, so the listener delegate type is spelled out
        // here.
        AddInstanceMethodTyped<&ColorTween::AddChangedCallback>(k, "AddChangedCallback", voidType,
                                                                {TypeOf(colorListener)});
        AddInstanceMethod<&ColorTween::HasTarget>(k, "HasTarget");
        AddInstanceMethod<&ColorTween::ApplyFraction>(k, "ApplyFraction");
    }
    // Follows the ColorTween block without a mode: the start and target are floats, and the event
    // and listener are those over System.Single.
    if (OzmirtClass* k = FloatTween::s_Class = DeclareValueType(image, kNamespace, "FloatTween", sizeof(FloatTween)))
    {
        if (record != nullptr)
            AddInterface(k, record);
        const int32_t header = kOzmirtObjectHeaderSize;
        AddField(k, "m_Target", TypeOf(floatEvent), header + int32_t(offsetof(FloatTween, m_Target)),
                 kOzmirtFieldAttrPrivate);
        AddField(k, "m_StartValue", floatType, header + int32_t(offsetof(FloatTween, m_StartValue)),
                 kOzmirtFieldAttrPrivate);
        AddField(k, "m_TargetValue", floatType, header + int32_t(offsetof(FloatTween, m_TargetValue)),
                 kOzmirtFieldAttrPrivate);
        AddField(k, "m_Duration", floatType, header + int32_t(offsetof(FloatTween, m_Duration)),
                 kOzmirtFieldAttrPrivate);
        AddField(k, "m_IgnoreTimeScale", TypeOf(CorlibClass("System", "Boolean")),
                 header + int32_t(offsetof(FloatTween, m_IgnoreTimeScale)), kOzmirtFieldAttrPrivate);
        AddInstanceMethod<&Get<FloatTween, float, &FloatTween::m_StartValue>>(k, "get_StartValue");
        AddInstanceMethod<&Set<FloatTween, float, &FloatTween::m_StartValue>>(k, "set_StartValue");
        AddInstanceMethod<&Get<FloatTween, float, &FloatTween::m_TargetValue>>(k, "get_TargetValue");
        AddInstanceMethod<&Set<FloatTween, float, &FloatTween::m_TargetValue>>(k, "set_TargetValue");
        AddInstanceMethod<&FloatTween::GetDuration>(k, "get_Duration");
        AddInstanceMethod<&Set<FloatTween, float, &FloatTween::m_Duration>>(k, "set_Duration");
        AddInstanceMethod<&FloatTween::GetIgnoreTimeScale>(k, "get_IgnoreTimeScale");
        AddInstanceMethod<&Set<FloatTween, bool, &FloatTween::m_IgnoreTimeScale>>(k, "set_IgnoreTimeScale");
        AddInstanceMethodTyped<&FloatTween::AddChangedCallback>(k, "AddChangedCallback", voidType,
                                                                {TypeOf(floatListener)});
        AddInstanceMethod<&FloatTween::HasTarget>(k, "HasTarget");
        AddInstanceMethod<&FloatTween::ApplyFraction>(k, "ApplyFraction");
    }
}
} // namespace VirelEngineUI
