#pragma once
// The animator component, as far as the engine needs it yet: a list of named parameters and the
// trigger calls scripts make on it. A trigger is raised or cleared by name; a name the animator
// has no parameter of, a parameter of another type or one a curve controls is logged as a warning
// with the animator's instance id ("Parameter '%s' does not exist.", "Parameter type '%s' does not
// match.", "Parameter '%s' is controlled by a curve.") and nothing changes. No playable graph is
// ever bound to it here. Main thread.

#include "Runtime/Objects/Behaviour.h"

#include <cstdint>
#include <string>
#include <vector>

class TypeRegistry;

enum AnimatorParameterType : int32_t
{
    kAnimatorParameterFloat = 1,
    kAnimatorParameterInt = 3,
    kAnimatorParameterBool = 4,
    kAnimatorParameterTrigger = 9,
};

class Animator : public Behaviour
{
    VIREL_DECLARE_OBJECT_CLASS(Animator, Behaviour)
    VIREL_DECLARE_SERIALIZE(Animator)

public:
    static constexpr int32_t kPersistentTypeID = 95;

    explicit Animator(MemoryLabel label, ObjectCreationMode mode = kCreateObjectDefault);
    ~Animator() override;

    void AddToManager() override {}
    void RemoveFromManager() override {}

    // A parameter of the name and type, false (unset) at first; a name held already is replaced.
    void AddParameter(const std::string& name, AnimatorParameterType type, bool controlledByCurve = false);
    // Whether the trigger of that name is raised; false for any other name.
    bool IsTriggerSet(const std::string& name) const;

    // True when the trigger was found and set (or cleared).
    bool SetTrigger(const std::string& name);
    bool ResetTrigger(const std::string& name);
    bool HasBoundPlayables() const { return false; }

    // Stored form: Behaviour's part.
    template <typename TransferFunction> void Transfer(TransferFunction& transfer) { Super::Transfer(transfer); }

private:
    struct Parameter
    {
        std::string name;
        AnimatorParameterType type;
        bool controlledByCurve;
        bool value;
    };
    bool SetTriggerValue(const std::string& name, bool value);

    std::vector<Parameter> m_Parameters;
};

void RegisterAnimatorClass(TypeRegistry& registry);
