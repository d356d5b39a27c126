#pragma once
// IAnimationBinding: a handler that the animation module asks to bind, read and write one kind
// of custom animated property of a class (a light's colour, a renderer's flags, ...). A class
// registers its handler with the animation interface at class initialisation and keeps it until
// cleanup; the animation module never owns it. Main thread (or the animation jobs that write
// values, which never run while handlers are registered or removed). A curve that cannot be
// bound answers false or null; nothing is logged here.

#include "Runtime/Core/Containers/String.h"

#include <cstdint>

class Object;
struct TypeRecord;
class IAnimationBinding;

// One animated value as an animator's bindings describe it.
struct CurveBinding
{
    uint32_t pathHash = 0;
    uint32_t attribute = 0; // CRC-32 of the attribute name
    int32_t scriptInstanceId = 0;
    int32_t persistentTypeID = 0;
    uint8_t customType = 0; // custom binding index, 0 = none
    uint8_t isPPtrCurve = 0;
};

// What binding produced: the target field (null for custom bindings), the binding kind, the
// custom handler and the target object, and the handler's own 32-bit value (for a generic
// property binding, the property's index).
struct BoundValue
{
    void* targetPtr = nullptr;
    int32_t bindType = 0;
    IAnimationBinding* customBinding = nullptr;
    Object* targetObject = nullptr;
    int32_t customValue = 0;
};

class IAnimationBinding
{
public:
    virtual ~IAnimationBinding() {}
    virtual float GetFloatValue(const BoundValue& bound) const = 0;
    virtual void SetFloatValue(const BoundValue& bound, float value) const = 0;
    virtual void SetPPtrValue(const BoundValue& bound, int32_t instanceId) const = 0;
    virtual int32_t GetPPtrValue(const BoundValue& bound) const = 0;
    // Turns an attribute path into the binding's attribute; false when this handler has none.
    virtual bool GenerateBinding(const core::string& attribute, bool isPPtrCurve, CurveBinding& outBinding) const = 0;
    // Binds the curve to the target; the value's type, or null when it cannot be bound.
    virtual const TypeRecord* BindValue(Object& target, const CurveBinding& binding, BoundValue& outBound) const = 0;
    // Names for tools that show bindings; empty by default.
    virtual core::string GetAttributeText(const CurveBinding&) const { return core::string(); }
    virtual core::string SerializedPropertyPathToCurveAttribute(Object&, const char*) const { return core::string(); }
};
