// Graphics on native canvases: a CanvasVisual subclass that adds nothing, on a game object with a
// rect transform and a canvas renderer below an overlay canvas, rebuilt by the canvas rebuild
// queue from the will-render event; what reaches the native renderer is read back from it.
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasGraphicIndex.h"
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasVisual.h"
#include "Managed/VirelEngine.UI/ListBackedSet.h"
#include "Managed/VirelEngine.UI/TweenPlayer.h"
#include "Managed/VirelEngine.UI/TweenRecords.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/Mesh.h"
#include "Managed/VirelEngine/SpritesAndTextures.h"
#include "Managed/VirelEngine/Tests/VirelEngineTestSupport.h"
#include "Managed/VirelEngine/UIModule.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Meshes/SharedMeshContents.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Transform/RectTransform.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasRenderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
namespace VE = VirelEngine;
using virelenginetest::Call;
using virelenginetest::CallResult;
using virelenginetest::ClassNameOf;
using virelenginetest::MessageOf;
using VirelEngineUI::CanvasVisual;

void ConstructPlain(CanvasVisual* self)
{
    CanvasVisual::Construct(self);
}
// The library's own graphics fill their meshes through the shared vertex helper.
void ConstructCurrent(CanvasVisual* self)
{
    CanvasVisual::Construct(self);
    self->m_UseLegacyMeshPath = false;
}

struct Vertex
{
    float x, y, z;
    uint8_t r, g, b, a;
    float u, v;
};
bool operator==(const Vertex& l, const Vertex& r)
{
    return l.x == r.x && l.y == r.y && l.z == r.z && l.r == r.r && l.g == r.g && l.b == r.b && l.a == r.a &&
           l.u == r.u && l.v == r.v;
}
std::ostream& operator<<(std::ostream& out, const Vertex& v)
{
    return out << "(" << v.x << "," << v.y << "," << v.z << " rgba " << int(v.r) << "," << int(v.g) << "," << int(v.b)
               << "," << int(v.a) << " uv " << v.u << "," << v.v << ")";
}

struct Contents
{
    std::vector<Vertex> vertices;
    std::vector<uint16_t> indices;
};

Contents Read(const UI::CanvasRenderer& renderer)
{
    Contents contents;
    const SharedMeshContents* mesh = renderer.GetMeshContents();
    if (mesh == nullptr)
        return contents;
    const VertexData& data = mesh->vertexData;
    uint32_t positionStride = 0, colorStride = 0, uvStride = 0;
    const uint8_t* positions = data.GetChannelPointer(kShaderChannelVertex, 0, positionStride);
    const uint8_t* colors = data.GetChannelPointer(kShaderChannelColor, 0, colorStride);
    const uint8_t* uvs = data.GetChannelPointer(kShaderChannelTexCoord0, 0, uvStride);
    for (uint32_t i = 0; i < data.GetVertexCount(); ++i)
    {
        Vertex vertex{};
        if (positions != nullptr)
            std::memcpy(&vertex.x, positions + i * positionStride, 3 * sizeof(float));
        if (colors != nullptr)
            std::memcpy(&vertex.r, colors + i * colorStride, 4);
        if (uvs != nullptr)
            std::memcpy(&vertex.u, uvs + i * uvStride, 2 * sizeof(float));
        contents.vertices.push_back(vertex);
    }
    contents.indices.assign(mesh->GetIndices(), mesh->GetIndices() + mesh->GetIndexCount());
    return contents;
}

// The quad over a rect of the size centred on its pivot, in the colour.
std::vector<Vertex> Quad(float width, float height, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    const float left = -width / 2, right = width / 2, bottom = -height / 2, top = height / 2;
    return {{left, bottom, 0, r, g, b, a, 0, 0},
            {left, top, 0, r, g, b, a, 0, 1},
            {right, top, 0, r, g, b, a, 1, 1},
            {right, bottom, 0, r, g, b, a, 1, 0}};
}
const std::vector<uint16_t> kQuadIndices = {0, 1, 2, 2, 3, 0};

class CanvasVisualTest : public testing::Test
{
protected:
    void SetUp() override
    {
        virelenginetest::StartRuntime();
        m_Scripts = Object::Produce<MonoManager>();
        dynamic_array<core::string> names(kMemTempAlloc);
        for (const char* name : {kUmbrellaAssembly, kCoreModuleAssembly, kTextRenderingModuleAssembly,
                                 kUIModuleAssembly, VirelEngineUI::kAssembly})
            names.push_back(core::string(name));
        m_Scripts->SetAssemblyNames(names);
        SetManagerInTable(ManagerContext::kMonoManager, m_Scripts);
        {
            ConsoleCapture quiet;
            m_Scripts->AwakeFromLoad(kDefaultAwakeFromLoad);
        }
        InstallScriptManagerHooks();
        ASSERT_NE(nullptr, CanvasVisual::s_Class);
        if (s_Plain == nullptr || ozmirt_class_get_parent(s_Plain) != CanvasVisual::s_Class)
        {
            using namespace ozmirt;
            OzmirtImage* image = ozmirt_image_create("CanvasVisualTests.dll");
            s_Plain = DeclareClass(image, "UITests", "PlainVisual", CanvasVisual::s_Class, sizeof(CanvasVisual));
            AddInstanceMethod<&ConstructPlain>(s_Plain, ".ctor", kOzmirtMethodAttrPublic);
            s_Current =
                DeclareClass(image, "UITests", "CurrentPathVisual", CanvasVisual::s_Class, sizeof(CanvasVisual));
            AddInstanceMethod<&ConstructCurrent>(s_Current, ".ctor", kOzmirtMethodAttrPublic);
        }
        m_Canvas = &MakeCanvas();
    }
    void TearDown() override
    {
        for (size_t i = m_GameObjects.size(); i-- > 0;)
            if (Object* go = Object::IDToPointer(m_GameObjects[i]))
                DestroyObjectImmediate(go);
        for (int32_t id : m_Assets)
            if (Object* asset = Object::IDToPointer(id))
                DestroySingleObject(asset);
        SetManagerInTable(ManagerContext::kMonoManager, nullptr);
        Object::Delete(m_Scripts);
    }

    GameObject& MakeObject(const char* name, std::initializer_list<const char*> components, GameObject* parent)
    {
        GameObject* go = CreateGameObject(name, components);
        m_GameObjects.push_back(go->GetInstanceID());
        if (parent != nullptr)
            go->QueryComponent<Transform>()->SetParent(parent->QueryComponent<Transform>());
        return *go;
    }
    UI::Canvas& MakeCanvas()
    {
        GameObject& go = MakeObject("Canvas", {"RectTransform", "Canvas"}, nullptr);
        go.QueryComponent<UI::RectTransform>()->SetSizeDelta(Vector2f(640, 480));
        UI::Canvas& canvas = *go.QueryComponent<UI::Canvas>();
        canvas.SetOwnRenderMode(0); // screen-space overlay
        return canvas;
    }
    // A graphic of the class on a new object below the canvas, its rect of the size.
    CanvasVisual* MakeGraphic(const char* name, float width, float height, OzmirtClass* klass = nullptr)
    {
        GameObject& go = MakeObject(name, {"RectTransform", "CanvasRenderer"}, &m_Canvas->GetGameObject());
        go.QueryComponent<UI::RectTransform>()->SetSizeDelta(Vector2f(width, height));
        MonoBehaviour* behaviour = Object::Produce<MonoBehaviour>();
        behaviour->SetClass(klass != nullptr ? klass : s_Plain);
        go.AddComponentInternal(behaviour);
        return reinterpret_cast<CanvasVisual*>(behaviour->GetInstance());
    }
    static UI::CanvasRenderer& RendererOf(CanvasVisual* graphic)
    {
        return *NativeGo(graphic).QueryComponent<UI::CanvasRenderer>();
    }
    static GameObject& NativeGo(CanvasVisual* graphic)
    {
        return static_cast<::MonoBehaviour*>(static_cast<Object*>(graphic->m_NativeObject))->GetGameObject();
    }
    static ::MonoBehaviour& NativeBehaviour(CanvasVisual* graphic)
    {
        return *static_cast<::MonoBehaviour*>(static_cast<Object*>(graphic->m_NativeObject));
    }
    static void Frame() { ASSERT_EQ(nullptr, Call(VE::Canvas::s_Class, "SendWillRenderCanvases", nullptr).exception); }
    static CallResult Invoke(CanvasVisual* graphic, const char* name, std::initializer_list<void*> args = {})
    {
        CallResult result = Call(CanvasVisual::s_Class, name, graphic, args);
        EXPECT_EQ(nullptr, result.exception)
            << name << ": " << ClassNameOf(result.exception) << ": " << MessageOf(result.exception);
        return result;
    }
    static void SetTint(CanvasVisual* graphic, VE::Color color) { Invoke(graphic, "set_TintColor", {&color}); }
    template <typename T> T* Track(T* asset)
    {
        m_Assets.push_back(asset->GetInstanceID());
        return asset;
    }

    static inline OzmirtClass* s_Plain = nullptr;
    static inline OzmirtClass* s_Current = nullptr;
    MonoManager* m_Scripts = nullptr;
    UI::Canvas* m_Canvas = nullptr;
    std::vector<int32_t> m_GameObjects;
    std::vector<int32_t> m_Assets;
};

TEST_F(CanvasVisualTest, EachMeshPathHandsItsQuadToTheRendererAtTheWillRenderEvent)
{
    for (OzmirtClass* klass : {s_Plain, s_Current})
    {
        SCOPED_TRACE(ozmirt_class_get_name(klass));
        CanvasVisual* graphic = MakeGraphic("Quad", 40, 20, klass);
        SetTint(graphic, VE::Color(1.0f, 0.5f, 0.0f, 0.25f));
        EXPECT_EQ(nullptr, RendererOf(graphic).GetMeshContents()) << "nothing before the event";
        Frame();
        const Contents contents = Read(RendererOf(graphic));
        EXPECT_EQ(Quad(40, 20, 255, 127, 0, 63), contents.vertices);
        EXPECT_EQ(kQuadIndices, contents.indices);
        EXPECT_FALSE(graphic->m_GeometryDirty);
        EXPECT_FALSE(graphic->m_MaterialDirty);
        // The material and the texture came with it.
        EXPECT_EQ(1, RendererOf(graphic).GetMaterialCount());
        EXPECT_EQ(UI::Canvas::GetDefaultCanvasMaterial()->GetInstanceID(), RendererOf(graphic).GetMaterialID(0));
    }
}

TEST_F(CanvasVisualTest, EveryGraphicFillsTheOneWorkerMeshAndKeepsWhatItHandedOver)
{
    CanvasVisual* wide = MakeGraphic("Wide", 60, 10);
    CanvasVisual* tall = MakeGraphic("Tall", 8, 30, s_Current);
    SetTint(tall, VE::Color(0.0f, 0.0f, 1.0f, 1.0f));
    Frame();
    EXPECT_EQ(Quad(60, 10, 255, 255, 255, 255), Read(RendererOf(wide)).vertices);
    EXPECT_EQ(Quad(8, 30, 0, 0, 255, 255), Read(RendererOf(tall)).vertices);
    VE::Mesh* worker = reinterpret_cast<VE::Mesh*>(Call(CanvasVisual::s_Class, "get_WorkerMesh", nullptr).reference);
    ASSERT_NE(nullptr, worker);
    EXPECT_EQ(&worker->header, Call(CanvasVisual::s_Class, "get_WorkerMesh", nullptr).reference);
    EXPECT_EQ(61u, static_cast<Object*>(worker->m_NativeObject)->GetHideFlags());
    // A later rebuild of one graphic leaves the other's contents alone.
    SetTint(tall, VE::Color(0.0f, 1.0f, 0.0f, 1.0f));
    Frame();
    EXPECT_EQ(Quad(60, 10, 255, 255, 255, 255), Read(RendererOf(wide)).vertices);
    EXPECT_EQ(Quad(8, 30, 0, 255, 0, 255), Read(RendererOf(tall)).vertices);
}

TEST_F(CanvasVisualTest, MarksCountOnlyWhileActiveAndEnablingMarksEverything)
{
    CanvasVisual* graphic = MakeGraphic("Graphic", 10, 10);
    EXPECT_TRUE(graphic->m_GeometryDirty && graphic->m_MaterialDirty) << "enabling marks everything";
    Frame();
    ASSERT_FALSE(graphic->m_GeometryDirty || graphic->m_MaterialDirty);

    // The colour it holds changes nothing; another marks only the geometry.
    SetTint(graphic, VE::Color(1.0f, 1.0f, 1.0f, 1.0f));
    EXPECT_FALSE(graphic->m_GeometryDirty || graphic->m_MaterialDirty);
    SetTint(graphic, VE::Color(1.0f, 1.0f, 1.0f, 0.5f));
    EXPECT_TRUE(graphic->m_GeometryDirty);
    EXPECT_FALSE(graphic->m_MaterialDirty);
    Frame();
    EXPECT_EQ(127, Read(RendererOf(graphic)).vertices.at(0).a);

    // Disabled: the renderer is cleared at once, and a mark is dropped.
    NativeBehaviour(graphic).SetEnabled(false);
    EXPECT_EQ(nullptr, RendererOf(graphic).GetMeshContents());
    SetTint(graphic, VE::Color(1.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_FALSE(graphic->m_GeometryDirty);
    Frame();
    EXPECT_EQ(nullptr, RendererOf(graphic).GetMeshContents());
    NativeBehaviour(graphic).SetEnabled(true);
    EXPECT_TRUE(graphic->m_GeometryDirty && graphic->m_MaterialDirty);
    Frame();
    EXPECT_EQ(Quad(10, 10, 255, 0, 0, 255), Read(RendererOf(graphic)).vertices);
}

TEST_F(CanvasVisualTest, ACulledGraphicKeepsItsMarksUntilItIsSeenAgain)
{
    CanvasVisual* graphic = MakeGraphic("Graphic", 10, 10);
    RendererOf(graphic).SetCull(true);
    Frame();
    EXPECT_TRUE(graphic->m_GeometryDirty && graphic->m_MaterialDirty);
    EXPECT_EQ(nullptr, RendererOf(graphic).GetMeshContents());
    // Nothing queued it again: the next mark does, and then the earlier work is done too.
    RendererOf(graphic).SetCull(false);
    SetTint(graphic, VE::Color(0.0f, 0.0f, 0.0f, 1.0f));
    Frame();
    EXPECT_FALSE(graphic->m_GeometryDirty || graphic->m_MaterialDirty);
    EXPECT_EQ(Quad(10, 10, 0, 0, 0, 255), Read(RendererOf(graphic)).vertices);
    EXPECT_EQ(1, RendererOf(graphic).GetMaterialCount());
}

TEST_F(CanvasVisualTest, ANegativeRectGivesAnEmptyMeshStillHandedOver)
{
    CanvasVisual* graphic = MakeGraphic("Graphic", -4, 10, s_Current);
    Frame();
    ASSERT_NE(nullptr, RendererOf(graphic).GetMeshContents());
    EXPECT_TRUE(Read(RendererOf(graphic)).vertices.empty());
    EXPECT_TRUE(Read(RendererOf(graphic)).indices.empty());
}

TEST_F(CanvasVisualTest, TheCurrentMaterialFallsBackWhileTheAssignedOneIsDestroyed)
{
    CanvasVisual* graphic = MakeGraphic("Graphic", 10, 10);
    Frame();
    ::Material* own = Track(::Material::CreateCopy(*UI::Canvas::GetDefaultCanvasMaterial()));
    auto* managedOwn = reinterpret_cast<VE::Material*>(ManagedRuntime::GetOrCreateManagedObject(own));
    Invoke(graphic, "set_CurrentMaterial", {managedOwn});
    EXPECT_TRUE(graphic->m_MaterialDirty);
    EXPECT_FALSE(graphic->m_GeometryDirty);
    EXPECT_EQ(&managedOwn->header, Invoke(graphic, "get_CurrentMaterial").reference);
    Frame();
    EXPECT_EQ(own->GetInstanceID(), RendererOf(graphic).GetMaterialID(0));
    // The same material again marks nothing.
    Invoke(graphic, "set_CurrentMaterial", {managedOwn});
    EXPECT_FALSE(graphic->m_MaterialDirty);

    DestroySingleObject(own);
    OzmirtObject* fallback = Invoke(graphic, "get_CurrentMaterial").reference;
    EXPECT_EQ(ManagedRuntime::GetOrCreateManagedObject(UI::Canvas::GetDefaultCanvasMaterial()), fallback);
    EXPECT_EQ(fallback, Invoke(graphic, "get_DefaultMaterial").reference);
}

TEST_F(CanvasVisualTest, AnEnabledGraphicIsListedUnderItsCanvasUntilDisabled)
{
    CanvasVisual* a = MakeGraphic("A", 10, 10);
    CanvasVisual* b = MakeGraphic("B", 10, 10);
    auto* canvas = reinterpret_cast<VE::Canvas*>(ManagedRuntime::GetOrCreateManagedObject(m_Canvas));
    EXPECT_EQ(&canvas->header, Invoke(a, "get_CachedCanvas").reference);
    auto listed = [&]
    {
        std::vector<OzmirtObject*> items;
        EXPECT_EQ(nullptr, virelenginetest::RunAsManaged(
                               [&]
                               {
                                   VirelEngineUI::ListBackedSet* set =
                                       VirelEngineUI::CanvasGraphicIndex::GraphicsFor(canvas);
                                   for (int32_t i = 0; i < VirelEngineUI::ListBackedSet::GetCount(set); ++i)
                                       items.push_back(VirelEngineUI::ListBackedSet::GetItem(set, i));
                               }));
        return items;
    };
    EXPECT_EQ((std::vector<OzmirtObject*>{&a->header, &b->header}), listed());
    NativeBehaviour(a).SetEnabled(false);
    EXPECT_EQ((std::vector<OzmirtObject*>{&b->header}), listed());
}

TEST_F(CanvasVisualTest, FadesTintTheRendererNotTheGraphic)
{
    CanvasVisual* graphic = MakeGraphic("Graphic", 10, 10);
    Frame();
    UI::CanvasRenderer& renderer = RendererOf(graphic);
    renderer.SetColor(ColorRGBA(0.2f, 0.4f, 0.6f, 1.0f));
    // A zero duration lands on the target at once; an alpha fade keeps the renderer's RGB.
    float alpha = 0.25f, duration = 0.0f;
    bool ignoreTimeScale = true;
    Invoke(graphic, "FadeAlphaTo", {&alpha, &duration, &ignoreTimeScale});
    EXPECT_FLOAT_EQ(0.2f, renderer.GetColor().r);
    EXPECT_FLOAT_EQ(0.6f, renderer.GetColor().b);
    EXPECT_FLOAT_EQ(0.25f, renderer.GetColor().a);
    EXPECT_FALSE(graphic->m_GeometryDirty) << "the mesh is not touched";
    EXPECT_FLOAT_EQ(1.0f, graphic->m_Color.a);

    VE::Color target(1.0f, 0.0f, 0.0f, 1.0f);
    bool useAlpha = true, useRGB = false;
    // Neither channel set: nothing at all.
    bool none = false;
    Invoke(graphic, "FadeColorTo", {&target, &duration, &ignoreTimeScale, &none, &none});
    EXPECT_FLOAT_EQ(0.2f, renderer.GetColor().r);
    useRGB = true;
    useAlpha = false;
    Invoke(graphic, "FadeColorTo", {&target, &duration, &ignoreTimeScale, &useAlpha, &useRGB});
    EXPECT_FLOAT_EQ(1.0f, renderer.GetColor().r);
    EXPECT_FLOAT_EQ(0.0f, renderer.GetColor().g);
    EXPECT_FLOAT_EQ(0.25f, renderer.GetColor().a) << "an RGB fade keeps the alpha";
}
} // namespace

namespace
{
TEST_F(CanvasVisualTest, APixelPerfectScreenCanvasSnapsTheQuadToWholePixels)
{
    CanvasVisual* graphic = MakeGraphic("Graphic", 10.4f, 6.0f);
    NativeGo(graphic).QueryComponent<UI::RectTransform>()->SetAnchoredPosition(Vector2f(0.3f, 0.25f));
    Frame();
    const std::vector<Vertex> loose = Read(RendererOf(graphic)).vertices;
    ASSERT_EQ(4u, loose.size());
    EXPECT_FLOAT_EQ(-5.2f, loose[0].x) << "not pixel perfect: the rect as it is";
    EXPECT_FLOAT_EQ(-3.0f, loose[0].y);

    // Pixel perfect but in world space: still as it is.
    m_Canvas->SetScaleFactor(1.0f);
    m_Canvas->SetOwnPixelPerfect(true);
    m_Canvas->SetOwnRenderMode(2);
    Invoke(graphic, "MarkGeometryDirty");
    Frame();
    EXPECT_EQ(loose, Read(RendererOf(graphic)).vertices);
    m_Canvas->SetOwnRenderMode(0);
    Invoke(graphic, "MarkGeometryDirty");
    Frame();
    const std::vector<Vertex> snapped = Read(RendererOf(graphic)).vertices;
    ASSERT_EQ(4u, snapped.size());
    // The graphic sits 0.3 and 0.25 pixels off the canvas's pixel grid; snapped corners do not.
    for (const Vertex& v : snapped)
    {
        EXPECT_FLOAT_EQ(std::round(v.x + 0.3f), v.x + 0.3f) << v;
        EXPECT_FLOAT_EQ(std::round(v.y + 0.25f), v.y + 0.25f) << v;
    }
    EXPECT_NE(loose[0].x, snapped[0].x);
    VirelEngine::Vector2 point(1.5f, 2.5f);
    const CallResult adjusted = Invoke(graphic, "SnapPointToPixels", {&point});
    VirelEngine::Vector2 result(0.0f, 0.0f);
    std::memcpy(static_cast<void*>(&result), &adjusted.value, sizeof(result));
    EXPECT_FLOAT_EQ(std::round(result.x + 0.3f), result.x + 0.3f);

    m_Canvas->SetOwnPixelPerfect(false);
    const CallResult kept = Invoke(graphic, "SnapPointToPixels", {&point});
    std::memcpy(static_cast<void*>(&result), &kept.value, sizeof(result));
    EXPECT_FLOAT_EQ(1.5f, result.x);
    EXPECT_FLOAT_EQ(2.5f, result.y);
}
} // namespace

namespace
{
TEST_F(CanvasVisualTest, AFadePlaysOnTheGraphicsTweenPlayerWithItsTimeAndChannels)
{
    CanvasVisual* graphic = MakeGraphic("Graphic", 10, 10);
    Frame();
    UI::CanvasRenderer& renderer = RendererOf(graphic);
    renderer.SetColor(ColorRGBA(0.2f, 0.4f, 0.6f, 0.8f));
    float alpha = 0.5f, duration = 2.0f;
    bool unscaled = true;
    Invoke(graphic, "FadeAlphaTo", {&alpha, &duration, &unscaled});
    VirelEngineUI::ColorTweenPlayer* player = graphic->m_ColorTweenPlayer;
    ASSERT_NE(nullptr, player);
    ASSERT_NE(nullptr, player->routine) << "a fade of two seconds runs";
    const VirelEngineUI::ColorTween& fade = player->routine->record;
    EXPECT_TRUE(fade.m_IgnoreTimeScale) << "on unscaled time";
    EXPECT_FLOAT_EQ(2.0f, fade.m_Duration);
    EXPECT_EQ(VirelEngineUI::kColorTweenAlpha, fade.m_TweenMode);
    EXPECT_FLOAT_EQ(0.4f, fade.m_StartColor.g);
    EXPECT_FLOAT_EQ(0.5f, fade.m_TargetColor.a);

    // Both channels on scaled time.
    VE::Color target(0.0f, 0.0f, 0.0f, 0.0f);
    bool scaled = false, useAlpha = true;
    Invoke(graphic, "FadeColorTo", {&target, &duration, &scaled, &useAlpha});
    ASSERT_NE(nullptr, player->routine);
    EXPECT_FALSE(player->routine->record.m_IgnoreTimeScale);
    EXPECT_EQ(VirelEngineUI::kColorTweenAll, player->routine->record.m_TweenMode);

    // A fade to the colour the renderer has stops the running one and starts none.
    VE::Color current(0.2f, 0.4f, 0.6f, 0.8f);
    Invoke(graphic, "FadeColorTo", {&current, &duration, &scaled, &useAlpha});
    EXPECT_EQ(nullptr, player->routine);
}
} // namespace
