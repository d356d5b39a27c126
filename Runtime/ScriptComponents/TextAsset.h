#pragma once
// TextAsset: an asset that holds text or raw bytes (zero bytes included) in m_Script. It is
// loaded like any named asset and only stores its data; scripts read it. Main thread, like
// every asset change; the text may be read from any thread while nobody sets it. Nothing fails.

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Objects/NamedObject.h"

#include <cstdint>

class TextAsset : public NamedObject
{
    VIREL_DECLARE_OBJECT_CLASS(TextAsset, NamedObject)
    VIREL_DECLARE_SERIALIZE(TextAsset)
    static constexpr int32_t kPersistentTypeID = 49;
    // The meta flags of the stored "m_Script" string (its array carries 1).
    static constexpr uint32_t kScriptMetaFlags = 0x4000001;

    explicit TextAsset(MemoryLabel label, ObjectCreationMode mode = kCreateObjectDefault);
    ~TextAsset() override;

    void AwakeFromLoad(AwakeFromLoadMode mode) override;

    const core::string& GetText() const { return m_Script; }
    void SetText(const char* data, size_t size) { m_Script.assign(data, size); }
    void SetText(const core::string& text) { m_Script = text; }

    // Stored form: NamedObject's part, then "m_Script" (string, meta flags 0x4000001), aligned.
    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

protected:
    // The text without its own field: for classes that store other things after the name.
    template <typename TransferFunction> void TransferNameOnly(TransferFunction& transfer)
    {
        NamedObject::Transfer(transfer);
    }

    core::string m_Script;
};
