#pragma once
// NamedObject: the abstract base of asset classes, an object that carries a name. The name is
// an InternedString, so common names cost nothing and others are one counted block. Its one
// serialized field is "m_Name", a string (int32 length, the characters, then alignment to 4).
//
// Label rule: a name set at run time is interned under the object's own memory label; a name
// read from a file is interned under the String label. Setting a name equal to the current one
// changes nothing, so a loaded name keeps its block.
//
// Threads: like every object, a NamedObject is changed by one owner at a time; GetName may be
// read from any thread while nobody sets the name. Failure: a null name is refused with a
// logged error and the name is kept; nothing is thrown.

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Objects/InternedString.h"
#include "Runtime/Objects/Object.h"

class NamedObject : public EditorExtension
{
    VIREL_DECLARE_OBJECT_CLASS(NamedObject, EditorExtension)
    VIREL_DECLARE_SERIALIZE(NamedObject)
    static constexpr int32_t kPersistentTypeID = 130;
    // The serialized field that holds the name.
    static constexpr const char* kNameField = "m_Name";

    explicit NamedObject(MemoryLabel label, ObjectCreationMode mode = kCreateObjectDefault);
    ~NamedObject() override;

    const char* GetName() const override { return m_Name.c_str(); }
    // Re-interns the name under the object's label when the text differs from the current name.
    void SetName(const char* name) override;

    // The name read from serialized data, interned under the String label (used by the reads of
    // the name field; a missing field leaves the name as it was and never comes here).
    void SetNameFromSerializedData(const char* name);

    const InternedString& GetNameString() const { return m_Name; }

    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        Super::Transfer(transfer);
        core::string name(m_Name.c_str(), kMemTempAlloc);
        transfer.Transfer(name, kNameField);
        if (transfer.IsReading() && transfer.DidReadLastProperty())
            SetNameFromSerializedData(name.c_str());
    }

private:
    InternedString m_Name;
};
