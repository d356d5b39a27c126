/*
 * Keeps an animator's parameters in a flat list searched by name. Both trigger calls end in
 * SetTriggerValue, which either writes the flag or logs one warning and leaves the list untouched.
 * AddParameter keeps names unique, so the searches can stop at their first match.
 */
#include "Runtime/Animation/Animator/Animator.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

#include <cstdio>

VIREL_IMPLEMENT_OBJECT_CLASS(Animator, "", Animator::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(Animator)

Animator::Animator(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}

Animator::~Animator() {}

void Animator::AddParameter(const std::string& name, AnimatorParameterType type, bool controlledByCurve)
{
    for (Parameter& parameter : m_Parameters)
        if (parameter.name == name)
        {
            // The whole entry is replaced, so adding the name of a raised trigger again also
            // clears it.
            parameter = Parameter{name, type, controlledByCurve, false};
            return;
        }
    m_Parameters.push_back(Parameter{name, type, controlledByCurve, false});
}

bool Animator::IsTriggerSet(const std::string& name) const
{
    for (const Parameter& parameter : m_Parameters)
        if (parameter.name == name)
            return parameter.type == kAnimatorParameterTrigger && parameter.value;
    return false;
}

bool Animator::SetTrigger(const std::string& name)
{
    return SetTriggerValue(name, true);
}

bool Animator::ResetTrigger(const std::string& name)
{
    return SetTriggerValue(name, false);
}

bool Animator::SetTriggerValue(const std::string& name, bool value)
{
    // The preset text serves a name that is not found; a match that can't be set swaps in its own
    // text before the break, so all failures share the code after the loop.
    const char* format = "Parameter '%s' does not exist.";
    for (Parameter& parameter : m_Parameters)
    {
        if (parameter.name != name)
            continue;
        if (parameter.type != kAnimatorParameterTrigger)
            format = "Parameter type '%s' does not match.";
        else if (parameter.controlledByCurve)
            format = "Parameter '%s' is controlled by a curve.";
        else
        {
            parameter.value = value;
            return true;
        }
        break;
    }
    std::string message(format);
    // Each format above holds one %s, so find succeeds; a text without it would make replace throw
    // std::out_of_range.
    message.replace(message.find("%s"), 2, name);
    WarningStringObject(message.c_str(), GetInstanceID());
    return false;
}

void RegisterAnimatorClass(TypeRegistry& registry)
{
    Animator::RegisterClassType(registry, TypeCallbacks());
}
