#pragma once
// What the benchmarks of drawing through the render loops share: the stored form of a shader of
// one forward base pass drawing vertex colours (GLSL ES 3), a square mesh, and the plain
// counterpart of a loop's frame: each material's pass applied with its built sheet, then every
// draw's world matrix and DrawBuffers with the buffers and range found beforehand; and the end
// of a frame that must have made its draws.

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/Testing/ColorProgramsGLES.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshFilter.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/SerializedShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Transform/Transform.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

// zTest is the pass's depth comparison (4 less-equal, 8 always).
inline SerializedShader ForwardBenchmarkShaderForm(const char* name, float zTest)
{
    SerializedShader stored;
    stored.m_Name = name;
    SerializedPass pass;
    pass.m_Type = kSerializedPassNormal;
    pass.m_Name = "Base";
    pass.m_State.m_Tags.tags[kShaderTagLightMode] = GetShaderTagID("FORWARDBASE", std::strlen("FORWARDBASE"));
    pass.m_State.zTest = SerializedShaderFloatValue(zTest);
    pass.m_ProgramMask = (1u << kShaderProgramVertex) | (1u << kShaderProgramFragment);
    SerializedSubProgram variant;
    variant.m_GpuProgramType = kGpuProgramGLES3;
    variant.m_Code.assign(kColorProgramES3, kColorProgramES3 + std::strlen(kColorProgramES3));
    pass.m_Programs[kShaderProgramVertex].m_SubPrograms.push_back(variant);
    pass.m_Programs[kShaderProgramFragment].m_SubPrograms.push_back(variant);
    SerializedSubShader subShader;
    subShader.m_Passes.push_back(pass);
    stored.m_SubShaders.push_back(subShader);
    return stored;
}

struct BenchmarkDirectDraw
{
    MeshBufferSet set;
    GfxDrawRange range;
    Matrix4x4f world;
    int transformType;
};

// A square of the edge facing the camera (-z), in one colour, uploaded.
inline Mesh* MakeBenchmarkSquare(float edge, const ColorRGBA32& color)
{
    const float h = edge * 0.5f;
    const Vector3f vertices[] = {Vector3f(-h, -h, 0), Vector3f(h, -h, 0), Vector3f(h, h, 0), Vector3f(-h, h, 0)};
    const ColorRGBA32 colors[] = {color, color, color, color};
    const uint32_t indices[] = {0, 1, 2, 0, 2, 3};
    Mesh* mesh = CreateMeshFromScript();
    if (!mesh->SetVertices(vertices, 4) || !mesh->SetIndices(0, indices, 6, kPrimitiveTriangles))
        std::abort();
    mesh->SetColors32(colors, 4);
    mesh->RecalculateBounds();
    mesh->UploadMeshData();
    return mesh;
}

// A square renderer at the position drawing the mesh with the material, and the direct draw of
// the same mesh at the same place for the plain counterpart, added to the draws.
inline GameObject* AddBenchmarkSquareRenderer(Mesh* mesh, Material* material, const Vector3f& position,
                                              uint32_t channels, std::vector<BenchmarkDirectDraw>& draws)
{
    GameObject* go = CreateGameObject("Square", {"Transform", "MeshFilter", "MeshRenderer"});
    go->QueryComponent<Transform>()->SetPosition(position);
    go->QueryComponent<MeshFilter>()->SetMesh(mesh);
    Renderer* renderer = go->QueryComponent<Renderer>();
    renderer->SetMaterialCount(1);
    renderer->SetMaterial(material->GetInstanceID(), 0);
    BenchmarkDirectDraw draw;
    if (!mesh->GetMeshBuffers(draw.set, channels))
        std::abort();
    draw.range = mesh->GetSubMeshDrawRange(0, false);
    draw.world = go->QueryComponent<Transform>()->GetLocalToWorldMatrix();
    draw.transformType = 0;
    draws.push_back(draw);
    return go;
}

// Every material's draws after its first pass, in material order.
inline void DrawMaterialsDirectly(GfxDevice& device, ShaderPassState& passState, int materialCount,
                                  Shader* const* shaders, SharedMaterialData* const* built,
                                  const std::vector<BenchmarkDirectDraw>* draws, uint32_t channels)
{
    for (int m = 0; m < materialCount; ++m)
    {
        ShaderPass& pass = *shaders[m]->GetRuntimeShader()->m_SubShaders[0]->m_Passes[0];
        Material::ApplySharedMaterialDataPass(*built[m], passState, shaders[m], pass, nullptr, nullptr, nullptr);
        for (const BenchmarkDirectDraw& draw : draws[m])
        {
            device.SetWorldMatrixAndType(draw.world, draw.transformType);
            device.DrawBuffers(draw.set.indexBuffer, draw.set.streams, draw.set.streamCount, &draw.range, 1,
                               draw.set.declaration, channels);
        }
    }
}

// Ends the frame and waits for the device; a frame that did not draw as often as expected makes
// the run an error (its numbers would mean nothing).
inline void EndDrawBenchmarkFrame(benchmark::State& state, GfxDevice& device, uint32_t expectedDraws,
                                  const char* message)
{
    if (device.GetFrameStats().m_Draw.drawCalls != expectedDraws)
        state.SkipWithError(message);
    device.EndFrame();
    device.FinishRendering();
}
