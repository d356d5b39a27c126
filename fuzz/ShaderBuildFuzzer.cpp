// Feeds arbitrary bytes, as a serialized file would bring them, to the stored form of a Shader
// asset (the parsed shader, the blob arrays, the dependencies and the baked flag), then builds the
// shader after load on a recording device of the OpenGL ES 3 renderer that makes programs: its
// runtime form with fallbacks, use passes and dependencies looked up by name, pruning, selection,
// the shadow-caster pass, then the queries renderers ask, a rebuild through the queues and the
// deletion. What must hold: nothing crashes, leaks or reads out of bounds, and the shader ends on
// its own runtime form or on the default one. The registries start afresh for every input; the
// default runtime shader is the in-code stand-in (no error shader exists here) and is freed after
// each input.
//
// Speed: 92 inputs a second before the hash tables' bucket walks were left out of the
// coverage (fuzz/coverage-ignorelist.txt), 426 after. (Inputs a second over 15 s from
// the seed corpus, leak check off, on a machine shared with other builds at load 40 to 70.)

#include "Runtime/Core/Log/LogMessageOnce.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/Objects/ObjectRuntime.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/MemoryCacherReadBlocks.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderGlobals.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Shaders/Testing/ShaderVariantTestDevice.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace
{
const size_t kBuildFuzzBlockSize = 64;

VariantTestDevice* g_BuildDevice = nullptr;

// True when the read met no error.
bool ReadFuzzedShaderFields(const uint8_t* data, size_t size, ShaderAssetFields& fields)
{
    std::vector<std::vector<uint8_t>> blocks;
    for (size_t at = 0; at < size; at += kBuildFuzzBlockSize)
        blocks.emplace_back(data + at, data + (size - at < kBuildFuzzBlockSize ? size : at + kBuildFuzzBlockSize));
    if (blocks.empty())
        blocks.emplace_back();
    std::vector<const uint8_t*> pointers;
    for (std::vector<uint8_t>& block : blocks)
        pointers.push_back(block.data());
    MemoryCacherReadBlocks reader(pointers.data(), size, kBuildFuzzBlockSize);
    BinaryReadTransfer transfer(0);
    transfer.GetCursor().Open(reader, 0, size);
    fields.Transfer(transfer);
    const bool ok = !transfer.HasError();
    transfer.GetCursor().Close();
    return ok;
}

void StartBuildRegistries()
{
    InitializeFastPropertyNames();
    InitializeShaderKeywords();
    InitializeShaderTags();
}

void StopBuildRegistries()
{
    CleanupShaderTags();
    CleanupShaderKeywords();
    CleanupFastPropertyNames();
}

// The queries a renderer asks of a built shader, over every sub-shader and one past them.
void AskFuzzedShader(const Shader& shader)
{
    const RuntimeShader* runtime = shader.GetRuntimeShader();
    FuzzCheck(runtime != nullptr);
    const int count = static_cast<int>(runtime->m_SubShaders.size());
    for (int index = -1; index <= count; ++index)
    {
        int passIndex = -1;
        ShaderPass* pass = shader.GetShadowCasterPass(index, passIndex);
        FuzzCheck(pass != nullptr || passIndex == 0);
    }
    FuzzCheck(shader.GetSupportedSubShaderIndex() >= 0 && (count == 0 || shader.GetSupportedSubShaderIndex() < count));
    shader.FindSubShaderWithTag(kShaderTagLightMode, GetShaderPassTypeTagID(kPassShadowCaster));
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngineWithClasses(argc, argv, {&RegisterObjectModelClasses, &RegisterShaderClasses});
    StopBuildRegistries();
    g_BuildDevice = new VariantTestDevice(kGfxRendererOpenGLES3x);
    SetGfxDevice(g_BuildDevice);
    SetRealGfxDevice(g_BuildDevice);
    InstallShaderAssetHooks();
    InitializeShaderQueues();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartBuildRegistries();
    LoadErrorShaderAtGraphicsStartup();
    {
        Shader* shader = Object::Produce<Shader>();
        FuzzCheck(shader != nullptr);
        shader->SetName("Fuzz/Shader");
        ReadFuzzedShaderFields(data, size, shader->GetStoredFields());
        // A second shader of the names the seeds use, found as a fallback or a used shader.
        Shader* named = Object::Produce<Shader>();
        named->SetName("Seed/Fallback");
        named->GetStoredFields().m_ParsedForm = shader->GetStoredFields().m_ParsedForm;
        named->GetStoredFields().m_ParsedForm.m_Name = "Seed/Fallback";
        named->AwakeFromLoadThreaded();

        shader->AwakeFromLoadThreaded();
        shader->AwakeFromLoad(kDidLoadFromDisk);
        named->AwakeFromLoad(kDidLoadFromDisk);
        AskFuzzedShader(*shader);
        AskFuzzedShader(*named);

        QueueShaderRebuild(shader);
        QueueShaderRebuild(nullptr);
        ProcessShaderQueues();
        AskFuzzedShader(*shader);

        Object::Delete(shader);
        Object::Delete(named);
    }
    ReleaseDefaultShader();
    FuzzCheck(g_BuildDevice->liveProgramCount.load() == 0);
    StopBuildRegistries();
    ClearLogMessageOnceSet();
    return 0;
}
