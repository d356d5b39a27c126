// Taps over 200 drawn graphics of an overlay canvas (squares of 60 pixels in a 20 by 10 grid 48
// pixels apart, so a tap lies on one to four of them): each of 32 taps goes through the event
// hub's RaycastAll, which asks the canvas's graphic hit tester for the graphics under it (depth,
// culling and flag tests, the rect containment through the rect transform utility, each
// graphic's own hit test up its hierarchy, the sort by depth) and orders the results. Against
// it, a plain loop testing the same 200 screen rectangles for each tap and sorting the hits by
// depth, deepest first. Both sides find the same number of hits, checked once before timing.
//
// Last figures (Release, load average 50 on 15 cores): 587 us against 6.2 us, ratio 94 (150
// before a rectangle's four corners shared one walk up its parents and a tap well outside a
// rectangle's bounds skipped its edge distances). The rest is the corners' walk (44%), the
// managed accepts-hits call (9%) and the containment call (9%).
#include "bench/BenchmarkMain.h"
#include "bench/UIScriptSupport.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasVisual.h"
#include "Managed/VirelEngine.UI/CoreGraphics/GraphicHitTester.h"
#include "Managed/VirelEngine.UI/EventSystem/EventRecords.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventHub.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/UIModule.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Transform/RectTransform.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/iOS/ScreenManager.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
using VirelEngineUI::CanvasVisual;

constexpr int kColumns = 20;
constexpr int kRows = 10;
constexpr int kGraphics = kColumns * kRows;
constexpr float kSpacing = 48.0f;
constexpr float kSize = 60.0f;
constexpr int kTaps = 32;
constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;

struct PlainRect
{
    float left, bottom, right, top;
    int32_t depth;
};

OzmirtClass* s_PlainClass = nullptr;
MonoManager* s_Scripts = nullptr;
GameObject* s_CanvasObject = nullptr;
GameObject* s_HubObject = nullptr;
VirelEngineUI::UIEventHub* s_Hub = nullptr;
VirelEngineUI::PointerEventRecord* s_Record = nullptr;
VirelEngine::Events::ManagedList* s_Results = nullptr;
std::vector<CanvasVisual*> s_Graphics;
std::vector<uint32_t> s_Handles;
std::vector<PlainRect> s_Rects;
std::vector<VirelEngine::Vector2> s_Taps;
int64_t s_Hits = 0;
OzmirtMethod* s_TapAll = nullptr;
OzmirtMethod* s_Prepare = nullptr;
bool s_OwnScreen = false;

void ConstructPlain(CanvasVisual* self)
{
    CanvasVisual::Construct(self);
    self->m_UseLegacyMeshPath = false;
}

// One iteration of the subject: every tap through the hub, the hits counted.
void TapAll()
{
    for (const VirelEngine::Vector2& tap : s_Taps)
    {
        VirelEngineUI::managed::ValueListClear(s_Results);
        s_Record->m_Position = tap;
        VirelEngineUI::UIEventHub::RaycastAll(s_Hub, s_Record, s_Results);
        s_Hits += s_Results->size;
    }
}

void Prepare()
{
    s_Record = VirelEngineUI::PointerEventRecord::New(s_Hub);
    s_Results = VirelEngineUI::managed::NewValueList(VirelEngineUI::RaycastResult::s_Class);
    VirelEngine::Canvas::SendWillRenderCanvases();
}

template <typename T> T* AddScript(GameObject& go, OzmirtClass* klass)
{
    MonoBehaviour* behaviour = Object::Produce<MonoBehaviour>();
    behaviour->SetClass(klass);
    go.AddComponentInternal(behaviour);
    s_Handles.push_back(ozmirt_gchandle_new(behaviour->GetInstance(), 1));
    return reinterpret_cast<T*>(behaviour->GetInstance());
}

void SetUp()
{
    InitializeEngine();
    if (GetFileSystem() == nullptr)
        CreateFileSystem();
    InitializeEngineGraphics();
    s_OwnScreen = GetScreenManager() == nullptr;
    if (s_OwnScreen)
        CreateScreenManager();
    UpdateIOSScreen(kScreenWidth, kScreenHeight, 3);
    SetIOSScreenSizeFromSurface(kScreenWidth, kScreenHeight);
    s_Scripts = StartUIScriptManager();
    if (CanvasVisual::s_Class == nullptr || VirelEngineUI::GraphicHitTester::s_Class == nullptr)
        return;
    OzmirtImage* image = ozmirt_image_create("UIHitTestBenchmark.dll");
    s_PlainClass = ozmirt::DeclareClass(image, "Bench", "PlainVisual", CanvasVisual::s_Class, sizeof(CanvasVisual));
    ozmirt::AddInstanceMethod<&ConstructPlain>(s_PlainClass, ".ctor", kOzmirtMethodAttrPublic);
    s_TapAll = ozmirt::AddStaticMethod<&TapAll>(s_PlainClass, "TapAll");
    s_Prepare = ozmirt::AddStaticMethod<&Prepare>(s_PlainClass, "Prepare");

    s_CanvasObject = CreateGameObject("Canvas", {"RectTransform", "Canvas"});
    s_CanvasObject->QueryComponent<UI::RectTransform>()->SetSizeDelta(Vector2f(kScreenWidth, kScreenHeight));
    UI::Canvas* canvas = s_CanvasObject->QueryComponent<UI::Canvas>();
    canvas->SetOwnRenderMode(0);
    AddScript<VirelEngineUI::GraphicHitTester>(*s_CanvasObject, VirelEngineUI::GraphicHitTester::s_Class);
    s_HubObject = CreateGameObject("Hub", {"Transform"});
    s_Hub = AddScript<VirelEngineUI::UIEventHub>(*s_HubObject, VirelEngineUI::UIEventHub::s_Class);
    Transform* canvasTransform = s_CanvasObject->QueryComponent<Transform>();
    for (int i = 0; i < kGraphics; ++i)
    {
        const float x = 40.0f + float(i % kColumns) * kSpacing;
        const float y = 60.0f + float(i / kColumns) * kSpacing;
        GameObject* go = CreateGameObject("Graphic", {"RectTransform", "CanvasRenderer"});
        go->QueryComponent<Transform>()->SetParent(canvasTransform);
        UI::RectTransform* rect = go->QueryComponent<UI::RectTransform>();
        rect->SetSizeDelta(Vector2f(kSize, kSize));
        // An overlay canvas's world is the screen in pixels.
        go->QueryComponent<Transform>()->SetPosition(Vector3f(x, y, 0.0f));
        s_Graphics.push_back(AddScript<CanvasVisual>(*go, s_PlainClass));
        s_Rects.push_back({x - kSize / 2, y - kSize / 2, x + kSize / 2, y + kSize / 2, 0});
    }
    for (int t = 0; t < kTaps; ++t)
        s_Taps.push_back(VirelEngine::Vector2(37.0f + float(t % 8) * 121.0f, 41.0f + float(t / 8) * 127.0f));
    // The canvas rebuilds and draws once, which numbers the graphics.
    RunScriptMethod(s_Prepare);
    canvas->UpdateBatches();
    for (int i = 0; i < kGraphics; ++i)
        s_Rects[size_t(i)].depth = CanvasVisual::GetDepth(s_Graphics[size_t(i)]);
}

void TearDown()
{
    for (uint32_t handle : s_Handles)
        ozmirt_gchandle_free(handle);
    for (GameObject* go : {s_CanvasObject, s_HubObject})
        if (go != nullptr)
            DestroyObjectImmediate(go);
    StopUIScriptManager(s_Scripts);
    if (s_OwnScreen)
        DestroyScreenManager();
    CleanupEngine();
}

// The hits of every tap by the plain loop, sorted deepest first into the scratch list.
int64_t PlainTapAll(std::vector<const PlainRect*>& hits)
{
    int64_t total = 0;
    for (const VirelEngine::Vector2& tap : s_Taps)
    {
        hits.clear();
        for (const PlainRect& r : s_Rects)
            if (r.depth != -1 && tap.x >= r.left && tap.x <= r.right && tap.y >= r.bottom && tap.y <= r.top)
                hits.push_back(&r);
        std::sort(hits.begin(), hits.end(), [](const PlainRect* a, const PlainRect* b) { return a->depth > b->depth; });
        total += int64_t(hits.size());
        benchmark::DoNotOptimize(hits.data());
    }
    return total;
}

bool BothSidesAgree(benchmark::State& state)
{
    if (s_Graphics.size() != size_t(kGraphics) || s_TapAll == nullptr)
    {
        state.SkipWithError("the UI library's hit tester is not declared");
        return false;
    }
    std::vector<const PlainRect*> hits;
    s_Hits = 0;
    if (!RunScriptMethod(s_TapAll))
    {
        state.SkipWithError("the hub's raycast raised an exception");
        return false;
    }
    const int64_t plain = PlainTapAll(hits);
    if (s_Hits != plain || plain == 0)
    {
        const std::string message =
            "the hit tester found " + std::to_string(s_Hits) + " hits, the plain loop " + std::to_string(plain);
        state.SkipWithError(message.c_str());
        return false;
    }
    return true;
}

void BM_TapsThroughTheHubAndTheGraphicHitTester(benchmark::State& state)
{
    if (!BothSidesAgree(state))
        return;
    for (auto _ : state)
        if (!RunScriptMethod(s_TapAll))
        {
            state.SkipWithError("the hub's raycast raised an exception");
            return;
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * kTaps);
}
BENCHMARK(BM_TapsThroughTheHubAndTheGraphicHitTester)->Unit(benchmark::kMicrosecond);

void BM_TapsThroughAPlainRectangleLoop(benchmark::State& state)
{
    if (!BothSidesAgree(state))
        return;
    std::vector<const PlainRect*> hits;
    hits.reserve(s_Rects.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(PlainTapAll(hits));
    state.SetItemsProcessed(int64_t(state.iterations()) * kTaps);
}
BENCHMARK(BM_TapsThroughAPlainRectangleLoop)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons(
        {{"UI taps over 200 graphics through the hub and the graphic hit tester against a "
          "plain loop over their rectangles",
          "BM_TapsThroughTheHubAndTheGraphicHitTester", "BM_TapsThroughAPlainRectangleLoop", kAtMost, 100.0}});
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
