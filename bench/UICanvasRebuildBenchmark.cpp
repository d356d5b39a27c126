// A canvas update with 1,000 dirty graphics, as the UI library runs one each frame: every
// graphic marks its geometry dirty (queued with the canvas rebuild queue), the canvases'
// will-render event runs the queue, and each graphic builds its quad into the shared vertex
// helper, writes it into the shared worker mesh and hands that to its canvas renderer. Against
// it, the same 1,000 quads filled straight into one engine mesh and handed to the same canvas
// renderers, with no script code between.
#include "bench/BenchmarkMain.h"
#include "bench/UIScriptSupport.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasVisual.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/UIModule.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/SharedMeshContents.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Transform/RectTransform.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasRenderer.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace
{
using VirelEngineUI::CanvasVisual;

constexpr int kGraphics = 1000;

OzmirtClass* s_QuadClass = nullptr;
MonoManager* s_Scripts = nullptr;
GameObject* s_CanvasObject = nullptr;
std::vector<CanvasVisual*> s_Graphics;
std::vector<uint32_t> s_Handles;
std::vector<UI::CanvasRenderer*> s_Renderers;
std::vector<UI::RectTransform*> s_Rects;
Mesh* s_DirectMesh = nullptr;
OzmirtMethod* s_Update = nullptr;
OzmirtMethod* s_Render = nullptr;

// The library's graphics fill their meshes through the shared vertex helper.
void ConstructQuad(CanvasVisual* self)
{
    CanvasVisual::Construct(self);
    self->m_UseLegacyMeshPath = false;
}

// The two script entry points: one frame's marks and canvas update, and the update alone.
void MarkAndUpdate()
{
    for (CanvasVisual* graphic : s_Graphics)
        CanvasVisual::MarkGeometryDirty(graphic);
    VirelEngine::Canvas::SendWillRenderCanvases();
}
void UpdateOnly()
{
    VirelEngine::Canvas::SendWillRenderCanvases();
}

void SetUp()
{
    InitializeEngine();
    if (GetFileSystem() == nullptr)
        CreateFileSystem();
    InitializeEngineGraphics();
    s_Scripts = StartUIScriptManager();
    if (CanvasVisual::s_Class == nullptr)
        return;
    OzmirtImage* image = ozmirt_image_create("UICanvasRebuildBenchmark.dll");
    s_QuadClass = ozmirt::DeclareClass(image, "Bench", "QuadVisual", CanvasVisual::s_Class, sizeof(CanvasVisual));
    ozmirt::AddInstanceMethod<&ConstructQuad>(s_QuadClass, ".ctor", kOzmirtMethodAttrPublic);
    s_Update = ozmirt::AddStaticMethod<&MarkAndUpdate>(s_QuadClass, "MarkAndUpdate");
    s_Render = ozmirt::AddStaticMethod<&UpdateOnly>(s_QuadClass, "UpdateOnly");

    s_CanvasObject = CreateGameObject("Canvas", {"RectTransform", "Canvas"});
    s_CanvasObject->QueryComponent<UI::RectTransform>()->SetSizeDelta(Vector2f(1024, 768));
    s_CanvasObject->QueryComponent<UI::Canvas>()->SetOwnRenderMode(0);
    Transform* canvasTransform = s_CanvasObject->QueryComponent<Transform>();
    for (int i = 0; i < kGraphics; ++i)
    {
        GameObject* go = CreateGameObject("Quad", {"RectTransform", "CanvasRenderer"});
        go->QueryComponent<Transform>()->SetParent(canvasTransform);
        UI::RectTransform* rect = go->QueryComponent<UI::RectTransform>();
        rect->SetSizeDelta(Vector2f(float(8 + i % 17), float(6 + i % 5)));
        rect->SetAnchoredPosition(Vector2f(float(i % 40) * 24.0f - 480.0f, float(i / 40) * 28.0f - 350.0f));
        MonoBehaviour* behaviour = Object::Produce<MonoBehaviour>();
        behaviour->SetClass(s_QuadClass);
        go->AddComponentInternal(behaviour);
        s_Graphics.push_back(reinterpret_cast<CanvasVisual*>(behaviour->GetInstance()));
        s_Handles.push_back(ozmirt_gchandle_new(behaviour->GetInstance(), 1));
        s_Renderers.push_back(go->QueryComponent<UI::CanvasRenderer>());
        s_Rects.push_back(rect);
    }
    // The first update builds everything once: materials and textures, so that the timed
    // updates rebuild geometry only.
    RunScriptMethod(s_Render);
    s_DirectMesh = Object::Produce<Mesh>();
    s_DirectMesh->Reset();
}

void TearDown()
{
    for (uint32_t handle : s_Handles)
        ozmirt_gchandle_free(handle);
    if (s_CanvasObject != nullptr)
        DestroyObjectImmediate(s_CanvasObject);
    if (s_DirectMesh != nullptr)
        DestroySingleObject(s_DirectMesh);
    StopUIScriptManager(s_Scripts);
    CleanupEngine();
}

bool EveryRendererHoldsAQuad()
{
    for (UI::CanvasRenderer* renderer : s_Renderers)
    {
        const SharedMeshContents* contents = renderer->GetMeshContents();
        if (contents == nullptr || contents->vertexData.GetVertexCount() != 4 || contents->GetIndexCount() != 6)
            return false;
    }
    return true;
}

void BM_CanvasUpdateOfDirtyGraphics(benchmark::State& state)
{
    if (s_Graphics.size() != size_t(kGraphics))
    {
        state.SkipWithError("the UI library's graphics are not declared");
        return;
    }
    for (auto _ : state)
    {
        if (!RunScriptMethod(s_Update))
        {
            state.SkipWithError("the canvas update raised an exception");
            return;
        }
    }
    if (!EveryRendererHoldsAQuad())
        state.SkipWithError("a graphic's quad did not reach its renderer");
    state.SetItemsProcessed(int64_t(state.iterations()) * kGraphics);
}
BENCHMARK(BM_CanvasUpdateOfDirtyGraphics)->Unit(benchmark::kMicrosecond);

// The same quad over each rect, in the same order of vertices and triangles, white.
void BM_QuadsFilledIntoTheRenderersDirectly(benchmark::State& state)
{
    if (s_Renderers.size() != size_t(kGraphics))
    {
        state.SkipWithError("the canvas renderers are not made");
        return;
    }
    const ColorRGBA32 colors[4] = {ColorRGBA32(255, 255, 255, 255), ColorRGBA32(255, 255, 255, 255),
                                   ColorRGBA32(255, 255, 255, 255), ColorRGBA32(255, 255, 255, 255)};
    const float uvs[8] = {0, 0, 0, 1, 1, 1, 1, 0};
    const uint32_t indices[6] = {0, 1, 2, 2, 3, 0};
    for (auto _ : state)
    {
        for (int i = 0; i < kGraphics; ++i)
        {
            const Rectf r = s_Rects[size_t(i)]->GetRect();
            const Vector3f positions[4] = {Vector3f(r.x, r.y, 0), Vector3f(r.x, r.y + r.height, 0),
                                           Vector3f(r.x + r.width, r.y + r.height, 0), Vector3f(r.x + r.width, r.y, 0)};
            s_DirectMesh->Clear(true);
            s_DirectMesh->SetVertices(positions, 4);
            s_DirectMesh->SetColors32(colors, 4);
            s_DirectMesh->SetUv(0, uvs, 2, 4);
            s_DirectMesh->SetIndices(0, indices, 6, kPrimitiveTriangles);
            s_Renderers[size_t(i)]->SetMesh(s_DirectMesh);
        }
        benchmark::ClobberMemory();
    }
    if (!EveryRendererHoldsAQuad())
        state.SkipWithError("a quad did not reach its renderer");
    state.SetItemsProcessed(int64_t(state.iterations()) * kGraphics);
}
BENCHMARK(BM_QuadsFilledIntoTheRenderersDirectly)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons(
        {{"UI canvas update of 1,000 dirty graphics against filling their renderers directly",
          "BM_CanvasUpdateOfDirtyGraphics", "BM_QuadsFilledIntoTheRenderersDirectly", kAtMost, 5.0}});
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
