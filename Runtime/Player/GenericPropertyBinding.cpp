/*
 * Maps property names to getter and setter pairs held in parallel arrays that share one index.
 * GenerateBinding turns a name into the hash stored in a curve, BindValue turns that hash into an
 * index and a target object, and the float accessors then call through the index without searching
 * again. Entries are only appended, so an index handed out earlier stays valid when more
 * properties are registered.
 */
#include "Runtime/Player/GenericPropertyBinding.h"

#include "Runtime/Core/Hash/CRC32.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Strings/StringUtility.h"

#include <cstring>

void GenericPropertyBinding::Register(const char* propertyPath, const TypeRecord* valueType, GetFloatFunction getter,
                                      SetFloatFunction setter)
{
    // A seventeenth property would be written past the fixed arrays.
    if (m_Count >= kMaxProperties)
    {
        LogMessage(Format("Cannot bind property '%s': at most %d properties fit one binding.", propertyPath,
                          static_cast<int>(kMaxProperties))
                       .c_str(),
                   0, __FILE__, __LINE__, kLogModeErrorFile);
        return;
    }
    // This must hash the same bytes as GenerateBinding does, without the terminator, or no curve
    // would find the property. If two entries share a hash, the earlier one is found.
    m_Hashes[m_Count] = ComputeCRC32(propertyPath, std::strlen(propertyPath));
    m_ValueTypes[m_Count] = valueType;
    m_Getters[m_Count] = getter;
    m_Setters[m_Count] = setter;
    ++m_Count;
}

int GenericPropertyBinding::FindProperty(uint32_t hash) const
{
    for (uint32_t i = 0; i < m_Count; ++i)
    {
        if (m_Hashes[i] == hash)
            return static_cast<int>(i);
    }
    return -1;
}

bool GenericPropertyBinding::IsBound(const BoundValue& bound) const
{
    // The sign is tested before the cast, since -1 as unsigned would be a huge index.
    return bound.targetObject != nullptr && bound.customValue >= 0 &&
           static_cast<uint32_t>(bound.customValue) < m_Count;
}

float GenericPropertyBinding::GetFloatValue(const BoundValue& bound) const
{
    // An unbound value or a property registered without a getter reads as 0.
    if (!IsBound(bound) || m_Getters[bound.customValue] == nullptr)
        return 0.0f;
    return m_Getters[bound.customValue](*bound.targetObject, bound);
}

void GenericPropertyBinding::SetFloatValue(const BoundValue& bound, float value) const
{
    if (IsBound(bound) && m_Setters[bound.customValue] != nullptr)
        m_Setters[bound.customValue](*bound.targetObject, bound, value);
}

bool GenericPropertyBinding::GenerateBinding(const core::string& attribute, bool isPPtrCurve,
                                             CurveBinding& outBinding) const
{
    if (isPPtrCurve)
        return false;
    const uint32_t hash = ComputeCRC32(attribute.c_str(), attribute.size());
    if (FindProperty(hash) < 0)
        return false;
    // Only the attribute is written, and only on success; the caller fills the remaining fields.
    outBinding.attribute = hash;
    return true;
}

const TypeRecord* GenericPropertyBinding::BindValue(Object& target, const CurveBinding& binding,
                                                    BoundValue& outBound) const
{
    if (binding.isPPtrCurve != 0)
        return nullptr;
    const int index = FindProperty(binding.attribute);
    if (index < 0)
        return nullptr;
    // The index is what the float accessors later use to pick the getter or setter. The cast is
    // needed because this method is const while the bound value stores a mutable pointer.
    outBound.customValue = index;
    outBound.customBinding = const_cast<GenericPropertyBinding*>(this);
    outBound.targetObject = &target;
    return m_ValueTypes[index];
}
