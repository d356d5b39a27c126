#pragma once
// Shader: the asset class of a shader. It holds the stored form while loading (the parsed shader,
// the running platform's program blob, the shaders it names and the baked flag:
// ShaderAssetFields), turns it into its RuntimeShader after load, and then serves that runtime
// form to materials, renderers and render loops. A shader the device cannot run is put on the
// default runtime shader (the error shader's, ShaderGlobals.h) so that what uses it stays
// visible; IsSupported then answers false.
//
// Stored form: the NamedObject part ("m_Name"), then ShaderAssetFields in every transfer kind.
// The name getter and setter are the shader name: the stored name until the build, then the
// parsed form's "m_Name" when that is not empty. The parsed form and the program blob are freed
// once the build has used them.
//
// Lifecycle: constructed on the default runtime shader (or none before graphics start-up), filled
// by its read, marked by the threaded after-load, built by the main-thread after-load; from then
// on it holds its own runtime form or the default one. Cleanup frees its own runtime form (never
// the default one) and lets the material side re-point the materials built with it.
//
// Threads: only AwakeFromLoadThreaded runs on a loading thread, and it touches only the shader's
// own fields; the build, cleanup and every query run on the main thread. Failures are console
// lines (an unusable shader) or log entries; nothing throws.

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Objects/NamedObject.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/ShaderAssetFields.h"

#include <cstdint>

class TypeRegistry;

class Shader : public NamedObject
{
    VIREL_DECLARE_OBJECT_CLASS(Shader, NamedObject)
    VIREL_DECLARE_SERIALIZE(Shader)
    static constexpr int32_t kPersistentTypeID = 48;

    Shader(MemoryLabel label, ObjectCreationMode mode);
    ~Shader() override;

    // Frees the own runtime form and the pending stored form, then re-points the materials.
    void MainThreadCleanup() override;
    void AwakeFromLoadThreaded() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;

    const char* GetName() const override { return m_ShaderName.c_str(); }
    void SetName(const char* name) override;
    const core::string& GetShaderName() const { return m_ShaderName; }

    // Builds the runtime form from the stored one (see the console lines in Shader.cpp); the
    // shader ends on its own runtime form or on the default runtime shader.
    void Build();
    // Build, then the shadow-caster pass looked up again: what the after-load does.
    void BuildAndFindShadowCasterPass();
    // The first pass with light mode "SHADOWCASTER" over every sub-shader, after the runtime
    // form's selection is refreshed for this shader; none without a runtime form.
    void FindShadowCasterPass();

    // For a sub-shader that casts shadows: its own shadow-caster pass, or the shader's cached one
    // when it has none; null (index 0) otherwise, and for an index outside the sub-shaders.
    ShaderPass* GetShadowCasterPass(int subShaderIndex, int& outPassIndex) const;
    ShaderPass* GetCachedShadowCasterPass() const { return m_ShadowCasterPass; }
    int GetSupportedSubShaderIndex() const;
    // The sub-shader the runtime form chose; null without a runtime form or sub-shader.
    const RuntimeSubShader* GetActiveSubShader() const;
    // False when the shader runs on the default runtime shader.
    bool IsSupported() const;
    // The first sub-shader whose tag has that value, -1 when none.
    int FindSubShaderWithTag(ShaderTagID tag, ShaderTagID value) const;
    static int32_t GetGlobalMaximumLOD() { return GetGlobalMaximumShaderLOD(); }

    RuntimeShader* GetRuntimeShader() const { return m_RuntimeShader; }
    bool NeedsBuild() const { return m_NeedsBuild; }
    ShaderAssetFields& GetStoredFields() { return m_Stored; }
    const ShaderDependencyList& GetDependencies() const { return m_Stored.m_Dependencies; }
    ShaderDependencyList& GetDependencies() { return m_Stored.m_Dependencies; }
    bool IsBaked() const { return m_Stored.m_ShaderIsBaked; }

    // The runtime form goes back to the default runtime shader (its own is freed); the
    // shadow-caster pass is cleared. Nothing happens when it is already there.
    void ResetToDefaultRuntimeShader();
    // The default runtime shader is going away: a shader on it is left without a runtime form.
    void DropDefaultRuntimeShader();

    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

private:
    void FreeOwnRuntimeShader();

    RuntimeShader* m_RuntimeShader;
    ShaderPass* m_ShadowCasterPass;
    int32_t m_ShadowCasterPassIndex;
    bool m_NeedsBuild;
    core::string m_ShaderName;
    // The parsed form, the program blob, the dependencies and the baked flag, as stored.
    ShaderAssetFields m_Stored;
};

// The shader compiler platform of a renderer type (the stored blobs' table of 23 entries).
uint32_t GetShaderCompilerPlatform(int rendererType);

// What the Shader asset gives the runtime form's builds (RuntimeShader.h), and the hooks
// installed: main thread. FindDependencyShader is the asset side of the runtime's lookup.
Shader* FindShaderAssetDependency(const char* name, ShaderDependencyList& dependencies, bool baked);
void InstallShaderAssetHooks();
void RemoveShaderAssetHooks();

void RegisterShaderClasses(TypeRegistry& registry);
