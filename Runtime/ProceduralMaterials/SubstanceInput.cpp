/*
 * Supports the tweakable inputs of a material: how type codes map to component counts, how a
 * string value takes the kit's form, how inputs are copied and how they are stored. Copies
 * duplicate the plain fields but share one counted kit string record, so both copying and
 * destroying an input go through SetKitString to keep the count right. The Transfer templates
 * visit an input with its nested value and items in a fixed order, and a read finishes by marking
 * the input as changed.
 */
#include "Runtime/ProceduralMaterials/SubstanceInput.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Strings/UTF8.h"
#include "Runtime/ProceduralMaterials/ProceduralTransfer.h"
#include "Runtime/Serialize/StoredMapTransfer.h"

#include <atomic>
#include <type_traits>

namespace
{
// Indexed by the type code: code 9 gives 3 components, code 5 gives -1.
const int kComponentCounts[11] = {1, 2, 3, 4, 1, -1, -1, -1, 2, 3, 4};
} // namespace

int SubstanceInputComponentCount(int32_t internalType)
{
    return internalType >= 0 && internalType <= 10 ? kComponentCounts[internalType] : -1;
}

bool IsSubstanceIntegerInputType(int32_t internalType)
{
    return internalType == 4 || (internalType >= 8 && internalType <= 10);
}

// ---- Kit string record

SubstanceKitString::SubstanceKitString(MemoryLabel memoryLabel)
    : label(memoryLabel), references(1), units(kMemSubstance)
{
}

// The caller receives the first reference. The text "ab" becomes the units 97, 98, 0.
SubstanceKitString* SubstanceKitString::Create(const core::string& text)
{
    SubstanceKitString* record = VIREL_NEW(SubstanceKitString, kMemSubstance)(kMemSubstance);
    // Malformed UTF-8 is handed over as the empty string.
    if (!StringToUTF32Array(text, record->units))
        record->units.clear();
    // Appended after the clear above, so malformed text still gives a terminated string of one
    // unit.
    record->units.push_back(0);
    return record;
}

void SubstanceKitString::Release()
{
    // Acquire-release: the last holder sees every write the others made before letting go.
    if (references.fetch_sub(1, std::memory_order_acq_rel) == 1)
    {
        // Copied out because the label lives in the record being destroyed.
        const MemoryLabel memoryLabel = label;
        VIREL_DELETE(this, memoryLabel);
    }
}

// ---- Input

SubstanceInput::SubstanceInput(const SubstanceInput& other)
{
    *this = other;
}

// The copy constructor also comes through here and relies on the default member values, so that
// SetKitString finds a null previous record in a new object.
SubstanceInput& SubstanceInput::operator=(const SubstanceInput& other)
{
    if (this == &other)
        return *this;
    name = other.name;
    label = other.label;
    group = other.group;
    visibleIf = other.visibleIf;
    type = other.type;
    value = other.value;
    internalType = other.internalType;
    internalIndex = other.internalIndex;
    internalIdentifier = other.internalIdentifier;
    linkedIdentifier = other.linkedIdentifier;
    // SetKitString takes over a reference, so the copy needs one of its own first.
    if (other.kitStringValue != nullptr)
        other.kitStringValue->Retain();
    SetKitString(other.kitStringValue);
    componentLabels = other.componentLabels;
    minimum = other.minimum;
    maximum = other.maximum;
    step = other.step;
    enumValues = other.enumValues;
    flags = other.flags;
    alteredTexturesUID = other.alteredTexturesUID;
    return *this;
}

SubstanceInput::~SubstanceInput()
{
    SetKitString(nullptr);
}

void SubstanceInput::SetKitString(SubstanceKitString* record)
{
    SubstanceKitString* previous = kitStringValue;
    kitStringValue = record;
    if (previous != nullptr)
        previous->Release();
}

// ---- Stored forms

template <typename TransferFunction> void SubstanceValue::Transfer(TransferFunction& transfer)
{
    // A remap pass deals in object references, so the scalars and the string are left out.
    if constexpr (!std::is_same<TransferFunction, RemapTransfer>::value)
    {
        transfer.Transfer(scalar[0], "scalar[0]");
        transfer.Transfer(scalar[1], "scalar[1]");
        transfer.Transfer(scalar[2], "scalar[2]");
        transfer.Transfer(scalar[3], "scalar[3]");
    }
    transfer.Transfer(texture, "texture");
    if constexpr (!std::is_same<TransferFunction, RemapTransfer>::value)
        transfer.Transfer(stringvalue, "stringvalue");
}

template <typename TransferFunction> void SubstanceEnumItem::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(value, "value");
    transfer.Transfer(text, "text");
}

template <typename TransferFunction> void SubstanceInput::Transfer(TransferFunction& transfer)
{
    if constexpr (std::is_same<TransferFunction, RemapTransfer>::value)
    {
        // Only the value's texture is a reference.
        transfer.Transfer(value, "value");
        return;
    }
    else
    {
        // The order of these calls, with the Align calls between them, is the stored form the
        // header describes, so reads and writes must keep it alike.
        transfer.Transfer(name, "name");
        transfer.Transfer(label, "label");
        transfer.Transfer(group, "group");
        transfer.Transfer(visibleIf, "visibleIf");
        transfer.Transfer(type, "type");
        transfer.Transfer(value, "value");
        transfer.Transfer(internalType, "internalType");
        transfer.Transfer(internalIndex, "internalIndex");
        transfer.Transfer(internalIdentifier, "internalIdentifier");
        transfer.Transfer(componentLabels, "componentLabels");
        transfer.Align();
        transfer.Transfer(minimum, "minimum");
        transfer.Transfer(maximum, "maximum");
        transfer.Transfer(step, "step");
        transfer.Transfer(flags, "flags");
        TransferStoredSet(transfer, alteredTexturesUID, "alteredTexturesUID");
        transfer.Transfer(enumValues, "enumValues");
        transfer.Align();
        // A read of flags 0x7 ends as 0xB: the hint bit 0x4 goes and the dirty bit 0x8 is set.
        // Writes leave the flags alone.
        if constexpr (procedural_transfer::IsRead<TransferFunction>())
            flags = (flags & ~uint32_t(kInputHint)) | kInputDirty;
    }
}

#define VIREL_INSTANTIATE_SUBSTANCE_TRANSFER(Kind)                                                                     \
    template void SubstanceValue::Transfer<Kind>(Kind&);                                                               \
    template void SubstanceEnumItem::Transfer<Kind>(Kind&);                                                            \
    template void SubstanceInput::Transfer<Kind>(Kind&);
VIREL_FOR_EACH_PROCEDURAL_TRANSFER(VIREL_INSTANTIATE_SUBSTANCE_TRANSFER)
