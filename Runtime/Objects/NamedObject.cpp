/*
 * Gives a named object its text from two sources, run-time callers and serialized data, which
 * differ in the memory label they intern under and in whether equal text is skipped.
 */
#include "Runtime/Objects/NamedObject.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

#include <cstring>

VIREL_IMPLEMENT_ABSTRACT_OBJECT_CLASS(NamedObject, "", NamedObject::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(NamedObject)

NamedObject::NamedObject(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}

NamedObject::~NamedObject()
{
    m_Name.Release();
}

void NamedObject::SetName(const char* name)
{
    // An empty string is a valid name and passes; null is refused before strcmp, which needs a
    // real string.
    if (name == nullptr)
    {
        ErrorStringMsg("NamedObject::SetName was given a null name; the name \"%s\" is kept.", m_Name.c_str());
        return;
    }
    if (std::strcmp(m_Name.c_str(), name) == 0)
        return;
    m_Name.Create(name, GetMemoryLabel());
}

void NamedObject::SetNameFromSerializedData(const char* name)
{
    if (name == nullptr)
    {
        ErrorStringMsg("NamedObject: no name text in the serialized data; the name \"%s\" is kept.", m_Name.c_str());
        return;
    }
    // Unlike SetName, this interns again even when the text is unchanged.
    m_Name.Create(name, kMemString);
}
