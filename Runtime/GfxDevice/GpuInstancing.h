#pragma once
// GPU instancing: many renderers sharing a mesh and a shader pass drawn in one draw call, each
// instance's own values (world matrix, LOD fade, sprite colour and flip, per-renderer
// properties) fed through arrays of the program's per-instance constant buffer.
//   - InstancingLayout says, for one pass, which properties are per instance, their kinds and
//     sizes, and how many instances one draw can take (the smallest array of that buffer).
//   - CreateInstanceSheet makes the sheet that carries one chunk of instances.
//   - DrawMeshInstancedWithSheet draws one mesh once per element of a user sheet's world
//     matrix array (the command buffers' instanced mesh draw), in chunks, padding short arrays
//     with the pass's defaults.
// The render loops' batch draw over render nodes builds on this (Runtime/Camera).
//
// The shader sees the instance's slot as gl_InstanceID + virel_BaseInstanceID (set per draw to
// the draw's first slot in its chunk plus 0.5), so no base-instance draw support is needed.
//
// Threads: the thread that renders, with GetGfxDevice. Instance sheets are reference counted:
// this code drops its reference as soon as the device has taken the sheet.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

#include <cstdint>

class GpuProgramParamLayout;
class ShaderPropertySheet;
class VertexDeclaration;

// The bits of InstancingLayout::builtinMask, one per built-in per-instance array.
enum InstancingBuiltin : uint32_t
{
    kInstancingLODFade = 1u << 0,
    kInstancingSpriteFlip = 1u << 1,
    kInstancingSpriteColor = 1u << 2,
    kInstancingObjectToWorld = 1u << 3,
    kInstancingWorldToObject = 1u << 4,
};
const int kInstancingBuiltinCount = 5;

// Kinds of layout entries: 0 is a parameter outside the per-instance buffer.
enum InstancingPropertyKind : int32_t
{
    kInstancingPlain = 0,
    kInstancingFloat = 1,
    kInstancingVector = 2,
    kInstancingMatrix = 3,
};

// Property name ids of the built-in arrays (index = bit of builtinMask) and of the per-draw
// base slot, made once.
struct InstancingBuiltinNames
{
    int32_t arrays[kInstancingBuiltinCount];
    int32_t baseInstanceID;
};
const InstancingBuiltinNames& GetInstancingBuiltinNames();

// Bytes per instance of a layout kind (1-3); 0 for anything else.
uint32_t InstancingKindSize(int32_t kind);
// The sheet kind (kShaderPropFloat ...) of a layout kind 1-3.
int InstancingKindToSheetKind(int32_t kind);
// What is written for a matrix no block and no default holds: the identity.
const Matrix4x4f& GetInstancingDefaultMatrix();

// A LOD fade value as the shader receives it: a fade of 0 or less goes up negated, any other
// fade quantised down to sixteenths, at most 15/16.
float QuantizeInstancedLODFade(float fade);

struct InstancingProperty
{
    int32_t name;
    int32_t kind; // InstancingPropertyKind
};

struct InstancingLayout
{
    InstancingLayout();

    // Empties the layout: not instanced.
    void Reset();
    // Fills the layout from the program's six stages (null for absent stages).
    void Build(const GpuProgramParamLayout* const* stages, int stageCount);
    // Whether a renderer with this property block may join an instanced batch of the pass: no
    // textures, buffers or arrays, and no property the pass reads with another kind or outside
    // its per-instance buffer. A null block is compatible.
    bool IsCompatibleBlock(const ShaderPropertySheet* block) const;
    // A new sheet (one reference, label TempJobAlloc) with every per-instance array of the
    // layout reserved for count instances; the caller releases it.
    ShaderPropertySheet* CreateInstanceSheet(uint32_t count) const;
    // The entry of the name, or null.
    const InstancingProperty* FindProperty(int32_t name) const;

    bool IsInstanced() const { return maxInstances > 0; }

    int32_t maxInstances;
    uint32_t builtinMask;
    const ShaderPropertySheet* defaults;
    dynamic_array<InstancingProperty> properties;
    int32_t propertyCount;
    int32_t bytesPerInstance;
};

// Writes count copies of the default of a property of the layout kind to destination: the
// value in defaults when it holds one, otherwise zero (floats, vectors) or the default matrix.
void WriteInstancingDefault(const ShaderPropertySheet* defaults, int32_t name, int32_t kind, uint8_t* destination,
                            uint32_t count);

// The geometry an instanced draw submits.
struct InstancedDrawBuffers
{
    GfxBuffer* indexBuffer = nullptr;
    GfxVertexStream streams[4] = {};
    int streamCount = 0;
    VertexDeclaration* declaration = nullptr;
    uint32_t channelMask = 0;
};

// Draws the geometry as many instances as the user sheet's "virel_ObjectToWorldArray" holds
// (nothing without it), in chunks of at most layout.maxInstances. Arrays of the user sheet
// shorter than the instance count are padded with the layout's defaults. Answers the number of
// draw calls made.
int DrawMeshInstancedWithSheet(const InstancingLayout& layout, const ShaderPropertySheet& userSheet,
                               const InstancedDrawBuffers& buffers, const GfxDrawRange& range);

// Applies "virel_BaseInstanceID" = value to the current device, in a sheet of its own.
void ApplyInstancingBaseID(float value);

// Whether the device offers instancing (bit 0x800 of the caps' shader requirement mask), cached when
// the device is initialised; the render loops instance only when it is set.
bool IsGpuInstancingSupported();
// Refreshes the cached flag from the current caps; the library registers it with the device
// initialisation event.
void RefreshGpuInstancingSupport();
