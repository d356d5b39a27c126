#pragma once
// Material: the asset that binds a shader to property values, keywords and tags. It keeps two
// forms of its values:
// - the saved form: m_SavedProperties (textures with scale and offset, floats and colours, keyed
//   by property name id), the keyword text, the flags; what is stored and what scripts' values
//   are recorded in;
// - the built form, a SharedMaterialData: the shader it was built from, a ShaderPropertySheet
//   holding every property the shader declares with the material's values, the keyword set, the
//   state keys, the tag overrides and the disabled passes. Renderers and render jobs draw from it
//   and may hold references to it on other threads.
//
// The built form is copy-on-write: before any change the material makes sure it is the only
// holder of its SharedMaterialData and copies it otherwise, so a reference a render job holds
// never changes under it. It is built lazily: whatever needs it builds it when it is not built
// or has no shader, and refreshes the state keys when a property the render states or the
// shadow-caster pass read changed (the dirty flag).
//
// Stored form, type version 6, after the NamedObject part: "m_Shader" (PPtr<Shader>),
// "m_ShaderKeywords" (string), "m_LightmapFlags" (unsigned int), "m_EnableInstancingVariants" and
// "m_DoubleSidedGI" (bools), alignment, "m_CustomRenderQueue" (int), "stringTagMap" (map of tag
// name to value name), "disabledShaderPasses" (vector of light-mode names, aligned), alignment,
// then "m_SavedProperties" (VirelPropertySheet, version 3): the maps "m_TexEnvs" (name to
// VirelTexEnv: "m_Texture" PPtr<Texture>, "m_Scale", "m_Offset"), "m_Floats" (name to float) and
// "m_Colors" (name to ColorRGBA), each written sorted by name text. Property names, tags and
// passes are stored as text and become ids when read. A material written before it was built
// lists every property of its shader. Version 2 sheets, whose keys are "FastPropertyName"
// records holding a "name" string, are read by the checked read.
//
// Per-renderer copies: InstantiateForRenderer hands a renderer a copy that belongs to it alone
// ("<name> (Instance)"), made once; changing the copy leaves the shared one alone. A material of
// a class a higher layer owns (a procedural material) starts its copy from that layer's own copy
// of it, through the hook the layer installs with its class (Material::SetInstanceCopyHook).
//
// Threads: materials are changed on the main thread; the transfers run on the thread that reads
// the object. SharedMaterialData crosses threads by its atomic reference count only; job code
// asks for it with GetSharedMaterialDataIfReady, which never builds. Failures are log entries:
// a missing shader draws with the error shader, a shader without a runtime form leaves the data
// unbuilt (setters then write only the saved maps), a missing property reads as zero or null.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Math/Color.h"
#include "Runtime/Core/Math/Vector2.h"
#include "Runtime/Core/Math/Vector4.h"
#include "Runtime/Core/Threads/ThreadSharedObject.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Objects/NamedObject.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Serialize/TransferBase.h"
#include "Runtime/Shaders/ShaderReference.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Shaders/VirelPropertySheet.h"

#include <cstdint>
#include <utility>

class GenerateIDFunctor;
class GrabTextureRecordMap;
class Shader;
class ShaderPassState;
class ShaderSubProgram;
class Texture;
class TypeRegistry;
struct Matrix4x4f;
struct PassStateOverride;
struct ShaderPass;

// The class does not exist in this build yet; its references store under its name.
namespace TransferTraits
{
template <> struct ReferencedClass<PPtr<Texture>>
{
    static const char* Name() { return "Texture"; }
};
} // namespace TransferTraits

// The texture property a material's main texture is.
inline constexpr const char kMainTextureProperty[] = "_MainTex";

// A property sheet held inside another record rather than on its own reference count.
class EmbeddedShaderPropertySheet : public ShaderPropertySheet
{
public:
    explicit EmbeddedShaderPropertySheet(MemoryLabel label) : ShaderPropertySheet(label) {}
    EmbeddedShaderPropertySheet(const ShaderPropertySheet& other, MemoryLabel label) : ShaderPropertySheet(other, label)
    {
    }
    ~EmbeddedShaderPropertySheet() override {}
};

// The built form of a material. Created with one reference (VIREL_NEW(SharedMaterialData,
// kMemMaterial)(kMemMaterial)); the last Release frees it. Written only by the material that
// holds it alone; read by any holder.
class SharedMaterialData : public ThreadSharedObject
{
public:
    enum Flags : uint8_t
    {
        kFlagBuilt = 1 << 0,
        kFlagInstancing = 1 << 1,
        kFlagStateKeysDirty = 1 << 2,
    };
    typedef std::pair<ShaderTagID, ShaderTagID> StringTag;

    explicit SharedMaterialData(MemoryLabel label);
    // A copy of every field under the label, starting at one reference.
    SharedMaterialData(const SharedMaterialData& other, MemoryLabel label);

    bool IsBuilt() const { return (flags & kFlagBuilt) != 0; }
    bool AreStateKeysDirty() const { return (flags & kFlagStateKeysDirty) != 0; }
    void SetFlag(uint8_t flag, bool on) { flags = on ? uint8_t(flags | flag) : uint8_t(flags & ~flag); }
    // The value id of the tag's override, 0 when there is none.
    ShaderTagID FindStringTag(ShaderTagID tag) const;
    bool IsPassDisabled(ShaderTagID lightMode) const;

    Shader* shader = nullptr;
    EmbeddedShaderPropertySheet properties;
    ShaderKeywordSet keywords;
    int32_t shadowCasterHash = 0;
    int32_t stateKey = 0;
    uint8_t flags = 0;
    int32_t ownerInstanceID = 0;
    dynamic_array<ShaderTagID> disabledPassTags;
    // Unique by tag id, ordered by tag id.
    dynamic_array<StringTag> stringTags;

protected:
    ~SharedMaterialData() override;
};

class Material : public NamedObject
{
    VIREL_DECLARE_OBJECT_CLASS(Material, NamedObject)
    VIREL_DECLARE_SERIALIZE(Material)
    static constexpr int32_t kPersistentTypeID = 21;
    static constexpr int32_t kSerializedVersion = 6;
    // The hide flags of the engine's own default materials.
    static constexpr uint32_t kDefaultMaterialHideFlags = 61;
    // InstantiateForRenderer: the caller knows the copy is wanted outside play mode.
    static constexpr int kInstantiateQuietly = 1;

    Material(MemoryLabel label, ObjectCreationMode mode);
    ~Material() override;

    // ---- Creation and lifecycle

    // A new material with an instance id, reset and awoken with the mode.
    static Material* CreateFromCode(AwakeFromLoadMode mode = kInstantiateOrCreateFromCodeAwakeFromLoad,
                                    MemoryLabel label = kMemBaseObject);
    // A material of the shader (null: none), named after it, built.
    static Material* NewForShader(Shader* shader, uint32_t hideFlags = 0);
    // A material with the source's name, shader, saved values and settings, built.
    static Material* CreateCopy(const Material& source, uint32_t hideFlags = 0);
    // The renderer's own copy of the material (the default material for null): the material
    // itself when it already belongs to the renderer, else a new "<name> (Instance)" that does.
    // Outside play mode an error is logged unless flags hold kInstantiateQuietly.
    static Material* InstantiateForRenderer(Material* material, const Object& renderer, int flags = 0);
    // The copy a renderer's instance starts from when the source is of the class the hook's
    // layer owns; null for any other source, which then gets a plain material.
    typedef Material* (*InstanceCopyHook)(const Material& source);
    static void SetInstanceCopyHook(InstanceCopyHook hook);
    static InstanceCopyHook GetInstanceCopyHook();

    void Reset() override;
    // Empties the saved maps and the sheet and rebuilds for the shader.
    void ResetWithShader(Shader* shader);
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void MainThreadCleanup() override;
    // Clears the built flag and drops the built form.
    void CleanupBeforeDelete();
    int64_t GetRuntimeMemorySize() const override;

    // ---- Shader and build

    // m_Shader resolved, else the error shader (null when even that is missing).
    Shader* GetShader() const;
    int32_t GetShaderInstanceID() const { return m_Shader.GetInstanceID(); }
    // Resets the render queue override and the "RenderType" tag override, then rebuilds.
    void SetShader(Shader* shader);
    void ApplyShaderChange();
    // Takes the source's keywords, flags, queue, tags and disabled passes.
    void CopySettingsFrom(const Material& source);

    void BuildProperties();
    void UpdateStateKeys();
    // Empties the sheet; the next use builds again.
    void InvalidateProperties();

    // The built form with one more reference, built and its keys refreshed first; the caller
    // releases it. Null only when the material has none (after CleanupBeforeDelete).
    SharedMaterialData* GetSharedMaterialDataRef();
    // The built form with one more reference when it is built and clean, else null; never builds.
    SharedMaterialData* GetSharedMaterialDataIfReady() const;
    // The built form as it is, without building (null after CleanupBeforeDelete).
    const SharedMaterialData* PeekSharedMaterialData() const { return m_SharedData; }

    // The pass count of the active sub-shader of GetShader; 0 without a runtime shader.
    int GetPassCount() const;
    // Applies that pass of that sub-shader with the material's values and keywords; the pass
    // state's keywords are as before afterwards. The vertex channel mask of the pass, or -1
    // (also for a pass or sub-shader index out of range, which is logged).
    int SetPass(int passIndex, ShaderPassState& passState, int subShaderIndex);
    // The same for held built data and a pass of its shader; outPrograms (six, or null)
    // receives the chosen sub-programs.
    static int ApplySharedMaterialDataPass(const SharedMaterialData& data, ShaderPassState& passState, Shader* shader,
                                           ShaderPass& pass, GrabTextureRecordMap* grabs,
                                           const PassStateOverride* stateOverride, ShaderSubProgram** outPrograms);

    // ---- Properties, by property name id (FastPropertyName)

    void SetFloat(int32_t name, float value);
    void SetColor(int32_t name, const ColorRGBA& color);
    void SetVector(int32_t name, const Vector4f& value);
    void SetMatrix(int32_t name, const Matrix4x4f& value);
    void SetFloatArray(int32_t name, const float* values, uint32_t count);
    void SetVectorArray(int32_t name, const Vector4f* values, uint32_t count);
    void SetMatrixArray(int32_t name, const Matrix4x4f* values, uint32_t count);
    void SetTexture(int32_t name, Texture* texture);
    void SetTextureScaleOffset(int32_t name, const Vector2f& scale, const Vector2f& offset);

    float GetFloat(int32_t name);
    // In the user's colour space.
    ColorRGBA GetColor(int32_t name);
    // The saved texture of the property, null when it has none or the property is not saved.
    Texture* GetTexture(int32_t name) const;
    // The same after building a stale material, so that the saved entries of every property its
    // shader declares are there to read.
    Texture* GetTextureProperty(int32_t name);
    bool HasProperty(int32_t name);

    // ---- Keywords, tags, passes

    void EnableKeyword(const char* keyword);
    void DisableKeyword(const char* keyword);
    bool IsKeywordEnabled(const char* keyword) const;
    const core::string& GetShaderKeywords() const { return m_ShaderKeywords; }
    // A value id of 0 or less removes the tag's override.
    void SetStringTag(ShaderTagID tag, ShaderTagID value);
    // The passes of that light mode are left out when the material draws.
    void SetShaderPassEnabled(ShaderTagID lightMode, bool enabled);
    bool GetShaderPassEnabled(ShaderTagID lightMode) const;

    int32_t GetCustomRenderQueue() const { return m_CustomRenderQueue; }
    void SetCustomRenderQueue(int32_t queue) { m_CustomRenderQueue = queue; }
    // The renderer (instance id) a per-renderer copy belongs to; 0 for shared materials.
    int32_t GetInstanceOwnerID() const { return instanceOwnerID; }

    // CRC-32 of the shader, the keywords and the saved values: equal contents hash equal.
    uint32_t ComputeContentHash() const;
    // Hands the shader and every saved texture (in map order) to the functor, which keeps them.
    void CollectReferences(GenerateIDFunctor& collector) const;

    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

    // Saved fields.
    PPtr<Shader> m_Shader;
    int32_t m_CustomRenderQueue = -1;
    int32_t instanceOwnerID = 0;
    VirelPropertySheet m_SavedProperties;
    core::string m_ShaderKeywords{kMemMaterial};
    bool m_EnableInstancingVariants = false;
    bool m_DoubleSidedGI = false;
    uint32_t m_LightmapFlags = 4;

private:
    friend void ReplaceDeletedShaderInMaterials(Shader& shader);

    // The built form, created when missing and copied when shared, ready to change.
    SharedMaterialData& UnshareMaterialData();
    void EnsureBuilt();
    void MarkDirtyAfterChange(int32_t name);
    // The array setters' one body: the built sheet only, capped by the sheet.
    void SetArray(int32_t name, int kind, const void* values, uint32_t count);
    void UpdateKeywordString();
    // m_Shader resolved, without the error shader in its place.
    Shader* GetResolvedShader() const;

    SharedMaterialData* m_SharedData = nullptr;
};

// ---- Default materials (created on first need; the class cleanup forgets them)

// The material without a shader (hide flags 61), made when engine graphics initialise.
Material* GetEmptyMaterial();
// The material of the "Standard" shader (or of the error shader).
Material* GetStandardDefaultMaterial();
// The active render pipeline's default material, else GetStandardDefaultMaterial.
Material* GetDefaultMaterial();
// GetDefaultMaterial when it was made already, else null; makes nothing, so jobs may ask.
Material* PeekDefaultMaterial();
// The material of "Hidden/Internal-StencilWrite" (or of the error shader).
Material* GetStencilWriteMaterial();
// Default material kinds a custom render pipeline may answer for.
enum RenderPipelineMaterialKind
{
    kRenderPipelineDefaultMaterial = 0,
    kRenderPipelineParticleMaterial = 1,
    kRenderPipelineLineMaterial = 2,
    kRenderPipelineTerrainMaterial = 3,
    kRenderPipelineUIMaterial = 4,
    kRenderPipelineUIOverdrawMaterial = 5,
    kRenderPipelineUIETC1SupportedMaterial = 6,
    kRenderPipeline2DMaterial = 7,
    kRenderPipelineMaterialKindCount = 8,
};
// The script method of the pipeline asset that answers for the kind; null outside the kinds.
const char* GetRenderPipelineMaterialMethodName(int kind);
// The custom render pipeline's material of the kind, asked anew each time from the pipeline
// asset's script method of that kind; null (the caller uses its own) without a pipeline, for a
// kind outside the table, when the asset's class lacks the method, when the call fails or when
// it answers anything but a material. Main thread.
Material* GetRenderPipelineDefaultMaterial(int kind);
// Whether the managed runtime runs and the graphics settings' custom render pipeline resolves to
// a script component with a live script object.
bool HasCustomRenderPipeline();

// Every loaded material built with the shader, which is going away, uses the error shader.
void ReplaceDeletedShaderInMaterials(Shader& shader);
// Every loaded material rebuilds its built form (after shaders were rebuilt or reset).
void RefreshAllMaterials();

void RegisterMaterialClasses(TypeRegistry& registry);
