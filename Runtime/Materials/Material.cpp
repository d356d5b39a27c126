// The Material asset: its built form and the rules that keep it in step with the saved form,
// property access, keywords, tags, pass application, the content hash and the references the
// unused-asset collector follows. The stored form is in MaterialTransfer.cpp and the engine's
// default materials in MaterialDefaults.cpp. Main thread (see Material.h).

#include "Runtime/Materials/Material.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Hash/CRC32.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderGlobals.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Shaders/ShaderPropertyLookup.h"
#include "Runtime/Shaders/ShaderPropertySheetTextures.h"
#include "Runtime/Textures/Texture.h"

#include <algorithm>
#include <cstring>

VIREL_IMPLEMENT_OBJECT_CLASS(Material, "", Material::kPersistentTypeID)

namespace
{
const char kEditModeInstantiation[] =
    "Instantiating material due to calling renderer.material during edit mode. This will leak materials into the "
    "scene. You most likely want to use renderer.sharedMaterial instead.";
const char kInstanceSuffix[] = " (Instance)";
// One hook serves every material. While it is null, InstantiateForRenderer makes the new material
// itself.
Material::InstanceCopyHook s_InstanceCopyHook = nullptr;

// Compares by tag alone and ignores the value, as the binary searches need. They hold only while
// stringTags stays sorted by tag.
bool StringTagLess(const SharedMaterialData::StringTag& entry, ShaderTagID tag)
{
    return entry.first < tag;
}

// Whether changing the property can change what the render states or the shadow-caster pass
// read: those are the values the state keys are computed from.
bool AffectsStateKeys(const Shader& shader, int32_t name)
{
    // The binary search needs the caster's property ids in ascending order; the state property ids
    // below are searched one by one and need no order.
    if (const ShaderPass* caster = shader.GetCachedShadowCasterPass())
        if (std::binary_search(caster->m_PropertyIDs.begin(), caster->m_PropertyIDs.end(), name))
            return true;
    const RuntimeShader* runtime = shader.GetRuntimeShader();
    if (runtime == nullptr)
        return false;
    return std::find(runtime->m_StatePropertyIDs.begin(), runtime->m_StatePropertyIDs.end(), name) !=
           runtime->m_StatePropertyIDs.end();
}

// The pass's keyword set with the material's keywords added, for the length of one application.
class ScopedMaterialKeywords
{
public:
    // m_Saved is copied through m_Keywords before the body changes anything, so the members must
    // keep their declaration order.
    ScopedMaterialKeywords(ShaderPassState& passState, const ShaderKeywordSet& keywords)
        : m_Keywords(passState.GetKeywords()), m_Saved(m_Keywords)
    {
        // Keywords are only added. If the pass has bits 0101 and the material 0011, the pass runs
        // with 0111. The destructor then restores the saved 0101; clearing the material's bits
        // instead would also lose the one they share.
        for (int i = 0; i < 4; ++i)
            m_Keywords.words[i] |= keywords.words[i];
    }
    ~ScopedMaterialKeywords() { m_Keywords = m_Saved; }
    // A copy would write the saved set back a second time when it ended, possibly over later
    // changes.
    ScopedMaterialKeywords(const ScopedMaterialKeywords&) = delete;
    ScopedMaterialKeywords& operator=(const ScopedMaterialKeywords&) = delete;

private:
    ShaderKeywordSet& m_Keywords;
    ShaderKeywordSet m_Saved;
};

// The error shader is loaded at graphics start-up, which reports once when it is missing; a
// material takes the one cached then and never starts that load itself.
Shader* MaterialErrorShader()
{
    return GetCachedErrorShader();
}

// Hashes the raw bytes, so a value must be a plain type without padding or equal contents could
// hash differently. The callers pass ids, floats and plain arrays.
template <typename Value> void CRC32Value(uint32_t& crc, const Value& value)
{
    crc = CRC32Update(crc, &value, sizeof(value));
}
} // namespace

// ---- SharedMaterialData

SharedMaterialData::SharedMaterialData(MemoryLabel label)
    : ThreadSharedObject(label), properties(label), disabledPassTags(label), stringTags(label)
{
}

// The flags and both keys are copied along with the sheet, so a copy of built data counts as built
// and needs no rebuild. The owner id is copied too, and a caller that hands the copy to another
// material has to replace it.
SharedMaterialData::SharedMaterialData(const SharedMaterialData& other, MemoryLabel label)
    : ThreadSharedObject(label), shader(other.shader), properties(other.properties, label), keywords(other.keywords),
      shadowCasterHash(other.shadowCasterHash), stateKey(other.stateKey), flags(other.flags),
      ownerInstanceID(other.ownerInstanceID), disabledPassTags(other.disabledPassTags, label),
      stringTags(other.stringTags, label)
{
}

SharedMaterialData::~SharedMaterialData() = default;

// lower_bound gives the first entry that is not less than the tag, which may be a different tag or
// the end, so the result is tested before its value is used.
ShaderTagID SharedMaterialData::FindStringTag(ShaderTagID tag) const
{
    const StringTag* found = std::lower_bound(stringTags.begin(), stringTags.end(), tag, &StringTagLess);
    return found != stringTags.end() && found->first == tag ? found->second : kShaderTagNone;
}

// The list is kept in the order passes were disabled, so it is searched from end to end.
bool SharedMaterialData::IsPassDisabled(ShaderTagID lightMode) const
{
    return std::find(disabledPassTags.begin(), disabledPassTags.end(), lightMode) != disabledPassTags.end();
}

// ---- Creation and lifecycle

Material::Material(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}

// Gives up only this material's reference; anyone who took one from GetSharedMaterialDataRef keeps
// the data alive. After CleanupBeforeDelete there is nothing left to release.
Material::~Material()
{
    if (m_SharedData != nullptr)
        m_SharedData->Release();
    m_SharedData = nullptr;
}

// Until a caller assigns a shader, the result builds against the cached error shader, if there is
// one. The callers here therefore set the shader and properties afterwards.
Material* Material::CreateFromCode(AwakeFromLoadMode mode, MemoryLabel label)
{
    Material* material = Object::Produce<Material>(0, label);
    if (material == nullptr)
        return nullptr;
    material->Reset();
    material->AwakeFromLoad(mode);
    return material;
}

Material* Material::NewForShader(Shader* shader, uint32_t hideFlags)
{
    Material* material = CreateFromCode();
    if (material == nullptr)
        return nullptr;
    material->SetHideFlags(hideFlags);
    material->SetName(shader != nullptr ? shader->GetName() : "");
    material->m_Shader = PPtr<Shader>(shader);
    // GetShader is used and not the argument, so a null shader puts the error shader into the
    // data.
    material->UnshareMaterialData().shader = material->GetShader();
    material->BuildProperties();
    return material;
}

Material* Material::CreateCopy(const Material& source, uint32_t hideFlags)
{
    Material* material = CreateFromCode();
    if (material == nullptr)
        return nullptr;
    material->SetHideFlags(hideFlags);
    material->SetName(source.GetName());
    material->m_Shader = source.m_Shader;
    material->UnshareMaterialData().shader = material->GetShader();
    // The source's saved values have to be in place before BuildProperties, which lays them over
    // the shader's defaults.
    material->m_SavedProperties.AddMissing(source.m_SavedProperties);
    material->BuildProperties();
    // Keywords, tags, disabled passes and the instancing flag are not saved properties, so the
    // build above does not bring them over.
    material->CopySettingsFrom(source);
    return material;
}

Material* Material::InstantiateForRenderer(Material* material, const Object& renderer, int flags)
{
    if (material == nullptr)
        material = GetDefaultMaterial();
    if (material == nullptr)
        return nullptr;
    // A material already made for this renderer is handed back, so repeated calls do not pile up
    // instances. Another renderer's instance does not match and is instantiated again.
    if (material->instanceOwnerID == renderer.GetInstanceID())
        return material;
    // The message does not stop the call: the instance is still made.
    if ((flags & kInstantiateQuietly) == 0 && !IsPlayModeActive())
        ErrorStringObject(kEditModeInstantiation, renderer.GetInstanceID());
    // Builds the source first, so that the data copied below carries a finished sheet where a
    // shader is available.
    material->EnsureBuilt();

    // The hook may decline by returning null, and then a plain new material is used.
    Material* instance = s_InstanceCopyHook != nullptr ? s_InstanceCopyHook(*material) : nullptr;
    if (instance == nullptr)
        instance = CreateFromCode();
    if (instance == nullptr)
        return nullptr;
    core::string name(material->GetName(), kMemTempAlloc);
    name += kInstanceSuffix;
    // "Stone" becomes "Stone (Instance)", and an instance of that for another renderer becomes
    // "Stone (Instance) (Instance)".
    instance->SetName(name.c_str());
    instance->m_Shader = material->m_Shader;
    instance->instanceOwnerID = renderer.GetInstanceID();
    if (material->m_SharedData != nullptr)
    {
        // Copies the source's built sheet, including values that have no saved entry, which a
        // rebuild from the saved form would lose.
        SharedMaterialData* copy = VIREL_NEW(SharedMaterialData, kMemMaterial)(*material->m_SharedData, kMemMaterial);
        copy->ownerInstanceID = instance->GetInstanceID();
        // A material from CreateFromCode already has data of its own, and that reference must be
        // released before the pointer is replaced.
        if (instance->m_SharedData != nullptr)
            instance->m_SharedData->Release();
        instance->m_SharedData = copy;
    }
    // The copied data is installed before this call, so the EnsureBuilt inside finds it built.
    // Were it called earlier, it would work on the data that is about to be thrown away.
    instance->CopySettingsFrom(*material);
    if (instance != material)
    {
        // The maps are assigned whole, not merged, so entries the new material picked up from
        // another shader's defaults disappear.
        instance->m_SavedProperties.m_TexEnvs = material->m_SavedProperties.m_TexEnvs;
        instance->m_SavedProperties.m_Floats = material->m_SavedProperties.m_Floats;
        instance->m_SavedProperties.m_Colors = material->m_SavedProperties.m_Colors;
    }
    return instance;
}

void Material::SetInstanceCopyHook(InstanceCopyHook hook)
{
    s_InstanceCopyHook = hook;
}

Material::InstanceCopyHook Material::GetInstanceCopyHook()
{
    return s_InstanceCopyHook;
}

void Material::Reset()
{
    Super::Reset();
    ResetWithShader(m_Shader.Get());
}

void Material::ResetWithShader(Shader* shader)
{
    SharedMaterialData& data = UnshareMaterialData();
    data.properties.Clear(false);
    data.SetFlag(SharedMaterialData::kFlagBuilt, false);
    // The saved values must go as well as the sheet, because BuildProperties would otherwise lay
    // them over the defaults again.
    m_SavedProperties.m_TexEnvs.clear();
    m_SavedProperties.m_Floats.clear();
    m_SavedProperties.m_Colors.clear();
    UnshareMaterialData().shader = shader;
    // With no shader and no error shader there is nothing to build from, so the material stays
    // unbuilt and the settings below keep their values.
    if (shader == nullptr && MaterialErrorShader() == nullptr)
        return;
    m_EnableInstancingVariants = false;
    m_DoubleSidedGI = false;
    ApplyShaderChange();
}

void Material::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    SharedMaterialData& data = UnshareMaterialData();
    // The stored string is the lasting form of the keywords, and the set in the shared data is
    // derived from it.
    ParseShaderKeywordSet(m_ShaderKeywords.c_str(), data.keywords);
    data.properties.Clear(false);
    // BuildProperties returns early when no runtime shader is available. Clearing the flag first
    // makes EnsureBuilt try again on the next use instead of taking an empty sheet for a built
    // one.
    data.SetFlag(SharedMaterialData::kFlagBuilt, false);
    data.SetFlag(SharedMaterialData::kFlagInstancing, m_EnableInstancingVariants);
    BuildProperties();
}

void Material::MainThreadCleanup()
{
    CleanupBeforeDelete();
    Super::MainThreadCleanup();
}

void Material::CleanupBeforeDelete()
{
    // A repeated call, or the destructor after this one, finds null and releases nothing twice.
    if (m_SharedData == nullptr)
        return;
    // A render job may still hold the data: only this material's view of it ends here.
    if (m_SharedData->IsUnique())
        m_SharedData->SetFlag(SharedMaterialData::kFlagBuilt, false);
    m_SharedData->Release();
    m_SharedData = nullptr;
}

int64_t Material::GetRuntimeMemorySize() const
{
    int64_t size = Super::GetRuntimeMemorySize() + int64_t(sizeof(Material));
    if (m_SharedData != nullptr && m_SharedData->IsBuilt())
    {
        const ShaderPropertySheet& sheet = m_SharedData->properties;
        size += int64_t(sizeof(ShaderPropertySheet));
        // Each property adds 8 bytes for its two 32-bit entries on top of its data: 10 properties
        // with 160 bytes of data add 240.
        size += int64_t(sheet.GetDataSize() + size_t(sheet.GetPropertyCount()) * (sizeof(int32_t) + sizeof(uint32_t)));
    }
    return size;
}

// ---- Shader and build

Shader* Material::GetResolvedShader() const
{
    return m_Shader.Get();
}

// Null only when the error shader is not cached either. Code that must not mistake the error
// shader for the material's own, such as UpdateStateKeys, uses GetResolvedShader.
Shader* Material::GetShader() const
{
    Shader* shader = GetResolvedShader();
    return shader != nullptr ? shader : MaterialErrorShader();
}

void Material::SetShader(Shader* shader)
{
    // Values saved for the previous shader are not removed, so those the new shader does not
    // declare are there again if the old one comes back.
    m_Shader = PPtr<Shader>(shader);
    ApplyShaderChange();
}

void Material::ApplyShaderChange()
{
    // The queue and the render-type tag were chosen for the former shader and are dropped, so a
    // caller who wants to keep them must set them again after SetShader. The keywords stay, parsed
    // afresh from the string.
    m_CustomRenderQueue = -1;
    SetStringTag(kShaderTagRenderType, kShaderTagNone);
    ParseShaderKeywordSet(m_ShaderKeywords.c_str(), UnshareMaterialData().keywords);
    BuildProperties();
}

void Material::CopySettingsFrom(const Material& source)
{
    EnsureBuilt();
    m_ShaderKeywords = source.m_ShaderKeywords;
    m_EnableInstancingVariants = source.m_EnableInstancingVariants;
    m_DoubleSidedGI = source.m_DoubleSidedGI;
    m_LightmapFlags = source.m_LightmapFlags;
    m_CustomRenderQueue = source.m_CustomRenderQueue;
    SharedMaterialData& data = UnshareMaterialData();
    // There is nothing more to copy when the source has no data, or when a material copies from
    // itself, where the arrays would be assigned to themselves.
    if (source.m_SharedData == nullptr || source.m_SharedData == &data)
        return;
    const SharedMaterialData& from = *source.m_SharedData;
    data.keywords = from.keywords;
    data.stringTags = from.stringTags;
    data.disabledPassTags = from.disabledPassTags;
    // Only the instancing bit is taken over. The built and dirty bits describe each material's own
    // sheet, and copying them could pass off an unbuilt sheet as built.
    data.SetFlag(SharedMaterialData::kFlagInstancing, (from.flags & SharedMaterialData::kFlagInstancing) != 0);
}

// Gives data that this material alone holds, and has to be called before each write. With two
// holders, the old data drops to one reference and stays unchanged for that holder, while the
// material goes on with a copy. Do not keep the returned reference across a point where someone
// may take a new one, since the next call may then replace the data.
SharedMaterialData& Material::UnshareMaterialData()
{
    if (m_SharedData == nullptr)
        m_SharedData = VIREL_NEW(SharedMaterialData, kMemMaterial)(kMemMaterial);
    else if (!m_SharedData->IsUnique())
    {
        SharedMaterialData* copy = VIREL_NEW(SharedMaterialData, kMemMaterial)(*m_SharedData, kMemMaterial);
        m_SharedData->Release();
        m_SharedData = copy;
    }
    return *m_SharedData;
}

// The shader test covers data left without a shader by ReplaceDeletedShaderInMaterials, which
// still carries the built flag.
void Material::EnsureBuilt()
{
    if (m_SharedData == nullptr || !m_SharedData->IsBuilt() || m_SharedData->shader == nullptr)
        BuildProperties();
}

void Material::BuildProperties()
{
    Shader* shader = GetShader();
    const RuntimeShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
    // Without a runtime shader the data stays as it was, built or not.
    if (runtime == nullptr)
        return;
    SharedMaterialData& data = UnshareMaterialData();
    if (runtime->m_DefaultProperties != nullptr)
    {
        data.properties.CopyFrom(*runtime->m_DefaultProperties);
        // The setters update the saved form only where an entry exists, so filling in the missing
        // defaults here gives them an entry to update.
        m_SavedProperties.AddMissingFromSheet(*runtime->m_DefaultProperties);
    }
    else
        data.properties.Clear(false);
    // Saved values win over the defaults for what the shader declares; the rest stay saved.
    m_SavedProperties.AssignToSheet(data.properties);
    data.shader = shader;
    // The flag must be set before UpdateStateKeys, which leaves both keys at 0 for unbuilt data.
    data.SetFlag(SharedMaterialData::kFlagBuilt, true);
    data.ownerInstanceID = GetInstanceID();
    UpdateStateKeys();
}

void Material::UpdateStateKeys()
{
    SharedMaterialData& data = UnshareMaterialData();
    // The dirty flag and the keys are cleared before the early return below, so a material that
    // cannot compute them ends with keys of 0 and does not try again on each use.
    data.SetFlag(SharedMaterialData::kFlagStateKeysDirty, false);
    data.shadowCasterHash = 0;
    data.stateKey = 0;
    // The error shader is not accepted here: a material without a shader of its own keeps keys of
    // 0.
    Shader* shader = GetResolvedShader();
    RuntimeShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
    if (runtime == nullptr || !data.IsBuilt())
        return;
    ShaderPropertySheet& globals = GetGlobalShaderProperties();
    if (const ShaderPass* caster = shader->GetCachedShadowCasterPass())
    {
        // The hash needs a pass state to read from. When there is no global one yet, a temporary
        // one over the global properties takes its place.
        ShaderPassState* global = GetGlobalShaderPassState();
        if (global != nullptr)
            data.shadowCasterHash = int32_t(caster->ComputeParameterHash(data.keywords, &data.properties, *global));
        else
        {
            ShaderPassState standIn(globals);
            data.shadowCasterHash = int32_t(caster->ComputeParameterHash(data.keywords, &data.properties, standIn));
        }
    }
    data.stateKey = int32_t(ComputeStateValueHash(runtime->m_StatePropertyIDs.data(),
                                                  runtime->m_StatePropertyIDs.size(), &data.properties, &globals));
    // The caches are prepared under the key just computed, so this has to come after it.
    runtime->PrepareStateCaches(data.stateKey, &data.properties, &globals);
}

// The saved values stay, so the next EnsureBuilt restores the sheet from them.
void Material::InvalidateProperties()
{
    SharedMaterialData& data = UnshareMaterialData();
    data.properties.Clear(false);
    data.SetFlag(SharedMaterialData::kFlagBuilt, false);
}

// Only marks the keys. They are computed once at the next SetPass or GetSharedMaterialDataRef,
// however many properties change in between. Unbuilt data needs no mark, since a build computes
// the keys anyway.
void Material::MarkDirtyAfterChange(int32_t name)
{
    Shader* shader = GetResolvedShader();
    if (shader == nullptr || m_SharedData == nullptr || !m_SharedData->IsBuilt())
        return;
    SharedMaterialData& data = UnshareMaterialData();
    data.shader = shader;
    if (AffectsStateKeys(*shader, name))
        data.SetFlag(SharedMaterialData::kFlagStateKeysDirty, true);
}

// The caller receives a reference of its own and must release it. While it is held the data is no
// longer unique, so setters work on a copy and the caller's view does not change. The result is
// null when the material has no data and none could be built.
SharedMaterialData* Material::GetSharedMaterialDataRef()
{
    EnsureBuilt();
    if (m_SharedData != nullptr && m_SharedData->AreStateKeysDirty())
        UpdateStateKeys();
    if (m_SharedData != nullptr)
        m_SharedData->AddRef();
    return m_SharedData;
}

// Neither builds nor recomputes, which is why it can be const. Null means that the material first
// has to go through GetSharedMaterialDataRef.
SharedMaterialData* Material::GetSharedMaterialDataIfReady() const
{
    if (m_SharedData == nullptr || !m_SharedData->IsBuilt() || m_SharedData->AreStateKeysDirty())
        return nullptr;
    m_SharedData->AddRef();
    return m_SharedData;
}

int Material::GetPassCount() const
{
    const Shader* shader = GetShader();
    const RuntimeSubShader* subShader = shader != nullptr ? shader->GetActiveSubShader() : nullptr;
    return subShader != nullptr ? int(subShader->m_Passes.size()) : 0;
}

int Material::SetPass(int passIndex, ShaderPassState& passState, int subShaderIndex)
{
    Shader* shader = GetShader();
    RuntimeShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
    if (runtime == nullptr)
        return -1;
    // The sub-shader index is checked before it is used to reach the pass list, and both checks
    // come before the pass state is touched.
    if (subShaderIndex < 0 || size_t(subShaderIndex) >= runtime->m_SubShaders.size() || passIndex < 0 ||
        size_t(passIndex) >= runtime->m_SubShaders[size_t(subShaderIndex)]->m_Passes.size())
    {
        ErrorStringMsg("Material::SetPass: shader \"%s\" has no pass %d in sub-shader %d (material \"%s\").",
                       shader->GetName(), passIndex, subShaderIndex, GetName());
        return -1;
    }
    ShaderPass* pass = runtime->m_SubShaders[size_t(subShaderIndex)]->m_Passes[size_t(passIndex)];
    // Lives until the function ends, so the pass state gets its own keywords back on every return
    // below.
    ScopedMaterialKeywords keywords(passState, m_SharedData != nullptr ? m_SharedData->keywords : ShaderKeywordSet());
    EnsureBuilt();
    if (m_SharedData == nullptr)
        return -1;
    // A setter may have marked the keys since the build, and Apply is given the state key together
    // with the sheet, so the two have to agree.
    if (m_SharedData->AreStateKeysDirty())
        UpdateStateKeys();
    return pass->Apply(m_SharedData->stateKey, &m_SharedData->properties, passState, shader, nullptr, nullptr, nullptr);
}

// Works from the data alone, with no material to build it or refresh its keys, so both must be up
// to date beforehand, as GetSharedMaterialDataIfReady ensures. Note that Apply takes the programs
// before the state override, the reverse of the order here.
int Material::ApplySharedMaterialDataPass(const SharedMaterialData& data, ShaderPassState& passState, Shader* shader,
                                          ShaderPass& pass, GrabTextureRecordMap* grabs,
                                          const PassStateOverride* stateOverride, ShaderSubProgram** outPrograms)
{
    ScopedMaterialKeywords keywords(passState, data.keywords);
    return pass.Apply(data.stateKey, &data.properties, passState, shader, grabs, outPrograms, stateOverride);
}

// ---- Properties

void Material::SetFloat(int32_t name, float value)
{
    // Building comes first because it adds the shader's defaults to the saved map, where the
    // search below can then find them, and because a later build would replace the value in the
    // sheet.
    EnsureBuilt();
    VirelPropertySheet::FloatMap::iterator saved = m_SavedProperties.m_Floats.find(name);
    // A name without a saved entry is written to the sheet alone, so the value lasts only until
    // the next build.
    if (saved != m_SavedProperties.m_Floats.end())
        saved->second = value;
    UnshareMaterialData().properties.SetFloat(name, 0, value);
    MarkDirtyAfterChange(name);
}

void Material::SetColor(int32_t name, const ColorRGBA& color)
{
    EnsureBuilt();
    VirelPropertySheet::ColorMap::iterator saved = m_SavedProperties.m_Colors.find(name);
    if (saved != m_SavedProperties.m_Colors.end())
        saved->second = color;
    // The sheet converts to linear only what the shader declared as a colour.
    const float value[4] = {color.r, color.g, color.b, color.a};
    UnshareMaterialData().properties.SetVector(name, value, 0);
    MarkDirtyAfterChange(name);
}

void Material::SetVector(int32_t name, const Vector4f& value)
{
    EnsureBuilt();
    const float components[4] = {value.x, value.y, value.z, value.w};
    UnshareMaterialData().properties.SetVector(name, components, 0);
    MarkDirtyAfterChange(name);
}

void Material::SetMatrix(int32_t name, const Matrix4x4f& value)
{
    // The saved maps used here hold textures, floats and colours, so a matrix lives in the built
    // sheet alone and has to be set again after a rebuild.
    EnsureBuilt();
    UnshareMaterialData().properties.SetMatrix(name, &value, 0);
    MarkDirtyAfterChange(name);
}

void Material::SetArray(int32_t name, int kind, const void* values, uint32_t count)
{
    EnsureBuilt();
    ShaderPropertySheet& sheet = UnshareMaterialData().properties;
    // Space for the given count is reserved under the name before the values are written into it.
    sheet.ReserveArrayProperty(name, kind, count);
    sheet.SetArrayProperty(name, kind, values, count);
    MarkDirtyAfterChange(name);
}

void Material::SetFloatArray(int32_t name, const float* values, uint32_t count)
{
    SetArray(name, kShaderPropFloat, values, count);
}

void Material::SetVectorArray(int32_t name, const Vector4f* values, uint32_t count)
{
    SetArray(name, kShaderPropVector, values, count);
}

void Material::SetMatrixArray(int32_t name, const Matrix4x4f* values, uint32_t count)
{
    SetArray(name, kShaderPropMatrix, values, count);
}

void Material::SetTexture(int32_t name, Texture* texture)
{
    EnsureBuilt();
    VirelPropertySheet::TexEnvMap::iterator saved = m_SavedProperties.m_TexEnvs.find(name);
    if (saved != m_SavedProperties.m_TexEnvs.end())
        saved->second.m_Texture = PPtr<Texture>(texture);
    // With no resolved shader the sheet is left alone, and the texture goes only into an existing
    // saved entry, from which a later build can take it.
    const Shader* shader = GetResolvedShader();
    if (shader != nullptr && shader->GetRuntimeShader() != nullptr)
        SetSheetTexture(UnshareMaterialData().properties, TexturePropertyNames(name), texture);
    MarkDirtyAfterChange(name);
}

void Material::SetTextureScaleOffset(int32_t name, const Vector2f& scale, const Vector2f& offset)
{
    EnsureBuilt();
    VirelPropertySheet::TexEnvMap::iterator saved = m_SavedProperties.m_TexEnvs.find(name);
    if (saved != m_SavedProperties.m_TexEnvs.end())
    {
        saved->second.m_Scale = scale;
        saved->second.m_Offset = offset;
    }
    const float scaleValue[2] = {scale.x, scale.y};
    const float offsetValue[2] = {offset.x, offset.y};
    // Changes scale and offset without touching the texture that is bound under the name.
    UnshareMaterialData().properties.SetTextureScaleOffsetOnly(TexturePropertyNames(name), scaleValue, offsetValue);
    MarkDirtyAfterChange(name);
}

float Material::GetFloat(int32_t name)
{
    EnsureBuilt();
    if (m_SharedData == nullptr)
        return 0.0f;
    // The search asks for a float, and a failed search gives 0, so a missing property looks the
    // same as one set to 0; HasProperty tells them apart.
    const int index = m_SharedData->properties.FindPropertyIndex(name, kShaderPropFloat);
    return index >= 0 ? m_SharedData->properties.GetFloat(index) : 0.0f;
}

ColorRGBA Material::GetColor(int32_t name)
{
    EnsureBuilt();
    if (m_SharedData == nullptr)
        return ColorRGBA(0.0f, 0.0f, 0.0f, 0.0f);
    // Colours are searched for as vectors because SetColor stores them in the sheet that way.
    const int index = m_SharedData->properties.FindPropertyIndex(name, kShaderPropVector);
    if (index < 0)
        return ColorRGBA(0.0f, 0.0f, 0.0f, 0.0f);
    // The sheet's getter already answers in the user's colour space.
    float value[4];
    m_SharedData->properties.GetVector(index, value);
    return ColorRGBA(value[0], value[1], value[2], value[3]);
}

// Reads the saved reference and not the sheet, so it needs no build and can be const. A name
// without a saved entry gives null.
Texture* Material::GetTexture(int32_t name) const
{
    VirelPropertySheet::TexEnvMap::const_iterator saved = m_SavedProperties.m_TexEnvs.find(name);
    return saved != m_SavedProperties.m_TexEnvs.end() ? saved->second.m_Texture.Get() : nullptr;
}

Texture* Material::GetTextureProperty(int32_t name)
{
    // The build can add saved entries for the shader's default textures, which GetTexture alone
    // would miss on an unbuilt material.
    EnsureBuilt();
    return GetTexture(name);
}

bool Material::HasProperty(int32_t name)
{
    EnsureBuilt();
    return m_SharedData != nullptr && m_SharedData->properties.HasProperty(name);
}

// ---- Keywords, tags, passes

// A keyword already in the wanted state changes nothing, so held built data is not copied.
void Material::EnableKeyword(const char* keyword)
{
    const int index = GetShaderKeywordIndex(keyword);
    if (index < 0 || IsKeywordEnabled(keyword))
        return;
    UnshareMaterialData().keywords.Enable(index);
    UpdateKeywordString();
}

void Material::DisableKeyword(const char* keyword)
{
    // Unlike EnableKeyword, this uses the Find lookup; an unknown keyword gives a negative index
    // and there is nothing to disable.
    const int index = FindShaderKeywordIndex(keyword);
    if (index < 0 || !IsKeywordEnabled(keyword))
        return;
    UnshareMaterialData().keywords.Disable(index);
    UpdateKeywordString();
}

bool Material::IsKeywordEnabled(const char* keyword) const
{
    return m_SharedData != nullptr && m_SharedData->keywords.IsEnabled(FindShaderKeywordIndex(keyword));
}

// Writes the keyword set back to m_ShaderKeywords. AwakeFromLoad and ApplyShaderChange parse the
// set from that string, so without this step a keyword change would be undone by the next change
// of shader.
void Material::UpdateKeywordString()
{
    SharedMaterialData& data = UnshareMaterialData();
    ShaderKeywordSetToString(data.keywords, m_ShaderKeywords);
    // The shadow-caster hash is computed with the keywords, so a change makes the keys stale.
    if (data.IsBuilt())
        data.SetFlag(SharedMaterialData::kFlagStateKeysDirty, true);
}

void Material::SetStringTag(ShaderTagID tag, ShaderTagID value)
{
    dynamic_array<SharedMaterialData::StringTag>& tags = UnshareMaterialData().stringTags;
    // The position found is also where a new tag belongs: adding 5 to the tags 3 and 9 puts it
    // between them. Appending instead would break the sorted order that FindStringTag relies on.
    SharedMaterialData::StringTag* found = std::lower_bound(tags.begin(), tags.end(), tag, &StringTagLess);
    const bool present = found != tags.end() && found->first == tag;
    // A value of none or below removes the tag, and removing one that is absent changes nothing.
    if (value <= kShaderTagNone)
    {
        if (present)
            tags.erase(found);
        return;
    }
    if (present)
        found->second = value;
    else
        tags.insert(found, SharedMaterialData::StringTag(tag, value));
}

// The list holds only the disabled light modes, each at most once, so enabling a pass that was not
// disabled leaves it unchanged.
void Material::SetShaderPassEnabled(ShaderTagID lightMode, bool enabled)
{
    dynamic_array<ShaderTagID>& disabled = UnshareMaterialData().disabledPassTags;
    if (enabled)
        disabled.erase(std::remove(disabled.begin(), disabled.end(), lightMode), disabled.end());
    else if (std::find(disabled.begin(), disabled.end(), lightMode) == disabled.end())
        disabled.push_back(lightMode);
}

bool Material::GetShaderPassEnabled(ShaderTagID lightMode) const
{
    // A material without data has no disabled list, so each pass counts as enabled.
    return m_SharedData == nullptr || !m_SharedData->IsPassDisabled(lightMode);
}

// ---- Hash and references

uint32_t Material::ComputeContentHash() const
{
    // Covers the shader id, the keywords and the three saved maps. Name, render queue, tags and
    // disabled passes do not take part, so materials that differ only in those hash alike.
    uint32_t crc = CRC32Init();
    CRC32Value(crc, m_Shader.GetInstanceID());
    const ShaderKeywordSet keywords = m_SharedData != nullptr ? m_SharedData->keywords : ShaderKeywordSet();
    CRC32Value(crc, keywords.words);
    for (const auto& entry : m_SavedProperties.m_TexEnvs)
    {
        CRC32Value(crc, entry.first);
        const float scaleOffset[4] = {entry.second.m_Scale.x, entry.second.m_Scale.y, entry.second.m_Offset.x,
                                      entry.second.m_Offset.y};
        CRC32Value(crc, scaleOffset);
        // The texture counts by its id, so a change to its contents leaves the hash as it was.
        CRC32Value(crc, entry.second.m_Texture.GetInstanceID());
    }
    for (const auto& entry : m_SavedProperties.m_Floats)
    {
        CRC32Value(crc, entry.first);
        CRC32Value(crc, entry.second);
    }
    for (const auto& entry : m_SavedProperties.m_Colors)
    {
        CRC32Value(crc, entry.first);
        const float color[4] = {entry.second.r, entry.second.g, entry.second.b, entry.second.a};
        CRC32Value(crc, color);
    }
    return CRC32Final(crc);
}

void Material::CollectReferences(GenerateIDFunctor& collector) const
{
    // Ids are passed on without resolving the references here, and the textures come from the
    // saved form, so those saved for an earlier shader are reported too.
    collector.GenerateInstanceID(m_Shader.GetInstanceID(), 0);
    for (const auto& entry : m_SavedProperties.m_TexEnvs)
        collector.GenerateInstanceID(entry.second.m_Texture.GetInstanceID(), 0);
}

// ---- Shader changes that reach every material

void ReplaceDeletedShaderInMaterials(Shader& shader)
{
    dynamic_array<Object*> materials(kMemTempAlloc);
    Object::CollectObjectsOfType(Material::GetTypeStatic(), materials, false);
    Shader* error = GetCachedErrorShader();
    for (Object* object : materials)
    {
        Material& material = static_cast<Material&>(*object);
        // Looks at the shader the data was built with and not at m_Shader, and only peeks, so
        // materials that do not use the shader get no copy of their data.
        const SharedMaterialData* data = material.PeekSharedMaterialData();
        if (data == nullptr || data->shader != &shader)
            continue;
        // Held copies keep what they were built with; without an error shader the next use of
        // the material builds again.
        material.UnshareMaterialData().shader = error;
    }
}

// Rebuilds each material at once instead of on its next use. Data that someone still holds is
// copied first by BuildProperties, so the holder keeps the old values.
void RefreshAllMaterials()
{
    dynamic_array<Object*> materials(kMemTempAlloc);
    Object::CollectObjectsOfType(Material::GetTypeStatic(), materials, false);
    for (Object* object : materials)
        static_cast<Material*>(object)->BuildProperties();
}
