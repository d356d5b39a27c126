/*
 * Defines the stored form of a text asset in one Transfer template shared by the transfer types,
 * so the order of its calls is the data layout.
 */
#include "Runtime/ScriptComponents/TextAsset.h"

#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

VIREL_IMPLEMENT_OBJECT_CLASS(TextAsset, "", TextAsset::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(TextAsset)

TextAsset::TextAsset(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode), m_Script(kMemTextAsset) {}

TextAsset::~TextAsset() {}

void TextAsset::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
}

template <typename TransferFunction> void TextAsset::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Script, "m_Script", kScriptMetaFlags);
    // Text can have any byte length, so padding is needed before whatever follows.
    transfer.Align();
}
