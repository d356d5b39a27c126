// The shader name map: the lookups by name, the legacy name table and the stored form. Main
// thread (see ScriptMapper.h).

#include "Runtime/Shaders/ScriptMapper.h"

#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/StoredMapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Shaders/Shader.h"

#include <cstring>

VIREL_IMPLEMENT_OBJECT_CLASS(ScriptMapper, "", ScriptMapper::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(ScriptMapper)

// The built-in shaders that were renamed, first the ones that only moved under "Legacy Shaders/",
// then the ones whose names changed (old names that begin with a space keep it).
const LegacyShaderName LegacyShaderNameTable[kLegacyShaderNameCount] = {
    {"Diffuse", "Legacy Shaders/Diffuse"},
    {"Bumped Specular", "Legacy Shaders/Bumped Specular"},
    {"Bumped Diffuse", "Legacy Shaders/Bumped Diffuse"},
    {"VertexLit", "Legacy Shaders/VertexLit"},
    {"Parallax Specular", "Legacy Shaders/Parallax Specular"},
    {"Parallax Diffuse", "Legacy Shaders/Parallax Diffuse"},
    {"Specular", "Legacy Shaders/Specular"},
    {"Diffuse Detail", "Legacy Shaders/Diffuse Detail"},
    {"Decal", "Legacy Shaders/Decal"},
    {"Reflective/Bumped Diffuse", "Legacy Shaders/Reflective/Bumped Diffuse"},
    {"Reflective/VertexLit", "Legacy Shaders/Reflective/VertexLit"},
    {"Reflective/Parallax Specular", "Legacy Shaders/Reflective/Parallax Specular"},
    {"Reflective/Parallax Diffuse", "Legacy Shaders/Reflective/Parallax Diffuse"},
    {"Reflective/Specular", "Legacy Shaders/Reflective/Specular"},
    {"Reflective/Diffuse", "Legacy Shaders/Reflective/Diffuse"},
    {"Reflective/Bumped VertexLit", "Legacy Shaders/Reflective/Bumped VertexLit"},
    {"Reflective/Bumped Specular", "Legacy Shaders/Reflective/Bumped Specular"},
    {"Reflective/Bumped Unlit", "Legacy Shaders/Reflective/Bumped Unlit"},
    {"Self-Illumin/Bumped Diffuse", "Legacy Shaders/Self-Illumin/Bumped Diffuse"},
    {"Self-Illumin/Parallax Specular", "Legacy Shaders/Self-Illumin/Parallax Specular"},
    {"Self-Illumin/Parallax Diffuse", "Legacy Shaders/Self-Illumin/Parallax Diffuse"},
    {"Self-Illumin/Specular", "Legacy Shaders/Self-Illumin/Specular"},
    {"Self-Illumin/Diffuse", "Legacy Shaders/Self-Illumin/Diffuse"},
    {"Self-Illumin/Bumped Specular", "Legacy Shaders/Self-Illumin/Bumped Specular"},
    {"Self-Illumin/VertexLit", "Legacy Shaders/Self-Illumin/VertexLit"},
    {"Transparent/Bumped Diffuse", "Legacy Shaders/Transparent/Bumped Diffuse"},
    {"Transparent/VertexLit", "Legacy Shaders/Transparent/VertexLit"},
    {"Transparent/Parallax Specular", "Legacy Shaders/Transparent/Parallax Specular"},
    {"Transparent/Parallax Diffuse", "Legacy Shaders/Transparent/Parallax Diffuse"},
    {"Transparent/Specular", "Legacy Shaders/Transparent/Specular"},
    {"Transparent/Diffuse", "Legacy Shaders/Transparent/Diffuse"},
    {"Transparent/Bumped Specular", "Legacy Shaders/Transparent/Bumped Specular"},
    {"Transparent/Cutout/VertexLit", "Legacy Shaders/Transparent/Cutout/VertexLit"},
    {"Transparent/Cutout/Soft Edge Unlit", "Legacy Shaders/Transparent/Cutout/Soft Edge Unlit"},
    {"Transparent/Cutout/Specular", "Legacy Shaders/Transparent/Cutout/Specular"},
    {"Transparent/Cutout/Diffuse", "Legacy Shaders/Transparent/Cutout/Diffuse"},
    {"Transparent/Cutout/Bumped Specular", "Legacy Shaders/Transparent/Cutout/Bumped Specular"},
    {"Transparent/Cutout/Bumped Diffuse", "Legacy Shaders/Transparent/Cutout/Bumped Diffuse"},
    {"Lightmapped/VertexLit", "Legacy Shaders/Lightmapped/VertexLit"},
    {"Lightmapped/Diffuse", "Legacy Shaders/Lightmapped/Diffuse"},
    {"Lightmapped/Specular", "Legacy Shaders/Lightmapped/Specular"},
    {"Lightmapped/Bumped Diffuse", "Legacy Shaders/Lightmapped/Bumped Diffuse"},
    {"Lightmapped/Bumped Specular", "Legacy Shaders/Lightmapped/Bumped Specular"},
    {"Diffuse Fast", "Legacy Shaders/Diffuse Fast"},
    {"RenderFX/Skybox Cubed", "Skybox/Cubemap"},
    {"RenderFX/Skybox", "Skybox/6 Sided"},
    {" VertexLit", "Legacy Shaders/VertexLit"},
    {" Diffuse", "Legacy Shaders/Diffuse"},
    {" Glossy", "Legacy Shaders/Specular"},
    {" Bumped", "Legacy Shaders/Bumped Diffuse"},
    {" BumpedSpecular", "Legacy Shaders/Bumped Specular"},
    {"ParallaxBump/Diffuse", "Legacy Shaders/Parallax Diffuse"},
    {"ParallaxBump/Specular", "Legacy Shaders/Parallax Specular"},
    {"Alpha/VertexLit", "Legacy Shaders/Transparent/VertexLit"},
    {"Alpha/Diffuse", "Legacy Shaders/Transparent/Diffuse"},
    {"Alpha/Glossy", "Legacy Shaders/Transparent/Specular"},
    {"Alpha/Bumped", "Legacy Shaders/Transparent/Bumped Diffuse"},
    {"Alpha/BumpedSpecular", "Legacy Shaders/Transparent/Bumped Specular"},
    {"ParallaxBump/AlphaDiffuse", "Legacy Shaders/Transparent/Parallax Diffuse"},
    {"ParallaxBump/AlphaSpecular", "Legacy Shaders/Transparent/Parallax Specular"},
    {"Reflective/Glossy", "Legacy Shaders/Reflective/Specular"},
    {"Reflective/Bumped", "Legacy Shaders/Reflective/Bumped Diffuse"},
    {"Reflective/BumpedSpecular", "Legacy Shaders/Reflective/Bumped Specular"},
    {"ParallaxBump/ReflectDiffuse", "Legacy Shaders/Reflective/Parallax Diffuse"},
    {"ParallaxBump/ReflectSpecular", "Legacy Shaders/Reflective/Parallax Specular"},
    {"Lightmapped/Glossy", "Legacy Shaders/Lightmapped/Specular"},
    {"Lightmapped/Bumped", "Legacy Shaders/Lightmapped/Bumped Diffuse"},
    {"Lightmapped/BumpedSpecular", "Legacy Shaders/Lightmapped/Bumped Specular"},
    {"Self-Illumin/Glossy", "Legacy Shaders/Self-Illumin/Specular"},
    {"Self-Illumin/Bumped", "Legacy Shaders/Self-Illumin/Bumped Diffuse"},
    {"Self-Illumin/BumpedSpecular", "Legacy Shaders/Self-Illumin/Bumped Specular"},
    {"ParallaxBump/IlluminDiffuse", "Legacy Shaders/Self-Illumin/Parallax Diffuse"},
    {"ParallaxBump/IlluminSpecular", "Legacy Shaders/Self-Illumin/Parallax Specular"},
    {" DiffuseDetail", "Legacy Shaders/Diffuse Detail"},
    {" Diffuse (fast)", "Legacy Shaders/Diffuse Fast"},
    {" Decal", "Legacy Shaders/Decal"},
    {"Hidden/TerrainEngine/Splatmap/Lightmap-FirstPass", "Nature/Terrain/Diffuse"},
    {"Hidden/TerrainEngine/Splatmap/Lightmap-AddPass", "Hidden/TerrainEngine/Splatmap/Diffuse-AddPass"},
};

namespace
{
// One stored pair of the map: the shader, then its name padded to 4 bytes.
struct StoredShaderName
{
    // The shader comes first and the name second, the reverse of the lookup direction, because
    // m_ObjectToName is the map that is stored and the name index is derived from it.
    PPtr<Shader> first;
    core::string second;

    // The same fields whatever the values: a stored count is bounded by their least size.
    static constexpr bool kStoredFieldsFixed = true;

    static const char* GetTypeString() { return "pair"; }
    // One function serves reading, writing and the type tree, so the order of the calls and the
    // field names are the stored format. Changing either one breaks data already written.
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(first, "first");
        transfer.Transfer(second, "second");
        // The name has a variable length, so without the padding the next pair would start at an
        // unaligned position and readers would lose their place.
        transfer.Align();
    }
};
} // namespace

// Translates a former built-in name to its present one by an exact, case-sensitive match. "
// Glossy" gives "Legacy Shaders/Specular", while "Glossy" without the space gives null. Null also
// means that the name was not renamed, so it is not an error. The result points into the static
// table and is not the caller's to free.
const char* FindCurrentShaderName(const char* name)
{
    if (name == nullptr)
        return nullptr;
    for (const LegacyShaderName& row : LegacyShaderNameTable)
    {
        if (std::strcmp(row.oldName, name) == 0)
            return row.currentName;
    }
    return nullptr;
}

// Several shaders may carry the same name, so the whole range of equal names is examined rather
// than its first entry. Returns null when the name is unknown or when none of its entries yields a
// shader.
Shader* NameToObjectMap::Find(const core::string& name) const
{
    Shader* found = nullptr;
    const std::pair<NameToObject::const_iterator, NameToObject::const_iterator> range = m_NameIndex.equal_range(name);
    for (NameToObject::const_iterator it = range.first; it != range.second; ++it)
    {
        // The reference may yield no object, in which case the entry is passed over and another
        // shader of the same name can still be found.
        Shader* shader = it->second;
        if (shader == nullptr)
            continue;
        // A shader made for the engine's own use gives way to an ordinary one of its name.
        const bool hidden = (shader->GetHideFlags() & kShaderLookupHiddenFlags) == kShaderLookupHiddenFlags;
        // The first shader found is taken even if hidden; after that only an ordinary one replaces
        // it. With hidden A, ordinary B and hidden C the result is B. Between two ordinary shaders
        // the later one in the range wins.
        if (found == nullptr || !hidden)
            found = shader;
    }
    return found;
}

// m_NameIndex is m_ObjectToName turned round and holds nothing of its own. It has to be rebuilt
// after each change to that map, or Find answers from old names.
void NameToObjectMap::RebuildNameIndex()
{
    m_NameIndex.clear();
    for (ObjectToName::const_iterator it = m_ObjectToName.begin(); it != m_ObjectToName.end(); ++it)
        m_NameIndex.insert(NameToObject::value_type(it->second, it->first));
}

void NameToObjectMap::Add(PPtr<Shader> shader, const core::string& name)
{
    // Inserting does not overwrite: a shader that is already in the map keeps its earlier name,
    // and the new one is dropped without notice.
    m_ObjectToName.insert(ObjectToName::value_type(shader, name));
    // The whole index is rebuilt for a single addition, so the cost of adding many shaders one by
    // one grows with the square of their number.
    RebuildNameIndex();
}

void NameToObjectMap::Clear()
{
    // Both maps are emptied together, since Find reads the index alone and would otherwise go on
    // returning shaders that were removed.
    m_ObjectToName.clear();
    m_NameIndex.clear();
}

// Moves the map through a temporary list of pairs: filled from the map where its present contents
// matter, transferred, then turned back into the map if the transfer may have changed it. The name
// index is not stored, but rebuilt at the end.
template <typename TransferFunction> void NameToObjectMap::Transfer(TransferFunction& transfer)
{
    // The pairs travel as a list. A write and a remap start from the map; so does the checked
    // read, which keeps the map as it is when the stored form lacks it.
    dynamic_array<StoredShaderName> stored(kMemTempAlloc);
    // A streamed binary read takes its pairs from the data, so copying the present map into the
    // list first would be wasted work. The test is made at compile time and drops the filling code
    // for that transfer.
    constexpr bool kStreamedRead = std::is_same<TransferFunction, BinaryReadTransfer>::value;
    if constexpr (!kStreamedRead)
    {
        // Generating a type tree describes the layout and needs no values, so the list stays
        // empty.
        if (!transfer.IsGeneratingTypeTree())
        {
            stored.reserve(m_ObjectToName.size());
            for (ObjectToName::const_iterator it = m_ObjectToName.begin(); it != m_ObjectToName.end(); ++it)
            {
                StoredShaderName pair;
                pair.first = it->first;
                pair.second = it->second;
                stored.push_back(pair);
            }
        }
    }
    TransferStoredMap(transfer, stored, "m_ObjectToName");
    // A plain write is finished here and leaves the map untouched. A remap goes on although it is
    // not a read, because it may have changed the shader references, and these are the keys of the
    // map. They cannot be altered in place, so the map is built again from the list.
    if (!transfer.IsReading() && !TransferRewritesReferences(transfer))
        return;

    // Inserted in stored order: a shader stored twice keeps its first name.
    m_ObjectToName.clear();
    for (const StoredShaderName& pair : stored)
        m_ObjectToName.insert(ObjectToName::value_type(pair.first, pair.second));
    // The index holds the same references as values, so it would still point at the old ones after
    // a read or a remap.
    RebuildNameIndex();
}

// The flag starts as false, so a new mapper skips the map in a transfer that carries
// kTransferNoShaderMap.
ScriptMapper::ScriptMapper(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode), m_PreloadShaders(false) {}

ScriptMapper::~ScriptMapper() = default;

// Looks the name up as given and, if that fails, once more under its present name from the legacy
// table. Returns null when both fail.
Shader* ScriptMapper::FindShader(const core::string& name) const
{
    // The given name goes first, so a shader registered under an old built-in name such as
    // "Diffuse" is preferred to "Legacy Shaders/Diffuse".
    if (Shader* shader = m_Shaders.Find(name))
        return shader;
    const char* current = FindCurrentShaderName(name.c_str());
    if (current == nullptr)
        return nullptr;
    // A single translation is enough, because the table maps old names straight to present ones
    // and not through other old names.
    return m_Shaders.Find(core::string(current, kMemTempAlloc));
}

template <typename TransferFunction> void ScriptMapper::Transfer(TransferFunction& transfer)
{
    // The base class's fields come first in the stored form, so this call has to stay ahead of the
    // mapper's own fields.
    Super::Transfer(transfer);
    // Decided on the value before this transfer: a read must not let the stored flag decide
    // whether the map it would read is there.
    const bool preload = m_PreloadShaders;
    // The map is left out only when the transfer carries kTransferNoShaderMap and preloading is
    // off. Reader and writer must reach the same decision, or the fields after the map are read
    // from the wrong position.
    if ((transfer.GetFlags() & kTransferNoShaderMap) == 0 || preload)
        transfer.Transfer(m_Shaders, "m_Shaders");
    // The flag is stored after the map, so a streamed read cannot know its stored value at the
    // time it decides about the map.
    transfer.Transfer(m_PreloadShaders, "m_PreloadShaders");
    // Pads after the flag, so that whatever follows in the stream starts aligned.
    transfer.Align();
}

ScriptMapper* GetScriptMapper()
{
    // The mapper is fetched from the manager table on each call and not kept here, so a change of
    // the table's entry is seen by the next call.
    return GetManagerFromTableAs<ScriptMapper>(ManagerContext::kScriptMapper);
}

void RegisterScriptMapperClasses(TypeRegistry& registry)
{
    ScriptMapper::RegisterClassType(registry);
}
