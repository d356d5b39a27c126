#pragma once
// Test support for materials: a variant-test device as the current device, a persistent manager
// and built-in resource table through which the error shader is found (an in-memory Shader at
// the table's id, so nothing is read from disk), and real Shader assets built from stored forms.
// The stored test shader declares a colour, a float, a vector and a texture, reads one float in
// its render state, and has a plain and a keyword variant in each program. Objects made through
// the fixture are deleted at its end. Main thread.

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Player/BuiltinResourceTable.h"
#include "Runtime/Shaders/SerializedShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderGlobals.h"
#include "Runtime/Shaders/Testing/RuntimeShaderTestSupport.h"
#include "Runtime/Shaders/Testing/ShaderVariantTestDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace material_test
{
inline int32_t Name(const char* text)
{
    return FastPropertyName::FromName(text);
}

// The keyword whose variant the test shader's programs have, and the code of each variant.
inline constexpr const char kVariantKeyword[] = "MATERIAL_TEST_VARIANT";
inline constexpr const char kPlainCode[] = "material test: plain variant";
inline constexpr const char kKeywordCode[] = "material test: keyword variant";

inline SerializedProperty DeclaredProperty(const char* name, int type, float x, float y = 0.0f, float z = 0.0f,
                                           float w = 0.0f)
{
    SerializedProperty property;
    property.m_Name = name;
    property.m_Type = type;
    property.m_DefValue[0] = x;
    property.m_DefValue[1] = y;
    property.m_DefValue[2] = z;
    property.m_DefValue[3] = w;
    return property;
}

inline SerializedSubProgram TestVariant(const char* code, const char* keyword)
{
    SerializedSubProgram variant;
    variant.m_GpuProgramType = kGpuProgramGLES3;
    variant.m_Code.assign(code, code + std::strlen(code));
    if (keyword != nullptr)
        variant.m_KeywordSet.Enable(GetShaderKeywordIndex(keyword));
    return variant;
}

// A normal pass of a light mode (none for null) whose depth write is the "_ZWriteProp" property.
inline SerializedPass TestPass(const char* name, const char* lightMode)
{
    SerializedPass pass;
    pass.m_Type = kSerializedPassNormal;
    pass.m_Name = name;
    pass.m_State.m_Name = name;
    pass.m_State.zWrite = runtime_shader_test::NamedValue("_ZWriteProp");
    if (lightMode != nullptr)
        pass.m_State.m_Tags.tags[kShaderTagLightMode] = runtime_shader_test::Tag(lightMode);
    pass.m_ProgramMask = (1u << kShaderProgramVertex) | (1u << kShaderProgramFragment);
    for (int slot : {int(kShaderProgramVertex), int(kShaderProgramFragment)})
    {
        pass.m_Programs[slot].m_SubPrograms.push_back(TestVariant(kPlainCode, nullptr));
        pass.m_Programs[slot].m_SubPrograms.push_back(TestVariant(kKeywordCode, kVariantKeyword));
    }
    return pass;
}

// "_Color" (1, 1, 1, 1), "_Glossiness" 0.5, "_Tint" (0.25, 0.5, 0.75, 1) as a plain vector,
// "_ZWriteProp" 1, "_MainTex"; one sub-shader with a forward pass and a shadow-caster pass.
inline SerializedShader TestShaderForm(const char* name)
{
    SerializedShader shader;
    shader.m_Name = name;
    shader.m_PropInfo.m_Props.push_back(DeclaredProperty("_Color", kSerializedPropertyColor, 1, 1, 1, 1));
    shader.m_PropInfo.m_Props.push_back(DeclaredProperty("_Glossiness", kSerializedPropertyRange, 0.5f));
    shader.m_PropInfo.m_Props.push_back(DeclaredProperty("_Tint", kSerializedPropertyVector, 0.25f, 0.5f, 0.75f, 1));
    shader.m_PropInfo.m_Props.push_back(DeclaredProperty("_ZWriteProp", kSerializedPropertyFloat, 1.0f));
    SerializedProperty texture = DeclaredProperty(kMainTextureProperty, kSerializedPropertyTexture, 0.0f);
    texture.m_DefTexture.m_DefaultName = "white";
    texture.m_DefTexture.m_TexDim = 2;
    shader.m_PropInfo.m_Props.push_back(texture);
    SerializedSubShader subShader;
    subShader.m_Passes.push_back(TestPass("Forward", "FORWARDBASE"));
    subShader.m_Passes.push_back(TestPass("Caster", "SHADOWCASTER"));
    shader.m_SubShaders.push_back(subShader);
    return shader;
}

class MaterialShaderTest : public testing::Test
{
protected:
    // The recording device says it is the renderer given (OpenGL ES 3 unless a test asks).
    explicit MaterialShaderTest(GfxRendererType renderer = kGfxRendererOpenGLES3x)
        : m_Device(renderer), m_Scope(m_Device)
    {
    }

    void SetUp() override
    {
        InstallShaderAssetHooks();
        m_OwnsPersistentManager = GetPersistentManagerPtr() == nullptr;
        if (m_OwnsPersistentManager)
            CreatePersistentManager();
        ResetTable();
    }
    void TearDown() override
    {
        for (auto it = m_Made.rbegin(); it != m_Made.rend(); ++it)
            if (Object* object = Object::IDToPointer(*it))
                Object::Delete(object);
        m_Made.clear();
        ProcessShaderQueues();
        ReleaseDefaultShader();
        if (Object* error = Object::IDToPointer(m_ErrorShaderId))
            Object::Delete(error);
        GetBuiltinResourceTable()->DeleteLoadedObjects();
        if (m_OwnsPersistentManager)
            DestroyPersistentManager();
        ResetTable();
        InstallShaderAssetHooks();
    }
    static void ResetTable()
    {
        BuiltinResourceTable& table = *GetBuiltinResourceTable();
        table.DeleteLoadedObjects();
        RegisterBuiltinResources(table);
    }

    template <typename T> T* Track(T* object)
    {
        if (object != nullptr)
            m_Made.push_back(object->GetInstanceID());
        return object;
    }

    // A shader as a load leaves it after its main-thread after-load.
    Shader* Built(const SerializedShader& parsed, int32_t instanceId = 0)
    {
        Shader* shader = Object::Produce<Shader>(instanceId);
        if (instanceId == 0)
            Track(shader);
        shader->SetName(parsed.m_Name.c_str());
        shader->GetStoredFields().m_ParsedForm = parsed;
        shader->AwakeFromLoadThreaded();
        shader->AwakeFromLoad(kDidLoadFromDisk);
        return shader;
    }
    // The error shader at its built-in resource id: one plain pass.
    Shader* StartWithErrorShader()
    {
        m_ErrorShaderId =
            GetBuiltinResourceTable()->FindInstanceId(Shader::GetTypeStatic(), "Internal-ErrorShader.shader");
        EXPECT_NE(0, m_ErrorShaderId);
        SerializedShader error;
        error.m_Name = "Hidden/InternalErrorShader";
        SerializedSubShader subShader;
        subShader.m_Passes.push_back(TestPass("Error", nullptr));
        error.m_SubShaders.push_back(subShader);
        Built(error, m_ErrorShaderId);
        Shader* loaded = GetErrorShader();
        EXPECT_NE(nullptr, loaded);
        return loaded;
    }
    Material* NewMaterial(Shader* shader) { return Track(Material::NewForShader(shader)); }

    VariantTestDevice m_Device;
    VariantTestDeviceScope m_Scope;
    runtime_shader_test::ScopedShaderCaps m_Caps;
    std::vector<int32_t> m_Made;
    int32_t m_ErrorShaderId = 0;
    bool m_OwnsPersistentManager = false;
};
} // namespace material_test
