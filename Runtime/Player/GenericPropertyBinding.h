#pragma once
// GenericPropertyBinding: makes up to 16 named float properties of a native class animatable
// without the animation module knowing the class. The class registers each property once, at
// class initialisation, under its serialized path ("m_Intensity", "m_Color.r") with a getter
// and a setter; curves find a property by the CRC-32 of that path, exactly (case counts).
// Object-reference curves are never bound. Registration past 16 properties is refused with a
// logged error. Same threads as IAnimationBinding.

#include "Runtime/Core/Interfaces/IAnimationBinding.h"

class GenericPropertyBinding : public IAnimationBinding
{
public:
    typedef float (*GetFloatFunction)(Object& target, const BoundValue& bound);
    typedef void (*SetFloatFunction)(Object& target, const BoundValue& bound, float value);

    enum
    {
        kMaxProperties = 16
    };

    // Registration order is the property index order.
    void Register(const char* propertyPath, const TypeRecord* valueType, GetFloatFunction getter,
                  SetFloatFunction setter);
    uint32_t GetPropertyCount() const { return m_Count; }

    float GetFloatValue(const BoundValue& bound) const override;
    void SetFloatValue(const BoundValue& bound, float value) const override;
    void SetPPtrValue(const BoundValue&, int32_t) const override {}
    int32_t GetPPtrValue(const BoundValue&) const override { return 0; }
    bool GenerateBinding(const core::string& attribute, bool isPPtrCurve, CurveBinding& outBinding) const override;
    const TypeRecord* BindValue(Object& target, const CurveBinding& binding, BoundValue& outBound) const override;

private:
    // The index of the first property with this hash, or -1.
    int FindProperty(uint32_t hash) const;
    bool IsBound(const BoundValue& bound) const;

    uint32_t m_Hashes[kMaxProperties] = {};
    GetFloatFunction m_Getters[kMaxProperties] = {};
    SetFloatFunction m_Setters[kMaxProperties] = {};
    const TypeRecord* m_ValueTypes[kMaxProperties] = {};
    uint32_t m_Count = 0;
};
