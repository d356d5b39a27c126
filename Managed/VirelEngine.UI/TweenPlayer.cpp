/*
 * Runs tween records as engine coroutines and registers the managed classes that do so. Play
 * copies a record into a new routine and hands it to the host behaviour; the engine then steps
 * MoveNext, which adds up frame time and passes a fraction to the record. Player and routine each
 * hold a generation number, and comparing them tells Stop whether the remembered routine is stale.
 * DeclareTweenPlayers must run before a player or routine is created, since both New methods
 * allocate from the class pointers it sets.
 */
#include "Managed/VirelEngine.UI/TweenPlayer.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Managed/VirelEngine/Mathf.h"
#include "Managed/VirelEngine/ScriptLogging.h"

#include <cstddef>

namespace VirelEngineUI
{
namespace
{
// A step of MoveNext that advances time reads one of these two clocks, chosen by the record's time
// scale flag.
const VirelEngine::InternalCall<float()> s_DeltaTime("VirelEngine.Time::get_deltaTime()");
const VirelEngine::InternalCall<float()> s_UnscaledDeltaTime("VirelEngine.Time::get_unscaledDeltaTime()");

const char kNoHost[] = "A tween player has no host behaviour to run its tween on; call Bind first.";

void RaiseNullReference()
{
    ozmirt::RaiseManaged("System", "NullReferenceException", "Object reference not set to an instance of an object.");
}
} // namespace

// Fills in the record only. The routine relies on state being 0 after allocation, and Play sets
// the generation. A failed allocation comes back as null, which Play checks.
template <typename Record> TweenRoutine<Record>* TweenRoutine<Record>::New(const Record& record)
{
    TweenRoutine* routine = reinterpret_cast<TweenRoutine*>(ozmirt_object_new(s_Class));
    if (routine != nullptr)
        routine->record = record;
    return routine;
}

namespace
{
// The routine's last step: it leaves its generation, so a player still holding it sees it stale.
template <typename Routine> bool End(Routine* self)
{
    self->state = -1;
    ++self->generation;
    return false;
}
} // namespace

// Example with duration 0.25 and frames of 0.1: three steps apply 0.4, 0.8 and 1 (1.2 clamped),
// then a fourth finds elapsed at 0.3, applies 1 again and ends. The routine thus finishes one step
// after the fraction first reaches 1.
template <typename Record> bool TweenRoutine<Record>::MoveNext(TweenRoutine* self)
{
    const int32_t state = self->state;
    if (state == 0)
    {
        if (!Record::HasTarget(&self->record))
            return End(self);
        self->elapsed = 0.0f;
    }
    else if (state != 1)
        return false;
    // The state reads as finished while the record's callbacks run, so a nested MoveNext returns
    // false instead of advancing the tween twice.
    self->state = -1;
    const float duration = Record::GetDuration(&self->record);
    // Written as a negation so that a NaN duration also ends the tween. It also keeps a duration
    // of 0 away from the division below, because elapsed starts at 0.
    if (!(self->elapsed < duration))
    {
        Record::ApplyFraction(&self->record, 1.0f);
        return End(self);
    }
    self->elapsed += Record::GetIgnoreTimeScale(&self->record) ? s_UnscaledDeltaTime() : s_DeltaTime();
    self->fraction = VirelEngine::Mathf::Saturate(self->elapsed / duration);
    Record::ApplyFraction(&self->record, self->fraction);
    self->current = nullptr;
    // A callback may have called Dispose during this step. Writing 1 regardless would revive the
    // routine; left at -1, the next call returns false.
    if (!self->disposed)
        self->state = 1;
    return true;
}

template <typename Record> OzmirtObject* TweenRoutine<Record>::GetCurrent(TweenRoutine* self)
{
    return self->current;
}

// End has already moved the generation of a routine that ran out, so disposing that one later
// leaves the number alone.
template <typename Record> void TweenRoutine<Record>::Dispose(TweenRoutine* self)
{
    if (self->state != -1)
        ++self->generation;
    self->disposed = true;
    self->state = -1;
}

template <typename Record> void TweenRoutine<Record>::Reset(TweenRoutine*)
{
    ozmirt::RaiseManaged("System", "NotSupportedException", "Specified method is not supported.");
}

template <typename Record> TweenPlayer<Record>* TweenPlayer<Record>::New()
{
    return reinterpret_cast<TweenPlayer*>(ozmirt_object_new(s_Class));
}

// Counting starts at 0, so the first routine that Play starts gets generation 1.
template <typename Record> void TweenPlayer<Record>::Construct(TweenPlayer* self)
{
    if (!VirelEngine::Events::RequireReceiver(self))
        return;
    self->host = nullptr;
    self->routine = nullptr;
    self->routineGeneration = 0;
    self->generations = 0;
}

template <typename Record> void TweenPlayer<Record>::Bind(TweenPlayer* self, VirelEngine::MonoBehaviour* host)
{
    if (VirelEngine::Events::RequireReceiver(self))
        self->host = host;
}

template <typename Record> void TweenPlayer<Record>::Play(TweenPlayer* self, Record record)
{
    if (!VirelEngine::Events::RequireReceiver(self))
        return;
    // Engine equality also treats a destroyed host as null, unlike the plain pointer test in Stop.
    // This return comes before Stop, so a remembered routine stays as it is.
    if (VirelEngine::Object::Equal(self->host, nullptr))
    {
        VirelEngine::ScriptLog::Warning(reinterpret_cast<OzmirtObject*>(ozmirt_string_new(kNoHost)), nullptr);
        return;
    }
    // Comes before the activity check so that the old routine is stopped and forgotten even when
    // the new tween only applies its end value.
    Stop(self);
    VirelEngine::GameObject* gameObject = VirelEngine::Component::GetGameObject(self->host);
    if (!VirelEngine::GameObject::GetActiveInHierarchy(gameObject))
    {
        // The engine starts no coroutine on an inactive object: the tween jumps to its end.
        Record::ApplyFraction(&record, 1.0f);
        return;
    }
    TweenRoutine<Record>* routine = TweenRoutine<Record>::New(record);
    if (routine == nullptr)
        return;
    // For a first tween both sides hold 1; when the routine ends, its own number becomes 2 and the
    // mismatch marks it stale. The fields are set before StartCoroutine, so a callback that calls
    // Stop during the first step finds this routine.
    routine->generation = ++self->generations;
    self->routine = routine;
    self->routineGeneration = routine->generation;
    VirelEngine::MonoBehaviour::StartCoroutine(self->host, &routine->header);
}

template <typename Record> void TweenPlayer<Record>::Stop(TweenPlayer* self)
{
    if (!VirelEngine::Events::RequireReceiver(self) || self->routine == nullptr)
        return;
    if (self->routine->generation != self->routineGeneration)
    {
        // The routine ended by itself: there is nothing left to stop.
        self->routine = nullptr;
        return;
    }
    // Reached when Bind stored null after a tween had started. The routine stays remembered on
    // this path.
    if (self->host == nullptr)
    {
        RaiseNullReference();
        return;
    }
    VirelEngine::MonoBehaviour::StopCoroutine(self->host, &self->routine->header);
    self->routine = nullptr;
}

namespace
{
template <typename Record>
void DeclareOver(OzmirtClass* playerDefinition, OzmirtClass* routineDefinition, OzmirtClass* recordClass)
{
    using namespace ozmirt;
    using Routine = TweenRoutine<Record>;
    using Player = TweenPlayer<Record>;
    OzmirtClass* objectClass = CorlibClass("System", "Object");
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* boolType = TypeOf(CorlibClass("System", "Boolean"));
    OzmirtType* floatType = TypeOf(CorlibClass("System", "Single"));
    OzmirtType* int32Type = TypeOf(CorlibClass("System", "Int32"));

    // The routine class comes first; if it cannot be declared, the player class for this record is
    // not declared either.
    OzmirtClass* routine = Routine::s_Class = DeclareGenericInstance(routineDefinition, {recordClass}, sizeof(Routine));
    if (routine == nullptr)
        return;
    AddInterface(routine, CorlibClass("System.Collections", "IEnumerator"));
    if (OzmirtClass* disposable = CorlibClass("System", "IDisposable"))
        AddInterface(routine, disposable);
    // The offsets come straight from offsetof because these structs begin with the object header.
    // Some managed names differ from the C++ members, such as tweenInfo for record.
    AddField(routine, "tweenInfo", TypeOf(recordClass), offsetof(Routine, record), kOzmirtFieldAttrPrivate);
    AddField(routine, "elapsedTime", floatType, offsetof(Routine, elapsed), kOzmirtFieldAttrPrivate);
    AddField(routine, "percentage", floatType, offsetof(Routine, fraction), kOzmirtFieldAttrPrivate);
    AddField(routine, "current", TypeOf(objectClass), offsetof(Routine, current), kOzmirtFieldAttrPrivate);
    AddField(routine, "disposing", boolType, offsetof(Routine, disposed), kOzmirtFieldAttrPrivate);
    AddField(routine, "state", int32Type, offsetof(Routine, state), kOzmirtFieldAttrPrivate);
    AddField(routine, "generation", int32Type, offsetof(Routine, generation), kOzmirtFieldAttrPrivate);
    const uint32_t interfaceMethod = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;
    AddInstanceMethod<&Routine::MoveNext>(routine, "MoveNext", interfaceMethod);
    AddInstanceMethodTyped<&Routine::GetCurrent>(routine, "get_Current", TypeOf(objectClass), {}, interfaceMethod);
    AddInstanceMethod<&Routine::Dispose>(routine, "Dispose", interfaceMethod);
    AddInstanceMethod<&Routine::Reset>(routine, "Reset", interfaceMethod);

    OzmirtClass* player = Player::s_Class = DeclareGenericInstance(playerDefinition, {recordClass}, sizeof(Player));
    if (player == nullptr)
        return;
    AddField(player, "m_CoroutineContainer", TypeOf(VirelEngine::MonoBehaviour::s_Class), offsetof(Player, host),
             kOzmirtFieldAttrPrivate);
    // Typed as the interface, although the C++ member points to the concrete routine.
    AddField(player, "m_Tween", TypeOf(CorlibClass("System.Collections", "IEnumerator")), offsetof(Player, routine),
             kOzmirtFieldAttrPrivate);
    AddField(player, "m_TweenGeneration", int32Type, offsetof(Player, routineGeneration), kOzmirtFieldAttrPrivate);
    AddField(player, "m_Generations", int32Type, offsetof(Player, generations), kOzmirtFieldAttrPrivate);
    AddInstanceMethodTyped<&Player::Construct>(player, ".ctor", voidType, {});
    AddInstanceMethod<&Player::Bind>(player, "Bind");
    AddInstanceMethod<&Player::Play>(player, "Play");
    AddInstanceMethodTyped<&Player::Stop>(player, "Stop", voidType, {});
}
} // namespace

void DeclareTweenPlayers(OzmirtImage* image)
{
    using namespace ozmirt;
    OzmirtClass* objectClass = CorlibClass("System", "Object");
    // The generic instances need both record classes, and the container field needs MonoBehaviour.
    // If one is missing, neither player is declared.
    if (ColorTween::s_Class == nullptr || FloatTween::s_Class == nullptr ||
        VirelEngine::MonoBehaviour::s_Class == nullptr)
        return;
    // The open definitions borrow the size of the ColorTween version; DeclareOver passes the
    // actual size for each record type.
    OzmirtClass* player =
        DeclareGenericDefinition(image, kNamespace, "TweenPlayer`1", objectClass, sizeof(TweenPlayer<ColorTween>));
    OzmirtClass* routine =
        DeclareGenericDefinition(image, kNamespace, "TweenRoutine`1", objectClass, sizeof(TweenRoutine<ColorTween>));
    if (player == nullptr || routine == nullptr)
        return;
    DeclareOver<ColorTween>(player, routine, ColorTween::s_Class);
    DeclareOver<FloatTween>(player, routine, FloatTween::s_Class);
}

// The member templates are defined in this source file, so these instantiations are what other
// source files link to.
template struct TweenRoutine<ColorTween>;
template struct TweenRoutine<FloatTween>;
template struct TweenPlayer<ColorTween>;
template struct TweenPlayer<FloatTween>;
} // namespace VirelEngineUI
