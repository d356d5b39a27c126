/*
 * Turns a collider leaving the trigger into a pin number for the ball controller. Start looks the
 * controller up once; ReportPin then filters by tag, reads the number from the object's name and
 * passes it on, without keeping count itself.
 */
#include "Managed/Game/PinTrigger.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/Game/BallController.h"

#include <set>

namespace Bowling
{
OzmirtClass* PinTrigger::s_Class = nullptr;

namespace
{
// The names already logged, so that a stray object is reported once, not on every contact.
std::set<std::string>& LoggedNames()
{
    // Allocated once and not freed, so the set stays usable until the process ends.
    static std::set<std::string>* s_Names = new std::set<std::string>();
    return *s_Names;
}
} // namespace

int32_t PinTrigger::PinNumberOf(const std::string& name)
{
    // The length test also makes name[3] valid below. "Pin7" gives 7; "Pin10" has five characters
    // and gives -1, as does "PinA".
    if (name.size() != 4 || name.compare(0, 3, names::kPinPrefix) != 0)
        return -1;
    const char digit = name[3];
    return digit >= '0' && digit <= '9' ? int32_t(digit - '0') : -1;
}

void PinTrigger::Start(PinTrigger* self)
{
    self->controller = BallController::Find();
}

void PinTrigger::ReportPin(PinTrigger* self, VirelEngine::Collider* other)
{
    // Tested before the name, so that untagged objects such as the ball cause no warning.
    if (!(ScriptText::Utf8(Component::GetTag(other)) == names::kPinTag))
        return;
    const std::string name = ScriptText::Utf8(VirelEngine::Object::GetName(Component::GetGameObject(other)));
    const int32_t pin = PinNumberOf(name);
    if (pin < 0)
    {
        // insert reports true in second only when the name was not in the set yet.
        if (LoggedNames().insert(name).second)
            ScriptLog::Warning(reinterpret_cast<OzmirtObject*>(
                                   ScriptText::New("The pin trigger ignores the object '" + name +
                                                   "': a pin's name is its three-letter prefix and one digit 0-9.")),
                               nullptr);
        return;
    }
    // With no controller found in Start, the pin goes unreported.
    if (self->controller != nullptr)
        BallController::OnPinDown(self->controller, pin);
}

void PinTrigger::Declare(OzmirtImage* image, const char* nameSpace)
{
    using namespace ozmirt;
    OzmirtClass* k = s_Class =
        DeclareClass(image, nameSpace, "PinTrigger", VirelEngine::MonoBehaviour::s_Class, sizeof(PinTrigger));
    if (k == nullptr)
        return;
    AddInstanceMethod<&Start>(k, "Start");
    // Bound under the engine's message name, which is how ReportPin gets called.
    AddInstanceMethod<&ReportPin>(k, "OnTriggerExit");
}
} // namespace Bowling
