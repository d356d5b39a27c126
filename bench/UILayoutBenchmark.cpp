// A layout rebuild as the UI library runs one: a 20 x 20 grid of cells inside a horizontal group
// inside a vertical group on a canvas, rebuilt from the root by the layout rebuild task (the
// inputs of every element bottom-up, then every driver top-down, through the script classes and
// the engine's rect transforms). Against it, a plain loop that sets the same 400 rects to the
// places the rebuild gives them, straight on the native rect transforms. On this machine the
// rebuild took about 0.85 ms of CPU time, some 170 times the plain loop, while the component
// queries the rebuild task makes of every cell looked their result list's fields up by name at
// each call; with those fields kept per list class it takes about 0.58 ms, some 120 times (both
// measured on a machine loaded with other builds, whose wall times are far noisier). Most of it
// still goes to the queries and the script calls, not to the groups' arithmetic.
#include "bench/BenchmarkMain.h"
#include "bench/UIScriptSupport.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/Layout/GridArrangement.h"
#include "Managed/VirelEngine.UI/Layout/LayoutRebuildTask.h"
#include "Managed/VirelEngine.UI/Layout/LinearArrangementGroup.h"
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
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Transform/RectTransform.h"
#include "Runtime/UI/Canvas.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
constexpr int kSide = 20;
constexpr int kCells = kSide * kSide;

MonoManager* s_Scripts = nullptr;
GameObject* s_CanvasObject = nullptr;
VirelEngine::RectTransform* s_Root = nullptr;
std::vector<UI::RectTransform*> s_Cells;
// Where the rebuild puts each cell, for the plain loop.
std::vector<Vector2f> s_Positions;
OzmirtMethod* s_Rebuild = nullptr;

void RebuildRoot()
{
    VirelEngineUI::LayoutRebuildTask::RebuildNow(s_Root);
}

GameObject* Element(const char* name, GameObject* parent, Vector2f size)
{
    GameObject* go = CreateGameObject(name, {"RectTransform"});
    go->QueryComponent<Transform>()->SetParent(parent->QueryComponent<Transform>());
    go->QueryComponent<UI::RectTransform>()->SetSizeDelta(size);
    return go;
}

template <typename T> T* AddScript(GameObject& go, OzmirtClass* klass)
{
    MonoBehaviour* behaviour = Object::Produce<MonoBehaviour>();
    behaviour->SetClass(klass);
    go.AddComponentInternal(behaviour);
    return reinterpret_cast<T*>(behaviour->GetInstance());
}

void SetUp()
{
    InitializeEngine();
    if (GetFileSystem() == nullptr)
        CreateFileSystem();
    InitializeEngineGraphics();
    s_Scripts = StartUIScriptManager();
    using VirelEngineUI::GridArrangement;
    using VirelEngineUI::LinearArrangementGroup;
    if (GridArrangement::s_Class == nullptr || LinearArrangementGroup::s_VerticalClass == nullptr)
        return;
    OzmirtImage* image = ozmirt_image_create("UILayoutBenchmark.dll");
    OzmirtClass* entry = ozmirt::DeclareClass(image, "Bench", "LayoutEntry", ozmirt::CorlibClass("System", "Object"),
                                              int32_t(sizeof(OzmirtObject)));
    s_Rebuild = ozmirt::AddStaticMethod<&RebuildRoot>(entry, "RebuildRoot");

    s_CanvasObject = CreateGameObject("Canvas", {"RectTransform", "Canvas"});
    s_CanvasObject->QueryComponent<UI::RectTransform>()->SetSizeDelta(Vector2f(1280, 960));
    s_CanvasObject->QueryComponent<UI::Canvas>()->SetOwnRenderMode(0);
    GameObject* column = Element("Column", s_CanvasObject, Vector2f(1200, 900));
    auto* vertical = AddScript<LinearArrangementGroup>(*column, LinearArrangementGroup::s_VerticalClass);
    vertical->m_Spacing = 4;
    Element("Header", column, Vector2f(100, 40));
    GameObject* row = Element("Row", column, Vector2f(100, 100));
    auto* horizontal = AddScript<LinearArrangementGroup>(*row, LinearArrangementGroup::s_HorizontalClass);
    horizontal->m_Spacing = 4;
    Element("Side", row, Vector2f(100, 100));
    GameObject* gridObject = Element("Grid", row, Vector2f(100, 100));
    for (int i = 0; i < kCells; ++i)
        s_Cells.push_back(Element("Cell", gridObject, Vector2f(5, 5))->QueryComponent<UI::RectTransform>());
    auto* grid = AddScript<GridArrangement>(*gridObject, GridArrangement::s_Class);
    grid->m_Constraint = 1;
    grid->m_ConstraintCount = kSide;
    grid->m_CellSize = VirelEngine::Vector2(30, 30);
    grid->m_Spacing = VirelEngine::Vector2(2, 2);
    s_Root = reinterpret_cast<VirelEngine::RectTransform*>(
        ManagedRuntime::GetOrCreateManagedObject(column->QueryComponent<UI::RectTransform>()));
    RunScriptMethod(s_Rebuild);
    for (UI::RectTransform* cell : s_Cells)
        s_Positions.push_back(cell->GetAnchoredPosition());
}

void TearDown()
{
    if (s_CanvasObject != nullptr)
        DestroyObjectImmediate(s_CanvasObject);
    StopUIScriptManager(s_Scripts);
    CleanupEngine();
}

// Every cell 30 by 30 in its own place: the twenty columns and rows of the grid all differ.
bool CellsLaidOut()
{
    if (s_Cells.size() != size_t(kCells))
        return false;
    for (int i = 0; i < kCells; ++i)
    {
        const UI::RectTransform& cell = *s_Cells[size_t(i)];
        if (cell.GetSizeDelta() != Vector2f(30, 30))
            return false;
        const Vector2f expected = s_Positions[size_t(i)];
        if (std::fabs(cell.GetAnchoredPosition().x - expected.x) > 0.01f ||
            std::fabs(cell.GetAnchoredPosition().y - expected.y) > 0.01f)
            return false;
    }
    return s_Positions[0] != s_Positions[kCells - 1];
}

void BM_LayoutRebuildOfAGridInNestedGroups(benchmark::State& state)
{
    if (s_Rebuild == nullptr || s_Cells.size() != size_t(kCells))
    {
        state.SkipWithError("the UI library's layout groups are not declared");
        return;
    }
    for (auto _ : state)
    {
        // Moved away first, so that each rebuild sets every cell again.
        s_Cells[0]->SetAnchoredPosition(Vector2f(-1, -1));
        if (!RunScriptMethod(s_Rebuild))
        {
            state.SkipWithError("the layout rebuild raised an exception");
            return;
        }
    }
    if (!CellsLaidOut())
        state.SkipWithError("the cells are not where the grid places them");
    state.SetItemsProcessed(int64_t(state.iterations()) * kCells);
}
BENCHMARK(BM_LayoutRebuildOfAGridInNestedGroups)->Unit(benchmark::kMicrosecond);

// The same anchors, sizes and positions set on the 400 rects directly.
void BM_SameRectsSetDirectly(benchmark::State& state)
{
    if (s_Cells.size() != size_t(kCells))
    {
        state.SkipWithError("the cells are not made");
        return;
    }
    for (auto _ : state)
    {
        for (int i = 0; i < kCells; ++i)
        {
            UI::RectTransform& cell = *s_Cells[size_t(i)];
            cell.SetAnchorMin(Vector2f(0, 1));
            cell.SetAnchorMax(Vector2f(0, 1));
            cell.SetSizeDelta(Vector2f(30, 30));
            cell.SetAnchoredPosition(s_Positions[size_t(i)]);
        }
        benchmark::ClobberMemory();
    }
    if (!CellsLaidOut())
        state.SkipWithError("the cells are not where the grid places them");
    state.SetItemsProcessed(int64_t(state.iterations()) * kCells);
}
BENCHMARK(BM_SameRectsSetDirectly)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({{"UI layout rebuild of a 20 x 20 grid in nested groups against setting its rects",
                                  "BM_LayoutRebuildOfAGridInNestedGroups", "BM_SameRectsSetDirectly", kAtMost, 200.0}});
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
