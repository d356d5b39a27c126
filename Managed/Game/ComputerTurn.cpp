/*
 * Runs one computer roll as an enumerator object. Create allocates it for a BallController, a
 * MoveNext call runs the step that turnState names, and GetCurrent hands back the wait which that
 * step left in currentWait. Progress is kept in turnState alone, so a step that wants to be
 * continued has to store the next number before it returns true. Declare must have run before
 * Create, which allocates from s_Class.
 */
#include "Managed/Game/ComputerTurn.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/Game/AxisSetters.h"
#include "Managed/Game/BallController.h"

#include <cstddef>

namespace Bowling
{
OzmirtClass* ComputerTurn::s_Class = nullptr;

ComputerTurn* ComputerTurn::Create(BallController* owner)
{
    ComputerTurn* turn = reinterpret_cast<ComputerTurn*>(ozmirt_object_new(s_Class));
    // Only the owner is set here. The roll relies on the new object's other fields being zero,
    // since turnState 0 is its first step.
    if (turn != nullptr)
        turn->turnOwner = owner;
    return turn;
}

bool ComputerTurn::MoveNext(ComputerTurn* self)
{
    BallController* owner = self->turnOwner;
    const int32_t state = self->turnState;
    // Marked as ended up front: -1 matches no case, so unless a step below stores a new number,
    // later calls fall to the default and return false.
    self->turnState = -1;
    if (owner == nullptr)
        return false;
    switch (state)
    {
    case 0:
        owner->computerPlaying = true;
        owner->currentName = ScriptText::New(kComputerName);
        BallController::ShowNotice(owner, ScriptText::New(kComputerTurnNotice));
        owner->hitSoundPlayed = owner->pinsHit = owner->rollEnded = owner->gutterBall = false;
        self->currentWait = reinterpret_cast<OzmirtObject*>(WaitForSeconds::Create(1.0f));
        // When disposing is set the state stays -1: this step still returns true with its wait,
        // but the next call ends the roll.
        if (!self->disposing)
            self->turnState = 1;
        return true;
    case 1:
        if (owner->secondRoll == 1)
        {
            // With pinsDown starting 1, 0, 0 the loop stops at i = 1 and the ball takes the x of
            // pins[1]. The break also applies when that pin object is null, and then, as when no
            // entry is 0, the ball keeps its x.
            for (int i = 0; i < kPins; ++i)
                if (owner->pinsDown[i] == 0)
                {
                    if (GameObject* pin = owner->pins[i])
                        AxisSetters::SetPositionX(owner->ballTransform,
                                                  Transform::GetPosition(GameObject::GetTransform(pin)).x);
                    break;
                }
        }
        else
        {
            AxisSetters::SetPositionX(owner->ballTransform, Random::Range(-1.0f, 1.0f));
        }
        self->currentWait = reinterpret_cast<OzmirtObject*>(WaitForSeconds::Create(1.2f));
        if (!self->disposing)
            self->turnState = 2;
        return true;
    case 2:
        BallController::ThrowForComputer(owner,
                                         Vector3(Random::Range(-0.6f, 0.6f), 0.0f, float(Random::Range(50, 70))));
        return false;
    default:
        return false;
    }
}

OzmirtObject* ComputerTurn::GetCurrent(ComputerTurn* self)
{
    return self->currentWait;
}

void ComputerTurn::Reset(ComputerTurn*)
{
    ozmirt::RaiseManaged("System", "NotSupportedException", "Specified method is not supported.");
}

void ComputerTurn::Dispose(ComputerTurn* self)
{
    self->disposing = true;
    self->turnState = -1;
}

void ComputerTurn::Declare(OzmirtImage* image, const char* nameSpace)
{
    using namespace ozmirt;
    OzmirtClass* systemObject = CorlibClass("System", "Object");
    OzmirtClass* k = s_Class = DeclareClass(image, nameSpace, "ComputerTurn", systemObject, sizeof(ComputerTurn));
    if (k == nullptr)
        return;
    AddInterface(k, CorlibClass("System.Collections", "IEnumerator"));
    if (OzmirtClass* disposable = CorlibClass("System", "IDisposable"))
        AddInterface(k, disposable);
    const uint32_t interfaceMethod = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;
    AddInstanceMethod<&MoveNext>(k, "MoveNext", interfaceMethod);
    AddInstanceMethodTyped<&GetCurrent>(k, "get_Current", TypeOf(systemObject), {}, interfaceMethod);
    AddInstanceMethod<&Reset>(k, "Reset", interfaceMethod);
    AddInstanceMethod<&Dispose>(k, "Dispose", interfaceMethod);
}
} // namespace Bowling
