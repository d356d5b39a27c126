// The automatic neighbour search of keyboard and gamepad navigation over 500 buttons under one
// rect (squares of 30 pixels in a 25 by 20 grid 40 pixels apart, every other row shifted by a
// third of a step, so that most directions have a clear best and some a tie): one pass asks the
// four neighbours of every 10th button through SelectableNavigation::FindNeighbour, which walks
// the enabled selectables, tests each one's interactability and navigation mode and scores its
// rect's centre, through its transform, from the middle of the asking button's edge. Against it,
// a plain loop scoring the same centres from the same edge points in arrays. Both sides choose
// the same neighbours, checked once before timing.
#include "bench/BenchmarkMain.h"
#include "bench/UIScriptSupport.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/Controls/Button.h"
#include "Managed/VirelEngine.UI/Controls/SelectableNavigation.h"
#include "Managed/VirelEngine.UI/Controls/Selectable.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/Transform/RectTransform.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace
{
using VirelEngineUI::Selectable;

constexpr int kColumns = 25;
constexpr int kRows = 20;
constexpr int kSelectables = kColumns * kRows;
constexpr int kAskedEvery = 10;
constexpr float kSpacing = 40.0f;
constexpr float kSize = 30.0f;

struct PlainPoint
{
    float x, y;
};

const PlainPoint kDirections[4] = {{-1, 0}, {0, 1}, {1, 0}, {0, -1}};

MonoManager* s_Scripts = nullptr;
GameObject* s_RootObject = nullptr;
std::vector<Selectable*> s_Selectables;
std::vector<uint32_t> s_Handles;
std::vector<PlainPoint> s_Centres;
// The index of each neighbour found, -1 for none, in the order asked.
std::vector<int32_t> s_Found;
OzmirtMethod* s_SearchAll = nullptr;
OzmirtMethod* s_SearchAllKept = nullptr;

int32_t IndexOf(Selectable* selectable)
{
    for (size_t i = 0; i < s_Selectables.size(); ++i)
        if (s_Selectables[i] == selectable)
            return int32_t(i);
    return -1;
}

// One iteration of the subject: the four neighbours of every asked button.
void SearchAll()
{
    int64_t found = 0;
    for (size_t i = 0; i < s_Selectables.size(); i += kAskedEvery)
        for (const PlainPoint& d : kDirections)
            found += VirelEngineUI::SelectableNavigation::FindNeighbour(
                         s_Selectables[i], VirelEngine::Vector3(d.x, d.y, 0.0f)) != nullptr;
    benchmark::DoNotOptimize(found);
}

// The same, keeping which neighbours were found.
void SearchAllKept()
{
    s_Found.clear();
    for (size_t i = 0; i < s_Selectables.size(); i += kAskedEvery)
        for (const PlainPoint& d : kDirections)
            s_Found.push_back(IndexOf(VirelEngineUI::SelectableNavigation::FindNeighbour(
                s_Selectables[i], VirelEngine::Vector3(d.x, d.y, 0.0f))));
}

// The plain counterpart: the same score over the same centres, from the middle of the asking
// square's edge; ties keep the earlier one.
void PlainSearchAll(std::vector<int32_t>& found)
{
    found.clear();
    for (size_t i = 0; i < s_Centres.size(); i += kAskedEvery)
        for (const PlainPoint& d : kDirections)
        {
            const PlainPoint from = {s_Centres[i].x + d.x * kSize * 0.5f, s_Centres[i].y + d.y * kSize * 0.5f};
            int32_t best = -1;
            float bestScore = -std::numeric_limits<float>::infinity();
            for (size_t j = 0; j < s_Centres.size(); ++j)
            {
                if (j == i)
                    continue;
                const float vx = s_Centres[j].x - from.x;
                const float vy = s_Centres[j].y - from.y;
                const float dot = d.x * vx + d.y * vy;
                if (dot <= 0.0f)
                    continue;
                const float score = dot / (vx * vx + vy * vy);
                if (score > bestScore)
                {
                    bestScore = score;
                    best = int32_t(j);
                }
            }
            found.push_back(best);
        }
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
    s_Scripts = StartUIScriptManager();
    if (VirelEngineUI::Button::s_Class == nullptr)
        return;
    OzmirtImage* image = ozmirt_image_create("UINavigationBenchmark.dll");
    OzmirtClass* bench = ozmirt::DeclareClass(image, "Bench", "Navigation", ozmirt::CorlibClass("System", "Object"),
                                              kOzmirtObjectHeaderSize);
    s_SearchAll = ozmirt::AddStaticMethod<&SearchAll>(bench, "SearchAll");
    s_SearchAllKept = ozmirt::AddStaticMethod<&SearchAllKept>(bench, "SearchAllKept");

    // Navigation needs no canvas: the buttons stand under a plain rect, unscaled, in pixels.
    s_RootObject = CreateGameObject("Root", {"RectTransform"});
    s_RootObject->QueryComponent<UI::RectTransform>()->SetSizeDelta(Vector2f(1100.0f, 900.0f));
    Transform* rootTransform = s_RootObject->QueryComponent<Transform>();
    for (int i = 0; i < kSelectables; ++i)
    {
        const int row = i / kColumns;
        const float x = 40.0f + float(i % kColumns) * kSpacing + (row % 2 == 1 ? kSpacing / 3.0f : 0.0f);
        const float y = 40.0f + float(row) * kSpacing;
        GameObject* go = CreateGameObject("Button", {"RectTransform"});
        go->QueryComponent<Transform>()->SetParent(rootTransform);
        go->QueryComponent<UI::RectTransform>()->SetSizeDelta(Vector2f(kSize, kSize));
        go->QueryComponent<Transform>()->SetPosition(Vector3f(x, y, 0.0f));
        s_Selectables.push_back(AddScript<Selectable>(*go, VirelEngineUI::Button::s_Class));
        s_Centres.push_back({x, y});
    }
}

void TearDown()
{
    for (uint32_t handle : s_Handles)
        ozmirt_gchandle_free(handle);
    if (s_RootObject != nullptr)
        DestroyObjectImmediate(s_RootObject);
    StopUIScriptManager(s_Scripts);
    CleanupEngine();
}

bool BothSidesAgree(benchmark::State& state)
{
    if (s_Selectables.size() != size_t(kSelectables) || s_SearchAll == nullptr ||
        Selectable::ActiveSelectables() == nullptr || Selectable::ActiveSelectables()->size != kSelectables)
    {
        state.SkipWithError("the UI library's selectables are not declared or not enabled");
        return false;
    }
    if (!RunScriptMethod(s_SearchAllKept))
    {
        state.SkipWithError("the neighbour search raised an exception");
        return false;
    }
    std::vector<int32_t> plain;
    PlainSearchAll(plain);
    if (plain != s_Found)
    {
        size_t at = 0;
        while (at < plain.size() && at < s_Found.size() && plain[at] == s_Found[at])
            ++at;
        const std::string message = "the searches differ at question " + std::to_string(at);
        state.SkipWithError(message.c_str());
        return false;
    }
    return true;
}

constexpr int64_t kQuestions = int64_t(kSelectables / kAskedEvery) * 4;

void BM_NeighbourSearchOverTheSelectables(benchmark::State& state)
{
    if (!BothSidesAgree(state))
        return;
    for (auto _ : state)
        if (!RunScriptMethod(s_SearchAll))
        {
            state.SkipWithError("the neighbour search raised an exception");
            return;
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * kQuestions);
}
BENCHMARK(BM_NeighbourSearchOverTheSelectables)->Unit(benchmark::kMicrosecond);

void BM_NeighbourSearchOverPlainPoints(benchmark::State& state)
{
    if (!BothSidesAgree(state))
        return;
    std::vector<int32_t> found;
    found.reserve(size_t(kQuestions));
    for (auto _ : state)
    {
        PlainSearchAll(found);
        benchmark::DoNotOptimize(found.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kQuestions);
}
BENCHMARK(BM_NeighbourSearchOverPlainPoints)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons(
        {{"UI navigation's automatic neighbour search over 500 selectables against a plain loop scoring the "
          "same positions",
          "BM_NeighbourSearchOverTheSelectables", "BM_NeighbourSearchOverPlainPoints", kAtMost, 100.0}});
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
