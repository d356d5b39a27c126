#pragma once
// The runtime form of a shader: a RuntimeShader holds its RuntimeSubShaders (its own in stored
// order, then copies of its fallback's), each holding ShaderPasses, whose ShaderState holds the
// render-state values, the device state objects made from them per key, and one ShaderProgram per
// stage. The Shader asset builds it from its SerializedShader after load (BuildRuntimeShader),
// which also appends the fallback, checks the named dependencies and prunes what the device
// cannot run; the asset then asks for the sub-shader of each rendering path (SelectSubShaders).
//
// Ownership: a RuntimeShader owns its sub-shaders and its default property sheet; a sub-shader
// holds one reference on each of its passes, and a pass state one on each of its programs. Passes
// are shared between sub-shaders of several shaders (use passes, fallback copies) and counted
// with plain integers, so passes and shaders are built, pruned and destroyed on the main thread
// only; programs are counted atomically, since the render thread may still hold one.
//
// Shaders named by another shader (fallback, use passes, dependencies) are found through the
// hook the Shader asset installs (SetRuntimeShaderAssetHooks); without it nothing is found.
// A shader whose build is under way is never found again by the builds it starts, so fallback or
// use-pass cycles end as "not found". Failures are console lines or log entries; the build goes
// on and never returns a null shader.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Interfaces/HookTable.h"
#include "Runtime/Core/Threads/ReadWriteSpinLock.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Shaders/ShaderTags.h"

#include <cstdint>

class GfxDevice;
class GrabTextureRecordMap;
class NamedObject;
class Shader;
class ShaderProgram;
class ShaderPassState;
class ShaderPropertySheet;
class ShaderSubProgram;
struct PassStateOverride;
struct RuntimeShader;
struct SerializedPass;
struct SerializedProgram;
struct SerializedShader;
struct SerializedShaderState;
struct SerializedSubShader;
struct ShaderSubProgramOwner;

// The Shader asset's list of the shaders it refers to by name.
typedef core::vector<PPtr<Shader>, kMemShader> ShaderDependencyList;
typedef core::map<ShaderTagID, ShaderTagID, std::less<ShaderTagID>, kMemShader> ShaderTagMap;

enum
{
    kShaderStageCount = 6, // 0 never stored, 1 vertex, 2 fragment, 3 geometry, 4 hull, 5 domain
    kShaderRenderTargetCount = 8,
    kShaderPassCategoryCount = 6,
    kShaderPassCategoryNone = 6,
    // The pass types that belong to a rendering path: 1-7, 10 and 12.
    kShaderPassTypesWithCategoryMask = 0x14FE,
    // Vertex-lit, forward and light prepass: the paths whose passes are lit.
    kShaderLitPassCategoryMask = 13,
    kDefaultShaderRenderQueue = 2000,
    kGlobalMaximumShaderLODDefault = 2147483647,
    // Property ids below this are the name table's; above, built-in parameters.
    kFirstBuiltinPropertyID = 0x40000000,
};

// The rendering paths a pass type belongs to.
enum ShaderPassCategory
{
    kPassCategoryVertexLit = 0,
    kPassCategoryVertexLitLightmapped = 1,
    kPassCategoryForward = 2,
    kPassCategoryLightPrepass = 3,
    kPassCategoryDeferred = 4,
    kPassCategoryMotionVectors = 5,
};

// The category of each ShaderPassType, kShaderPassCategoryNone for passes of no path.
extern const int32_t kShaderPassCategoryOfType[kShaderPassTypeCount];

enum ShaderPassKind
{
    kShaderPassKindNormal = 0,
    kShaderPassKindUse = 1, // never survives the build
    kShaderPassKindGrab = 2,
};

enum ShaderPassFlags
{
    kShaderPassFlagSoftVegetation = 1 << 0,
    kShaderPassFlagOnlyDirectional = 1 << 1,
};

// A render-state value: the literal value, or (name set) the named property's value when the
// state is used; value is then 0.
struct ShaderStateValue
{
    float value = 0.0f;
    FastPropertyName name;

    ShaderStateValue() = default;
    explicit ShaderStateValue(float literal) : value(literal) {}
    bool IsLiteral() const { return name.index == -1; }
};

// One set of device state objects, made for a key from the state's values. The device owns the
// objects; the blend description is kept beside them because a device state object is opaque.
// Shaders can outlive the device (the shared default runtime shader does), so the entry names the
// device by its serial: the objects are used only on that device, freed with it.
struct ShaderStateCacheEntry
{
    int32_t key = 0;
    uint32_t deviceSerial = 0; // 0 while the entry holds no objects
    const CachedBlendState* blend = nullptr;
    const CachedDepthState* depth = nullptr;
    const CachedRasterState* raster = nullptr;
    const CachedStencilState* stencil = nullptr;
    BlendStateDesc blendDesc = {};
};

struct ShaderBlendValues
{
    ShaderStateValue srcBlend{1.0f};
    ShaderStateValue destBlend{0.0f};
    ShaderStateValue srcBlendAlpha{1.0f};
    ShaderStateValue destBlendAlpha{0.0f};
    ShaderStateValue blendOp{0.0f};
    ShaderStateValue blendOpAlpha{0.0f};
    ShaderStateValue colMask{15.0f};
};

struct ShaderStencilOpValues
{
    ShaderStateValue comp{8.0f};
    ShaderStateValue pass{0.0f};
    ShaderStateValue fail{0.0f};
    ShaderStateValue zFail{0.0f};

    // All four literal and equal to (always, keep, keep, keep).
    bool IsDefault() const;
};

struct ShaderState
{
    ShaderState();
    ~ShaderState();
    ShaderState(const ShaderState&) = delete;
    ShaderState& operator=(const ShaderState&) = delete;

    // Stores the program in the stage's slot with one more reference when it holds a variant;
    // otherwise marks the state as having lost a program and leaves the slot empty.
    void SetProgram(int stage, ShaderProgram* program);
    // Drops the state's reference on every program.
    void ReleasePrograms();
    // Removes from every program the variants whose keyword sets the state collected as failed;
    // a program left without variants sets m_LostProgram.
    void RemoveVariantsOfFailedKeywordSets();
    // Whether the program of a stage has shadow variants (false for an empty slot).
    bool StageHasShadowVariants(int stage) const;

    // The variant of every stage for the pass state's keywords (null where a stage has none),
    // their GPU programs made. Failed keyword combinations are retried, recorded in the state and
    // their variants removed when the pass state allows it; after ten failures, or when the
    // device cannot draw what is left, the error shader's first pass stands in and the shader
    // is queued for rebuild or reset (ShaderVariantChoice.cpp).
    void ChooseSubPrograms(Shader* shader, ShaderSubProgram* out[kShaderStageCount], const ShaderPassState& passState);
    // RemoveVariantsOfFailedKeywordSets when some program still has a variant of a failed set;
    // answers whether it had.
    bool RemoveFailedVariants();

    // The device state objects from the values, properties read from the first sheet, then the
    // second (either may be null).
    void CreateDeviceStates(GfxDevice& device, const ShaderPropertySheet* first, const ShaderPropertySheet* second,
                            ShaderStateCacheEntry& out) const;
    // The blend description CreateDeviceStates would make.
    BlendStateDesc ResolveBlendState(const ShaderPropertySheet* first, const ShaderPropertySheet* second) const;
    // Adds an entry for the key, made on the current device, unless one exists (false then); an
    // existing entry made on another device has its objects made again on this one.
    bool PrepareStateCache(int32_t key, const ShaderPropertySheet* first, const ShaderPropertySheet* second);
    // The entry of the key, or entry 0 when none has it; null while the cache is empty. Its
    // objects are the device's only when its deviceSerial is the device's.
    const ShaderStateCacheEntry* FindStateCacheEntry(int32_t key) const;
    bool IsSupportedByDevice() const;
    void CollectStateProperties(const ShaderPropertySheet* defaults, dynamic_array<int32_t>& shaderStatePropertyIDs);
    // The number of render targets whose blend values are used: 8 with separate blending, else 1.
    int GetUsedRenderTargetCount() const { return m_SeparateBlend ? kShaderRenderTargetCount : 1; }

    dynamic_array<ShaderStateCacheEntry> m_StateCache;
    ShaderStateValue m_StencilRef;
    ShaderProgram* m_Programs[kShaderStageCount];
    bool m_LostProgram = false;
    dynamic_array<int32_t> m_PropertyIDs;
    bool m_DependsOnUndeclaredProperties = false;
    ShaderBlendValues m_Blend[kShaderRenderTargetCount];
    ShaderStateValue m_AlphaToMask;
    bool m_SeparateBlend = false;
    ShaderStateValue m_ZWrite{1.0f};
    ShaderStateValue m_ZTest{2.0f};
    ShaderStateValue m_Culling{2.0f};
    ShaderStateValue m_OffsetUnits;
    ShaderStateValue m_OffsetFactor;
    ShaderStateValue m_ZClip{1.0f};
    ShaderStateValue m_StencilReadMask{255.0f};
    ShaderStateValue m_StencilWriteMask{255.0f};
    ShaderStencilOpValues m_StencilOp;
    ShaderStencilOpValues m_StencilOpFront;
    ShaderStencilOpValues m_StencilOpBack;
    int32_t m_PassType = kPassAlways;
    int32_t m_GpuProgramID = -1;
    dynamic_array<ShaderKeywordSet> m_FailedKeywordSets;
    mutable ReadWriteSpinLock m_FailedLock;
};

struct ShaderPass
{
    ShaderPass();
    ShaderPass(const ShaderPass&) = delete;
    ShaderPass& operator=(const ShaderPass&) = delete;

    // Plain counts: passes belong to the main thread. The last Release destroys the pass.
    void Retain() { ++m_RefCount; }
    void Release();

    // The value of a tag of the pass, 0 when absent.
    ShaderTagID FindTag(ShaderTagID tag) const;
    // m_State.m_PassType from the light mode, m_Flags from the option tags.
    void ComputePassType();
    bool IsSupported(const char* shaderName) const;

    // Applies the pass on the main-thread device (ShaderPassApply.cpp): a grab pass grabs; a
    // normal pass chooses its variants, hands them with their values to the device and sets the
    // state objects of the key (entry 0 when the key has none), parts of them replaced by the
    // override. Answers the vertex program's channel mask, -1 for other passes or without a
    // vertex program; outPrograms (six, or null) receives the chosen sub-programs.
    int32_t Apply(int32_t key, const ShaderPropertySheet* first, ShaderPassState& passState, Shader* shader,
                  GrabTextureRecordMap* grabs, ShaderSubProgram** outPrograms, const PassStateOverride* override);
    // A hash of the pass, the keywords and the parameter values its variants for them would read;
    // meaningful within one run only.
    uint32_t ComputeParameterHash(const ShaderKeywordSet& keywords, const ShaderPropertySheet* first,
                                  const ShaderPassState& passState) const;

    ShaderState m_State;
    core::string m_Name{kMemString};
    int32_t m_Type = kShaderPassKindNormal;
    int32_t m_RefCount = 1;
    uint8_t m_Flags = 0;
    ShaderTagMap m_Tags;
    FastPropertyName m_GrabTextureName; // -1: "_GrabTexture"
    dynamic_array<int32_t> m_PropertyIDs;
    bool m_HasInstancingVariant = false;

    // Release destroys the pass; nothing else should.
    ~ShaderPass();
};

// Inserts the id at its sorted place in an ascending list unless present.
void InsertSortedPropertyID(dynamic_array<int32_t>& ids, int32_t id);

struct RuntimeSubShader
{
    RuntimeSubShader();
    // Releases the passes.
    ~RuntimeSubShader();
    RuntimeSubShader(const RuntimeSubShader&) = delete;
    RuntimeSubShader& operator=(const RuntimeSubShader&) = delete;

    ShaderTagID FindTag(ShaderTagID tag) const;
    // Appends every pass named exactly so, with one reference each; answers how many.
    int FindPassesByName(const char* name, dynamic_array<ShaderPass*>& out) const;
    // Removes the passes the device cannot run; false when the sub-shader is unusable.
    bool RemoveUnsupportedPasses(const char* shaderName);
    // The index of the first shadow-caster pass, -1 when none.
    int32_t FindShadowCasterPass() const;
    // The category mask, pass flags, shadow-caster pass and queue (before selection); an
    // undefined queue is logged against the owning asset (its name, "Unknown" without one).
    void ComputeInfo(const NamedObject* shader);
    // Releases and erases the pass at the index.
    void RemovePass(size_t index);

    dynamic_array<ShaderPass*> m_Passes;
    int32_t m_PassCount = 0;
    ShaderTagMap m_Tags;
    int32_t m_LOD = 0;
    int32_t m_CategoryMask = 0;
    bool m_HasForwardAddPass = false;
    bool m_ForwardBaseOnlyDirectional = false;
    bool m_ForwardAddShadows = false;
    bool m_HasLitPasses = false;
    bool m_CastsShadows = true;
    int32_t m_ShadowCasterPass = -1;
    int32_t m_RenderQueue = -1;
};

struct RuntimeShaderDependency
{
    core::string from{kMemString};
    core::string to{kMemString};
};

struct RuntimeShader
{
    RuntimeShader();
    RuntimeShader(const RuntimeShader&) = delete;
    RuntimeShader& operator=(const RuntimeShader&) = delete;

    // With activeOnly, the tag's value in the active sub-shader; otherwise in the first
    // sub-shader that has it; 0 when absent.
    ShaderTagID FindTag(ShaderTagID tag, bool activeOnly) const;
    // The sub-shader's own queue, or the shader's when it has none.
    int32_t GetSubShaderRenderQueue(int index) const;

    // Appends copies of the fallback shader's sub-shaders.
    void ResolveFallback(const SerializedShader& serialized, ShaderDependencyList& dependencies, bool baked);
    // Reports missing named dependencies, prunes, and collects the states' properties.
    void CheckDependencies(const SerializedShader& serialized, ShaderDependencyList& dependencies, bool baked);
    // Moves every unusable sub-shader to m_RemovedSubShaders.
    void RemoveUnsupportedSubShaders();
    // RemoveUnsupportedSubShaders, then destroys the removed ones.
    void PruneUnsupported();
    // The category choices, the active sub-shader, the queue, the projector and batching flags.
    void SelectSubShaders(const NamedObject* shader);
    // ShaderState::PrepareStateCache for every pass of every sub-shader.
    void PrepareStateCaches(int32_t key, const ShaderPropertySheet* first, const ShaderPropertySheet* second);

    dynamic_array<RuntimeSubShader*> m_SubShaders;
    dynamic_array<RuntimeSubShader*> m_RemovedSubShaders;
    int32_t m_CategorySubShader[kShaderPassCategoryCount];
    int32_t m_ActiveSubShader = 0;
    int32_t m_RenderQueue = kDefaultShaderRenderQueue;
    int32_t m_MaximumLOD = -1; // -1: the global maximum LOD
    bool m_IgnoreProjector = false;
    int32_t m_DisableBatching = 0;
    bool m_HasLitPasses = false;
    dynamic_array<int32_t> m_StatePropertyIDs;
    ShaderPropertySheet* m_DefaultProperties = nullptr;
    core::string m_Name{kMemString};
    core::string m_CustomEditorName{kMemString};
    core::string m_FallbackName{kMemString};
    core::vector<RuntimeShaderDependency, kMemShader> m_Dependencies;

    // DestroyRuntimeShader destroys a shader; nothing else should.
    ~RuntimeShader();
};

// ---- Building

RuntimeShader* BuildRuntimeShader(const SerializedShader& serialized, ShaderDependencyList& dependencies, bool baked,
                                  Shader* owner);
RuntimeSubShader* BuildRuntimeSubShader(const SerializedSubShader& serialized, ShaderDependencyList& dependencies,
                                        bool baked, Shader* owner);
ShaderPass* BuildShaderPass(const SerializedPass& serialized, Shader* owner);
ShaderPass* BuildGrabPass(const SerializedPass& serialized);
void BuildShaderState(const SerializedShaderState& serialized, ShaderState& state, dynamic_array<int32_t>& propertyIDs);
// The program with the variants sub-program creation accepted, holding one reference.
ShaderProgram* BuildShaderProgram(const SerializedProgram& serialized, int stage, int gpuProgramID,
                                  dynamic_array<int32_t>& propertyIDs, Shader* owner);
// Drops one reference on a program (null is ignored); the last destroys it.
void ReleaseShaderProgramReference(ShaderProgram* program);
// A sub-shader sharing the passes (one more reference each); its derived information is reset.
RuntimeSubShader* CopyRuntimeSubShader(const RuntimeSubShader& source);
// Releases the default sheet and destroys the sub-shaders of both lists.
void DestroyRuntimeShader(RuntimeShader* shader);

// ---- What the Shader asset provides

struct RuntimeShaderAssetHooks
{
    // The shader of the name: a baked shader searches the list, otherwise it is found by name
    // and appended to the list; null when none. A shader found that waits for its build (and is
    // not itself under way) may be built first.
    Shader* (*findDependencyShader)(const char* name, ShaderDependencyList& dependencies, bool baked);
    // The shader's runtime form, building it first when it is not built; null when it has none.
    RuntimeShader* (*getRuntimeShader)(Shader* shader);
    // What sub-program creation needs of the shader (its program blob, names and instance id).
    void (*describeSubProgramOwner)(Shader* shader, ShaderSubProgramOwner& out);
};
// Main thread; the hooks must outlive their use. Null removes them; a null hook answers nothing.
VIREL_DECLARE_HOOK_TABLE(RuntimeShaderAssetHooks);

// The shader named by a shader under build, or null when there is none or its build is itself
// under way (a cycle).
Shader* FindDependencyShader(const char* name, ShaderDependencyList& dependencies, bool baked);
RuntimeShader* GetDependencyRuntimeShader(Shader* shader);
// The shader's program blob, names and instance id for sub-program creation; empty (no blob,
// no names, id 0) without a shader or a hook.
void DescribeSubProgramOwner(Shader* shader, ShaderSubProgramOwner& out);

// ---- Selection globals

// Parses a queue text ("Geometry", "Transparent-100", ...); false leaves out untouched.
bool ParseRenderQueue(const char* text, int32_t& out);

// The maximum LOD of shaders whose own is -1. Set once, when the first Shader is constructed or
// graphics start; the flag clears when the error shader's runtime form is released.
int32_t GetGlobalMaximumShaderLOD();
void EnsureGlobalMaximumShaderLOD();
void ResetGlobalMaximumShaderLODFlag();

// The render-pipeline name a sub-shader's "RenderPipeline" tag must equal to be chosen; empty.
const core::string& GetGlobalRenderPipelineName();
void InitializeGlobalRenderPipelineName();
void CleanupGlobalRenderPipelineName();
