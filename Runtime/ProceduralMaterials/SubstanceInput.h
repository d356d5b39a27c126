#pragma once
// One tweakable input of a procedural material: its identity in the package (name, the kit's
// type code, index and identifier), its presentation (label, group, visibility, component
// labels, range, step, enumeration items), its value, its state flags and the outputs a change
// of it alters.
//
// Stored form, in every transfer kind: "name", "label", "group", "visibleIf" (strings), "type"
// (int), "value" (SubstanceValue: "scalar[0]".."scalar[3]", "texture" PPtr<Texture2D>,
// "stringvalue"), "internalType" (int), "internalIndex", "internalIdentifier" (unsigned int),
// "componentLabels" (vector of string, aligned), "minimum", "maximum", "step" (float), "flags"
// (unsigned int), "alteredTexturesUID" (set of unsigned int, ascending), "enumValues" (vector
// of SubstanceEnumItem {"value" int, "text" string}, aligned). Both reads end with the hint bit
// cleared and the dirty bit set. The linked identifier and the kit string are never stored.
//
// Threads: an input belongs to whoever holds it (the material on the main thread, a state copy
// on the worker). The kit string record is shared between copies by an atomic count, so copies
// may die on different threads.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Objects/PPtr.h"

#include <atomic>
#include <cstdint>
#include <set>
#include <vector>

class Texture2D;

enum SubstanceInputFlags : uint32_t
{
    kInputNoHint = 0x1,
    kInputModified = 0x2,
    kInputHint = 0x4,
    kInputDirty = 0x8,
    kInputClamp = 0x10,
};

// The engine-side kinds of `SubstanceInput::type` this system tells apart; any other is numeric.
enum
{
    kSubstanceInputTypeEnum = 7,
    kSubstanceInputTypeTexture = 8,
    kSubstanceInputTypeString = 9,
};

// Components of a value of the kit's input type code: 1-4 for the float and integer codes, -1
// for images, strings, the unsupported 7 and every code above 10.
int SubstanceInputComponentCount(int32_t internalType);
// Integer codes (4, 8, 9, 10).
bool IsSubstanceIntegerInputType(int32_t internalType);

struct SubstanceValue
{
    float scalar[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    PPtr<Texture2D> texture;
    core::string stringvalue;

    static const char* GetTypeString() { return "SubstanceValue"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer);
};

struct SubstanceEnumItem
{
    int32_t value = 0;
    core::string text;

    static const char* GetTypeString() { return "SubstanceEnumItem"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer);
};

// The string value in the kit's form: 32-bit code points and a terminating 0, shared between
// copies of an input. Made with one reference under the Substance label.
struct SubstanceKitString
{
    MemoryLabel label;
    std::atomic<int32_t> references;
    dynamic_array<uint32_t, alignof(uint32_t)> units;

    static SubstanceKitString* Create(const core::string& text);
    void Retain() { references.fetch_add(1, std::memory_order_relaxed); }
    // Frees the record with the last reference.
    void Release();

    // Through Create and Release only.
    explicit SubstanceKitString(MemoryLabel memoryLabel);
    ~SubstanceKitString() = default;
};

struct SubstanceInput
{
    core::string name;
    core::string label;
    core::string group;
    core::string visibleIf;
    int32_t type = 1;
    SubstanceValue value;
    int32_t internalType = 0;
    uint32_t internalIndex = 0;
    uint32_t internalIdentifier = 0;
    uint32_t linkedIdentifier = 0;
    SubstanceKitString* kitStringValue = nullptr;
    std::vector<core::string> componentLabels;
    float minimum = -3.40282347e+38f;
    float maximum = 3.40282347e+38f;
    float step = 0.0f;
    std::vector<SubstanceEnumItem> enumValues;
    uint32_t flags = kInputDirty;
    std::set<uint32_t> alteredTexturesUID;

    SubstanceInput() = default;
    SubstanceInput(const SubstanceInput& other);
    SubstanceInput& operator=(const SubstanceInput& other);
    ~SubstanceInput();

    // Replaces the kit string (taking over the caller's reference; null releases it).
    void SetKitString(SubstanceKitString* record);

    // The stored fields are the same whatever the values (LeastStoredSizeTransfer.h).
    static constexpr bool kStoredFieldsFixed = true;
    static const char* GetTypeString() { return "SubstanceInput"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer);
};
