// A label of 2,000 characters in words of two to nine letters (wrapped at 400 units, DejaVu Sans
// at 16 pixels, on a font whose atlas already holds every glyph) made into its mesh by the text
// graphic's mesh generation: the generation settings built from the style, the generator's
// layout, every quad but the last scaled and added to the vertex helper, the helper written
// into a mesh. Against it, the same layout through a plain generator of the same settings whose
// vertices are copied as they are into the same helper and mesh. Both lay the text out again
// on every iteration; the ratio is the UI's cost over the text layout itself.
#include "bench/BenchmarkMain.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/CoreGraphics/TextStyleData.h"
#include "Managed/VirelEngine.UI/CoreGraphics/VertexHelper.h"
#include "Managed/VirelEngine.UI/ImagesAndText/Text.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/Mesh.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/ScriptComponents/Coroutine.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Text/Testing/FontTestSupport.h"
#include "Runtime/Transform/RectTransform.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
namespace VE = VirelEngine;
using VirelEngineUI::Text;
using VirelEngineUI::VertexHelper;

const int kFontSize = 16;
const size_t kLabelLength = 2000;

std::unique_ptr<fonttest::FontTestScope> s_Scope;
fonttest::TestFont s_Font;
MonoManager* s_Scripts = nullptr;
GameObject* s_Label = nullptr;
Text* s_Text = nullptr;
VE::TextGenerator* s_Plain = nullptr;
VE::TextGenerationSettings s_Settings{};
VertexHelper* s_Helper = nullptr;
VE::Mesh* s_Mesh = nullptr;
std::vector<uint32_t> s_Handles;
OzmirtMethod* s_TextMethod = nullptr;
OzmirtMethod* s_PlainMethod = nullptr;
OzmirtMethod* s_ReleaseMethod = nullptr;
int32_t s_TextVertices = 0;
int32_t s_PlainVertices = 0;

std::string MakeLabel()
{
    const char* const words[] = {"lane",  "pins",   "strike", "spare", "gutter", "frame", "bowling",
                                 "ten",   "roll",   "hook",   "alley", "score",  "at",    "perfect",
                                 "split", "pocket", "throw",  "ball",  "of",     "turkey"};
    std::string text;
    uint32_t pick = 7;
    while (text.size() < kLabelLength)
    {
        pick = pick * 1103515245u + 12345u;
        text += words[(pick >> 16) % (sizeof(words) / sizeof(words[0]))];
        text += (pick & 0x300) == 0 ? ", " : " ";
    }
    text.resize(kLabelLength);
    return text;
}

void Keep(OzmirtObject* object)
{
    s_Handles.push_back(ozmirt_gchandle_new(object, 1));
}

void TextMesh()
{
    VE::TextGenerator::MarkStale(Text::RenderGenerator(s_Text));
    Text::PopulateMesh(s_Text, s_Helper);
    s_TextVertices = VertexHelper::GetVertexCount(s_Helper);
    VertexHelper::FillMesh(s_Helper, s_Mesh);
}

void PlainCopy()
{
    VE::TextGenerator::MarkStale(s_Plain);
    VE::TextGenerator::Populate(s_Plain, s_Text->m_Text, s_Settings);
    auto* vertices = reinterpret_cast<VE::Events::ManagedList*>(VE::TextGenerator::GetVertexList(s_Plain));
    VertexHelper::Clear(s_Helper);
    for (int32_t i = 0; i < vertices->size; ++i)
        VertexHelper::AddUIVertex(s_Helper, *static_cast<VE::UIVertex*>(ozmirt_array_addr(
                                                vertices->items, int32_t(sizeof(VE::UIVertex)), uint32_t(i))));
    for (int32_t quad = 0; quad + 3 < vertices->size; quad += 4)
    {
        VertexHelper::AddTriangle(s_Helper, quad, quad + 1, quad + 2);
        VertexHelper::AddTriangle(s_Helper, quad + 2, quad + 3, quad);
    }
    s_PlainVertices = VertexHelper::GetVertexCount(s_Helper);
    VertexHelper::FillMesh(s_Helper, s_Mesh);
}

void Release()
{
    for (VE::TextGenerator* generator : {s_Text->m_TextCache, s_Plain})
        if (generator != nullptr)
            VE::TextGenerator::Dispose(generator);
}

// Runs the loop as scripts run, under a managed-call boundary; false when it raised.
bool AsScript(OzmirtMethod* loop)
{
    OzmirtObject* exception = nullptr;
    ozmirt_runtime_invoke(loop, nullptr, nullptr, &exception);
    return exception == nullptr;
}

void Prepare()
{
    s_Text->m_FontData->m_Font =
        reinterpret_cast<VE::Font*>(ManagedRuntime::GetOrCreateManagedObject(s_Font.font.get()));
    s_Text->m_FontData->m_FontSize = kFontSize;
    Text::SetText(s_Text, ozmirt_string_new(MakeLabel().c_str()));
    s_Helper = VertexHelper::New();
    s_Mesh = reinterpret_cast<VE::Mesh*>(ozmirt_object_new(VE::Mesh::s_Class));
    VE::Mesh::Construct(s_Mesh);
    s_Plain = reinterpret_cast<VE::TextGenerator*>(ozmirt_object_new(VE::TextGenerator::s_Class));
    VE::TextGenerator::ConstructWithCapacity(s_Plain, int32_t(kLabelLength));
    s_Settings = Text::BuildGenerationSettings(s_Text, VE::Vector2(400.0f, 2000.0f));
    for (OzmirtObject* object : {&s_Helper->header, &s_Mesh->header, &s_Plain->header})
        Keep(object);
}

void SetUp()
{
    InitializeEngine();
    const std::vector<uint8_t> bytes = fonttest::DejaVuSans();
    if (bytes.empty())
    {
        std::fprintf(stderr, "the UI text benchmark needs fonts-dejavu-core (DejaVuSans.ttf)\n");
        std::abort();
    }
    s_Scope = std::make_unique<fonttest::FontTestScope>();
    s_Scope->device.SetPassThroughAll(true);
    s_Font = fonttest::MakeDynamicFont(bytes, kFontSize, "DejaVu Sans");

    ManagedRuntime::Initialize("Managed", "Managed", 0, nullptr);
    ManagedRuntime::InstallManagedWrapperHooks();
    s_Scripts = Object::Produce<MonoManager>();
    dynamic_array<core::string> names(kMemTempAlloc);
    for (const char* name : {kUmbrellaAssembly, kCoreModuleAssembly, kTextRenderingModuleAssembly, kUIModuleAssembly,
                             VirelEngineUI::kAssembly})
        names.push_back(core::string(name));
    s_Scripts->SetAssemblyNames(names);
    s_Scripts->AwakeFromLoad(kDefaultAwakeFromLoad);
    InstallScriptManagerHooks();
    if (Text::s_Class == nullptr)
    {
        std::fprintf(stderr, "the UI text benchmark needs the UI library's script classes\n");
        std::abort();
    }

    // The label on an inactive object of its own: the mesh is made as the canvas's rebuild makes
    // it, without a canvas (one unit a pixel, no snapping).
    s_Label = CreateGameObject("Label", {"RectTransform"});
    s_Label->SetActive(false);
    s_Label->QueryComponent<UI::RectTransform>()->SetSizeDelta(Vector2f(400.0f, 2000.0f));
    MonoBehaviour* behaviour = Object::Produce<MonoBehaviour>();
    behaviour->SetClass(Text::s_Class);
    s_Label->AddComponentInternal(behaviour);
    s_Text = reinterpret_cast<Text*>(behaviour->GetInstance());
    Keep(&s_Text->header);

    using namespace ozmirt;
    OzmirtClass* loops = DeclareClass(ozmirt_image_create("UITextBenchmark.dll"), "UITextBenchmark", "Loops",
                                      CorlibClass("System", "Object"), sizeof(OzmirtObject));
    s_TextMethod = AddStaticMethod<&TextMesh>(loops, "TextMesh");
    s_PlainMethod = AddStaticMethod<&PlainCopy>(loops, "PlainCopy");
    s_ReleaseMethod = AddStaticMethod<&Release>(loops, "Release");
    if (!AsScript(AddStaticMethod<&Prepare>(loops, "Prepare")) || !AsScript(s_TextMethod) || !AsScript(s_PlainMethod) ||
        s_TextVertices < int32_t(kLabelLength) * 3 || s_PlainVertices != s_TextVertices + 4)
    {
        std::fprintf(stderr, "the UI text benchmark could not make its label's mesh (%d and %d vertices)\n",
                     s_TextVertices, s_PlainVertices);
        std::abort();
    }
}

void TearDown()
{
    // The generators' native records, which the collector would otherwise free some time.
    AsScript(s_ReleaseMethod);
    RunPendingMainThreadReleases();
    for (uint32_t handle : s_Handles)
        ozmirt_gchandle_free(handle);
    DestroyObjectImmediate(s_Label);
    Object::Delete(s_Scripts);
    s_Font = fonttest::TestFont();
    s_Scope.reset();
    CleanupEngine();
}

void LabelThroughTextGraphic(benchmark::State& state)
{
    for (auto _ : state)
        AsScript(s_TextMethod);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kLabelLength));
}

void LabelGeneratorVerticesCopied(benchmark::State& state)
{
    for (auto _ : state)
        AsScript(s_PlainMethod);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kLabelLength));
}
} // namespace

BENCHMARK(LabelThroughTextGraphic)->Unit(benchmark::kMicrosecond);
BENCHMARK(LabelGeneratorVerticesCopied)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"2,000-character label made into its mesh by the text graphic, time relative to the generator's own "
         "vertices copied into the mesh",
         "LabelThroughTextGraphic", "LabelGeneratorVerticesCopied", kAtMost, 1.5},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
