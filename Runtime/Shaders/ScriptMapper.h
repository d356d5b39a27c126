#pragma once
// ScriptMapper: the project-wide manager (manager-table slot 4) that finds shaders by their
// shader name, for scripts, default and replacement materials, the built-in shader lookups and
// the build of a shader that names another one. It keeps the (shader, name) pairs the project's
// build recorded and an index by name, and knows the names the built-in shaders had in earlier
// versions through a fixed table (LegacyShaderNameTable).
//
// Stored form, after the GlobalGameManager part: "m_Shaders" ("NameToObjectMap", holding
// "m_ObjectToName", a "map" of "pair" {"first" "PPtr<Shader>", "second" "string" aligned}), left
// out of a transfer whose flags hold kTransferNoShaderMap unless the shaders are to be
// preloaded; then "m_PreloadShaders" ("bool", aligned). A read keeps the first name of a shader
// stored twice and rebuilds the name index; a remap passes every stored shader reference through
// the remapper.
//
// Lifecycle: made empty by its factory, filled when the global managers are read at start-up,
// only read afterwards, deleted with the global managers. Main thread only; nothing locks.
// Failure: a lookup that finds nothing answers null; a stored map that cannot be read leaves the
// manager as its read left it (the read's own error is logged by the stream), never a crash.

#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Objects/GameManager.h"
#include "Runtime/Objects/PPtr.h"

#include <cstddef>
#include <cstdint>

class Shader;
class TypeRegistry;

// A transfer with this flag leaves the shader map out, unless the shaders are preloaded.
constexpr uint32_t kTransferNoShaderMap = 0x02000000;

// Hide flags a shader made for the engine's own use carries in full; such a shader loses a
// lookup by name to an ordinary shader of that name.
constexpr uint32_t kShaderLookupHiddenFlags = 61;

class NameToObjectMap
{
public:
    // Ordered by instance id; the stored part.
    typedef core::map<PPtr<Shader>, core::string, std::less<PPtr<Shader>>, kMemShader> ObjectToName;
    // Bytewise name order; equal names in insertion order (ascending instance id after a rebuild).
    typedef core::multimap<core::string, PPtr<Shader>, std::less<core::string>, kMemShader> NameToObject;

    static const char* GetTypeString() { return "NameToObjectMap"; }

    // The shader of the name: of the index entries of that name, in order, the last resolvable
    // one whose hide flags do not hold all of kShaderLookupHiddenFlags, or else the first
    // resolvable one; null when none resolves. Resolving may load the shader.
    Shader* Find(const core::string& name) const;
    // The index made again from m_ObjectToName, one entry per pair, in its order.
    void RebuildNameIndex();
    // Records a shader under a name (a shader already recorded keeps its name) and rebuilds the
    // index: how a build fills the map.
    void Add(PPtr<Shader> shader, const core::string& name);
    void Clear();

    const ObjectToName& GetObjectToName() const { return m_ObjectToName; }
    const NameToObject& GetNameIndex() const { return m_NameIndex; }

    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

private:
    ObjectToName m_ObjectToName;
    NameToObject m_NameIndex;
};

class ScriptMapper : public GlobalGameManager
{
    VIREL_DECLARE_OBJECT_CLASS(ScriptMapper, GlobalGameManager)
    VIREL_DECLARE_SERIALIZE(ScriptMapper)
    static constexpr int32_t kPersistentTypeID = 94;

    ScriptMapper(MemoryLabel label, ObjectCreationMode mode);
    ~ScriptMapper() override;

    // The shader of the name; when none, the shader of the current name the legacy table gives
    // for it; null otherwise.
    Shader* FindShader(const core::string& name) const;

    NameToObjectMap& GetShaders() { return m_Shaders; }
    const NameToObjectMap& GetShaders() const { return m_Shaders; }
    bool GetPreloadShaders() const { return m_PreloadShaders; }
    void SetPreloadShaders(bool preload) { m_PreloadShaders = preload; }

    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

private:
    bool m_PreloadShaders;
    NameToObjectMap m_Shaders;
};

// One row of the legacy name table: a name a built-in shader had, and its name now.
struct LegacyShaderName
{
    const char* oldName;
    const char* currentName;
};
constexpr size_t kLegacyShaderNameCount = 78;
extern const LegacyShaderName LegacyShaderNameTable[kLegacyShaderNameCount];

// The current name of a legacy name (exact, case-sensitive; the first matching row), or null.
const char* FindCurrentShaderName(const char* name);

// The manager in slot 4, or null when the slot is empty or holds another class.
ScriptMapper* GetScriptMapper();

void RegisterScriptMapperClasses(TypeRegistry& registry);
