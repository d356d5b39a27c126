// Drag frames of a scroll area as the UI library runs them: a 300 x 300 area whose viewport is a
// rect clip mask over a content of 500 image rows, with a vertical scrollbar. Each frame a drag
// event moves the content by 30 units (up, then down again), the area's LateUpdate works out its
// bounds, speed and scrollbar and reports the change, and the canvases' will-render event clips
// the 500 rows to the viewport. Against it, the content rect moved directly by the same deltas,
// then the same will-render event, so the ratio is what the scroll area adds to a frame that
// moves and clips the same rows. A second pair leaves the clipping out: the drag with the area's
// update against the move alone. On this machine, loaded with other builds, a frame took about
// 420 us of CPU time either way (ratio about 1.0: the clipping of the 500 rows is nearly all of
// it), and the area's own part about 12 us against 4.5 us for the move (ratio about 2.9), the
// move itself dominated by the 500 child rects it places again.
#include "bench/BenchmarkMain.h"
#include "bench/UIScriptSupport.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/Controls/ScrollArea.h"
#include "Managed/VirelEngine.UI/Controls/Scrollbar.h"
#include "Managed/VirelEngine.UI/CoreGraphics/Image.h"
#include "Managed/VirelEngine.UI/EventSystem/EventRecords.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventHub.h"
#include "Managed/VirelEngine.UI/Masking/RectClipMask.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/UIModule.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Transform/RectTransform.h"
#include "Runtime/UI/Canvas.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

namespace
{
using VirelEngineUI::ScrollArea;

constexpr int kRows = 500;
constexpr float kStep = 30.0f;

MonoManager* s_Scripts = nullptr;
TimeManager* s_Time = nullptr;
GameManager* s_SavedTime = nullptr;
double s_Clock = 0.0;
GameObject* s_CanvasObject = nullptr;
GameObject* s_HubObject = nullptr;
ScrollArea* s_Area = nullptr;
UI::RectTransform* s_Content = nullptr;
VirelEngineUI::PointerEventRecord* s_Pointer = nullptr;
uint32_t s_PointerHandle = 0;
OzmirtMethod* s_DragFrame = nullptr;
OzmirtMethod* s_DirectFrame = nullptr;
OzmirtMethod* s_Drag = nullptr;
OzmirtMethod* s_MoveDirectly = nullptr;
int s_Frame = 0;

double ReadClock(void*)
{
    return s_Clock;
}

void NextFrameTime()
{
    s_Clock += 1.0 / 60.0;
    s_Time->UpdateFrameTime();
}

// The pointer alternates between the drag's start and 30 units above it.
float PointerY()
{
    return 240.0f + ((s_Frame++ & 1) == 0 ? kStep : 0.0f);
}

void Drag()
{
    s_Pointer->m_Position = VirelEngine::Vector2(320.0f, PointerY());
    ScrollArea::OnDrag(s_Area, s_Pointer);
    NextFrameTime();
    ScrollArea::LateUpdate(s_Area);
}

void MoveDirectly()
{
    const float y = PointerY() - 240.0f;
    Vector2f at = s_Content->GetAnchoredPosition();
    at.y = 4850.0f + y;
    s_Content->SetAnchoredPosition(at);
    NextFrameTime();
}

void DragFrame()
{
    Drag();
    VirelEngine::Canvas::SendWillRenderCanvases();
}

void DirectFrame()
{
    MoveDirectly();
    VirelEngine::Canvas::SendWillRenderCanvases();
}

template <typename T> T* AddScript(GameObject& go, OzmirtClass* klass)
{
    MonoBehaviour* behaviour = Object::Produce<MonoBehaviour>();
    behaviour->SetClass(klass);
    go.AddComponentInternal(behaviour);
    return reinterpret_cast<T*>(behaviour->GetInstance());
}

GameObject* Rect(const char* name, GameObject* parent, Vector2f anchorMin, Vector2f anchorMax, Vector2f pivot,
                 Vector2f size, Vector2f position, bool drawn)
{
    GameObject* go =
        drawn ? CreateGameObject(name, {"RectTransform", "CanvasRenderer"}) : CreateGameObject(name, {"RectTransform"});
    go->QueryComponent<Transform>()->SetParent(parent->QueryComponent<Transform>());
    UI::RectTransform* rect = go->QueryComponent<UI::RectTransform>();
    rect->SetAnchorMin(anchorMin);
    rect->SetAnchorMax(anchorMax);
    rect->SetPivot(pivot);
    rect->SetSizeDelta(size);
    rect->SetAnchoredPosition(position);
    return go;
}

template <typename T> T* Managed(GameObject* go)
{
    return reinterpret_cast<T*>(ManagedRuntime::GetOrCreateManagedObject(go->QueryComponent<UI::RectTransform>()));
}

void BuildArea()
{
    using VirelEngineUI::Image;
    using VirelEngineUI::Scrollbar;
    const Vector2f middle(0.5f, 0.5f);
    GameObject* area =
        Rect("Scroll", s_CanvasObject, middle, middle, middle, Vector2f(300, 300), Vector2f(0, 0), false);
    GameObject* viewport =
        Rect("Viewport", area, Vector2f(0, 0), Vector2f(1, 1), middle, Vector2f(-20, 0), Vector2f(-10, 0), false);
    AddScript<VirelEngineUI::RectClipMask>(*viewport, VirelEngineUI::RectClipMask::s_Class);
    GameObject* content = Rect("Content", viewport, Vector2f(0, 1), Vector2f(1, 1), Vector2f(0.5f, 1),
                               Vector2f(0, 20.0f * kRows), Vector2f(0, 0), false);
    for (int i = 0; i < kRows; ++i)
        AddScript<Image>(*Rect("Row", content, Vector2f(0, 1), Vector2f(1, 1), Vector2f(0.5f, 1), Vector2f(-4, 18),
                               Vector2f(0, -1.0f - 20.0f * float(i)), true),
                         Image::s_Class);
    GameObject* bar = Rect("Scrollbar", area, Vector2f(1, 0), Vector2f(1, 1), Vector2f(1, 0.5f), Vector2f(20, 0),
                           Vector2f(0, 0), true);
    AddScript<Image>(*bar, Image::s_Class);
    GameObject* handle =
        Rect("Handle", bar, Vector2f(0, 0), Vector2f(1, 1), middle, Vector2f(0, 0), Vector2f(0, 0), true);
    AddScript<Image>(*handle, Image::s_Class);
    Scrollbar* scrollbar = AddScript<Scrollbar>(*bar, Scrollbar::s_Class);
    s_Area = AddScript<ScrollArea>(*area, ScrollArea::s_Class);
    s_Content = content->QueryComponent<UI::RectTransform>();
    scrollbar->m_Transition = VirelEngineUI::kTransitionNone;
    Scrollbar::SetDirection(scrollbar, VirelEngineUI::kScrollUpward);
    Scrollbar::SetHandleRect(scrollbar, Managed<VirelEngine::RectTransform>(handle));
    s_Area->m_Content = Managed<VirelEngine::RectTransform>(content);
    s_Area->m_ScrollsHorizontally = false;
    ScrollArea::SetViewport(s_Area, Managed<VirelEngine::RectTransform>(viewport));
    ScrollArea::SetVerticalBar(s_Area, scrollbar);
    // Halfway down, so that the drags stay inside the content.
    s_Content->SetAnchoredPosition(Vector2f(0, 4850));
    VirelEngine::Canvas::SendWillRenderCanvases();

    s_HubObject = CreateGameObject("Hub", {"Transform"});
    auto* hub = AddScript<VirelEngineUI::UIEventHub>(*s_HubObject, VirelEngineUI::UIEventHub::s_Class);
    s_Pointer = VirelEngineUI::PointerEventRecord::New(hub);
    s_PointerHandle = ozmirt_gchandle_new(&s_Pointer->header, 0);
    s_Pointer->m_Button = VirelEngineUI::kPointerLeft;
    s_Pointer->m_Position = VirelEngine::Vector2(320, 240);
    ScrollArea::OnBeginDrag(s_Area, s_Pointer);
}

void SetUp()
{
    InitializeEngine();
    if (GetFileSystem() == nullptr)
        CreateFileSystem();
    InitializeEngineGraphics();
    s_Scripts = StartUIScriptManager();
    if (ScrollArea::s_Class == nullptr)
        return;
    TypeRegistry& registry = *GetTypeRegistry();
    if (registry.FindByPersistentId(TimeManager::kPersistentTypeID) == nullptr)
    {
        RegisterTimeManagerClasses(registry);
        registry.InitializeRuntimeTypes();
    }
    s_Time = Object::Produce<TimeManager>();
    s_SavedTime = GetManagerFromTableUnchecked(ManagerContext::kTimeManager);
    SetManagerInTable(ManagerContext::kTimeManager, s_Time);
    s_Time->SetPlatformClock(&ReadClock, nullptr);
    s_Time->ResetTime(true);

    OzmirtImage* image = ozmirt_image_create("UIScrollBenchmark.dll");
    OzmirtClass* entry = ozmirt::DeclareClass(image, "Bench", "ScrollEntry", ozmirt::CorlibClass("System", "Object"),
                                              int32_t(sizeof(OzmirtObject)));
    s_DragFrame = ozmirt::AddStaticMethod<&DragFrame>(entry, "DragFrame");
    s_DirectFrame = ozmirt::AddStaticMethod<&DirectFrame>(entry, "DirectFrame");
    s_Drag = ozmirt::AddStaticMethod<&Drag>(entry, "Drag");
    s_MoveDirectly = ozmirt::AddStaticMethod<&MoveDirectly>(entry, "MoveDirectly");
    OzmirtMethod* build = ozmirt::AddStaticMethod<&BuildArea>(entry, "BuildArea");

    s_CanvasObject = CreateGameObject("Canvas", {"RectTransform", "Canvas"});
    s_CanvasObject->QueryComponent<UI::RectTransform>()->SetSizeDelta(Vector2f(640, 480));
    s_CanvasObject->QueryComponent<UI::Canvas>()->SetOwnRenderMode(0);
    if (!RunScriptMethod(build))
        s_Area = nullptr;
}

void TearDown()
{
    if (s_PointerHandle != 0)
        ozmirt_gchandle_free(s_PointerHandle);
    for (GameObject* go : {s_CanvasObject, s_HubObject})
        if (go != nullptr)
            DestroyObjectImmediate(go);
    if (s_Time != nullptr)
    {
        SetManagerInTable(ManagerContext::kTimeManager, s_SavedTime);
        Object::Delete(s_Time);
    }
    StopUIScriptManager(s_Scripts);
    CleanupEngine();
}

// After an even number of frames the content is back at the drag's start, moved by neither path.
bool ContentWhereItStarted()
{
    const Vector2f at = s_Content->GetAnchoredPosition();
    return std::fabs(at.y - 4850.0f) < 0.01f && at.x == 0.0f;
}

void RunFrames(benchmark::State& state, OzmirtMethod* frame)
{
    if (s_Area == nullptr || frame == nullptr)
    {
        state.SkipWithError("the scroll area is not declared or could not be built");
        return;
    }
    s_Frame = 0;
    for (auto _ : state)
        if (!RunScriptMethod(frame))
        {
            state.SkipWithError("a frame raised an exception");
            return;
        }
    if ((s_Frame & 1) != 0 && !RunScriptMethod(frame))
        state.SkipWithError("a frame raised an exception");
    else if (!ContentWhereItStarted())
        state.SkipWithError("the content did not follow the drag");
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_ScrollAreaDragFrameOver500Rows(benchmark::State& state)
{
    RunFrames(state, s_DragFrame);
}
BENCHMARK(BM_ScrollAreaDragFrameOver500Rows)->Unit(benchmark::kMicrosecond);

void BM_ContentMovedDirectlyOver500Rows(benchmark::State& state)
{
    RunFrames(state, s_DirectFrame);
}
BENCHMARK(BM_ContentMovedDirectlyOver500Rows)->Unit(benchmark::kMicrosecond);

// The scroll area's own part of a frame (the drag, the bounds, the speed, the bar and the report)
// against the move alone, without the clipping both frames share.
void BM_ScrollAreaDragAlone(benchmark::State& state)
{
    RunFrames(state, s_Drag);
}
BENCHMARK(BM_ScrollAreaDragAlone)->Unit(benchmark::kMicrosecond);

void BM_ContentMovedAlone(benchmark::State& state)
{
    RunFrames(state, s_MoveDirectly);
}
BENCHMARK(BM_ContentMovedAlone)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons(
        {{"UI scroll area drag frame over 500 clipped rows against moving its content directly",
          "BM_ScrollAreaDragFrameOver500Rows", "BM_ContentMovedDirectlyOver500Rows", kAtMost, 3.0},
         {"UI scroll area drag bookkeeping against moving its content rect alone", "BM_ScrollAreaDragAlone",
          "BM_ContentMovedAlone", kAtMost, 10.0}});
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
