#pragma once
// Graphics on native canvases: an overlay canvas (640 by 480 until the screen fits it), graphics
// of a script class (by default a CanvasVisual subclass that adds nothing; s_Current fills
// through the shared vertex helper, s_Masked is a mask-aware graphic) on game objects with
// a rect transform and a canvas renderer below it, rebuilt by the canvas rebuild queue from the
// will-render event (Frame); what reaches the native renderer is read back from it (Read). The
// objects and assets a test makes are destroyed with the fixture. Main thread.
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasGraphicIndex.h"
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasVisual.h"
#include "Managed/VirelEngine.UI/CoreGraphics/MaskAwareGraphic.h"
#include "Managed/VirelEngine.UI/ListBackedSet.h"
#include "Managed/VirelEngine.UI/Masking/MaskMaterialCache.h"
#include "Managed/VirelEngine.UI/Masking/StencilProperties.h"
#include "Managed/VirelEngine.UI/TweenPlayer.h"
#include "Managed/VirelEngine.UI/TweenRecords.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/EngineEventTyped.h"
#include "Managed/VirelEngine/Mesh.h"
#include "Managed/VirelEngine/SpritesAndTextures.h"
#include "Managed/VirelEngine/Testing/UI/UIScriptsTestSupport.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"
#include "Managed/VirelEngine/UIModule.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Meshes/SharedMeshContents.h"
#include "Runtime/Objects/DelayedCallManager.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/ScriptComponents/Coroutine.h"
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
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace canvastest
{
namespace VE = VirelEngine;
using virelenginetest::Call;
using virelenginetest::CallResult;
using virelenginetest::ClassNameOf;
using virelenginetest::MessageOf;
using VirelEngineUI::CanvasVisual;

inline void ConstructPlain(CanvasVisual* self)
{
    CanvasVisual::Construct(self);
}
// The library's own graphics fill their meshes through the shared vertex helper.
inline void ConstructCurrent(CanvasVisual* self)
{
    CanvasVisual::Construct(self);
    self->m_UseLegacyMeshPath = false;
}

inline void ConstructMasked(VirelEngineUI::MaskAwareGraphic* self)
{
    VirelEngineUI::MaskAwareGraphic::Construct(self);
}

struct Vertex
{
    float x, y, z;
    uint8_t r, g, b, a;
    float u, v;
};
inline bool operator==(const Vertex& l, const Vertex& r)
{
    return l.x == r.x && l.y == r.y && l.z == r.z && l.r == r.r && l.g == r.g && l.b == r.b && l.a == r.a &&
           l.u == r.u && l.v == r.v;
}
inline std::ostream& operator<<(std::ostream& out, const Vertex& v)
{
    return out << "(" << v.x << "," << v.y << "," << v.z << " rgba " << int(v.r) << "," << int(v.g) << "," << int(v.b)
               << "," << int(v.a) << " uv " << v.u << "," << v.v << ")";
}

struct Contents
{
    std::vector<Vertex> vertices;
    std::vector<uint16_t> indices;
};

inline Contents Read(const UI::CanvasRenderer& renderer)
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

// The script component of exactly that class on the object, as its managed instance; null when
// the object is null or has none.
template <typename T> T* ScriptOn(::GameObject* go, OzmirtClass* klass)
{
    for (size_t i = 0; go != nullptr && i < go->GetComponentCount(); ++i)
        if (auto* behaviour = dynamic_cast<::MonoBehaviour*>(&go->GetComponentAtIndex(i)))
            if (behaviour->GetManagedClass() == klass)
                return reinterpret_cast<T*>(behaviour->GetInstance());
    return nullptr;
}

// The one-parameter method of that name on the class or the nearest parent declaring one (an
// event's AddRuntimeListener, say); null when none.
inline OzmirtMethod* FindOneParameterMethod(OzmirtClass* klass, const char* name)
{
    for (; klass != nullptr; klass = ozmirt_class_get_parent(klass))
    {
        void* iterator = nullptr;
        while (OzmirtMethod* method = ozmirt_class_get_methods(klass, &iterator))
            if (std::string(ozmirt_method_get_name(method)) == name && ozmirt_method_get_param_count(method) == 1)
                return method;
    }
    return nullptr;
}

// The quad over a rect of the size centred on its pivot, in the colour.
inline std::vector<Vertex> Quad(float width, float height, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    const float left = -width / 2, right = width / 2, bottom = -height / 2, top = height / 2;
    return {{left, bottom, 0, r, g, b, a, 0, 0},
            {left, top, 0, r, g, b, a, 0, 1},
            {right, top, 0, r, g, b, a, 1, 1},
            {right, bottom, 0, r, g, b, a, 1, 0}};
}
inline const std::vector<uint16_t> kQuadIndices = {0, 1, 2, 2, 3, 0};

// Adds to an engine event over one argument of the class a runtime listener calling the static
// method (which takes that argument); false when the event's class has no listener adder.
inline bool AddStaticListener(VE::Events::ArgumentEvent* event, OzmirtClass* argument, OzmirtMethod* method)
{
    for (OzmirtClass* klass = ozmirt_object_get_class(&event->base.header); klass != nullptr;
         klass = ozmirt_class_get_parent(klass))
    {
        void* iterator = nullptr;
        while (OzmirtMethod* add = ozmirt_class_get_methods(klass, &iterator))
            if (std::strcmp(ozmirt_method_get_name(add), "AddRuntimeListener") == 0 &&
                ozmirt_method_get_param_count(add) == 1)
            {
                void* args[] = {
                    ozmirt::CreateDelegate(VE::Events::ListenerDelegateOver(&argument, 1), nullptr, method)};
                ozmirt::CallManaged(add, event, args);
                return true;
            }
    }
    return false;
}

// The objects of a canvas scene: the test's script classes of graphics, declared once, and the
// game objects and assets a test makes, destroyed by DestroyMade. The script manager that loads
// the UI library is the test's.
class CanvasScene
{
protected:
    static void DeclareGraphicClasses()
    {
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
            s_Masked = DeclareClass(image, "UITests", "MaskedVisual", VirelEngineUI::MaskAwareGraphic::s_Class,
                                    sizeof(VirelEngineUI::MaskAwareGraphic));
            AddInstanceMethod<&ConstructMasked>(s_Masked, ".ctor", kOzmirtMethodAttrPublic);
        }
    }
    void DestroyMade()
    {
        for (size_t i = m_GameObjects.size(); i-- > 0;)
            if (Object* go = Object::IDToPointer(m_GameObjects[i]))
                DestroyObjectImmediate(go);
        for (int32_t id : m_Assets)
            if (Object* asset = Object::IDToPointer(id))
                DestroySingleObject(asset);
        m_GameObjects.clear();
        m_Assets.clear();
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
    // A canvas the scene draws over the screen: switched to an overlay while disabled, so that
    // enabling it again lists it among the overlays.
    UI::Canvas& MakeOverlayCanvas()
    {
        UI::Canvas& canvas = MakeCanvas();
        canvas.SetEnabled(false);
        canvas.SetOwnRenderMode(UI::kCanvasOverlay);
        canvas.SetEnabled(true);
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
    // A script component of the class added to the object; its managed instance.
    template <typename T> static T* AddScript(GameObject& go, OzmirtClass* klass)
    {
        MonoBehaviour* behaviour = Object::Produce<MonoBehaviour>();
        behaviour->SetClass(klass);
        go.AddComponentInternal(behaviour);
        return reinterpret_cast<T*>(behaviour->GetInstance());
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
    static inline OzmirtClass* s_Masked = nullptr;
    UI::Canvas* m_Canvas = nullptr;
    std::vector<int32_t> m_GameObjects;
    std::vector<int32_t> m_Assets;
};

class CanvasVisualTest : public testing::Test, protected CanvasScene
{
protected:
    void SetUp() override
    {
        // The animation module's classes too: a selectable can drive the animator on its object.
        m_Scripts = std::make_unique<uiscriptstest::ScopedUIScripts>(
            std::initializer_list<const char*>{VirelEngineUI::kAssembly, "VirelEngine.AnimationModule.dll"});
        DeclareGraphicClasses();
        m_Canvas = &MakeCanvas();
    }
    void TearDown() override
    {
        DestroyMade();
        m_Scripts.reset();
    }

    std::unique_ptr<uiscriptstest::ScopedUIScripts> m_Scripts;
};

// Graphics drawn with the stencil material cache's copies: as in the player, where the copies are
// destroyed deferred, play mode is on and a delayed-call manager stands by; the cache is emptied
// after each test. StencilMaterial is a copy of the canvas default material carrying the UI
// shader's stencil properties, as a material of the UI shader has them.
class StencilCanvasTest : public CanvasVisualTest
{
protected:
    void SetUp() override
    {
        CanvasVisualTest::SetUp();
        m_SavedPlayMode = IsPlayModeActive();
        SetPlayModeActive(true);
        if (GetDelayedCallManager() == nullptr)
        {
            m_Delayed = Object::Produce<DelayedCallManager>();
            SetManagerInTable(ManagerContext::kDelayedCallManager, m_Delayed);
        }
    }
    void TearDown() override
    {
        Call(VirelEngineUI::MaskMaterialCache::s_Class, "ReleaseAll", nullptr);
        CanvasVisualTest::TearDown();
        RunDeferredDestroys();
        if (m_Delayed != nullptr)
        {
            SetManagerInTable(ManagerContext::kDelayedCallManager, nullptr);
            DestroySingleObject(m_Delayed);
        }
        SetPlayModeActive(m_SavedPlayMode);
    }
    VE::Material* StencilMaterial(const char* name = "Panel")
    {
        ::Material* material = Track(::Material::CreateCopy(*UI::Canvas::GetDefaultCanvasMaterial()));
        material->SetName(name);
        for (const char* property : VirelEngineUI::kStencilProperties)
            material->SetFloat(FastPropertyName::FromName(property), 0.0f);
        return reinterpret_cast<VE::Material*>(ManagedRuntime::GetOrCreateManagedObject(material));
    }
    static ::Material* DrawnMaterial(CanvasVisual* graphic)
    {
        return dynamic_cast<::Material*>(Object::IDToPointer(RendererOf(graphic).GetMaterialID(0)));
    }
    static float Property(::Material* material, const char* name)
    {
        return material->GetFloat(FastPropertyName::FromName(name));
    }
    static int32_t CacheEntries() { return VirelEngineUI::MaskMaterialCache::Entries()->size; }
    static void RunDeferredDestroys()
    {
        if (DelayedCallManager* delayed = GetDelayedCallManager())
            delayed->ClearAll();
    }

    bool m_SavedPlayMode = false;
    DelayedCallManager* m_Delayed = nullptr;
};

inline double ReadTestClock(void* context)
{
    return *static_cast<double*>(context);
}

// Frames as the player loop runs them for coroutines: the clock moves on (a tenth of a second
// unless a test says otherwise), the frame time is updated and the per-frame delayed calls run,
// with the game's time scale at 0.
class PausedCanvasTest : public CanvasVisualTest
{
protected:
    void SetUp() override
    {
        CanvasVisualTest::SetUp();
        m_PreviousTime = GetManagerFromTable(ManagerContext::kTimeManager);
        m_PreviousCalls = GetManagerFromTable(ManagerContext::kDelayedCallManager);
        m_Time = Object::Produce<TimeManager>();
        SetManagerInTable(ManagerContext::kTimeManager, m_Time);
        m_Calls = Object::Produce<DelayedCallManager>();
        SetManagerInTable(ManagerContext::kDelayedCallManager, m_Calls);
        m_Time->SetPlatformClock(&ReadTestClock, &m_Clock);
        m_Time->ResetTime(true);
        m_Time->SetTimeScale(0.0f);
        Tick();
        Tick();
    }
    void TearDown() override
    {
        CanvasVisualTest::TearDown();
        // A fade on game time never ends while paused: its coroutine goes with the calls. The
        // records the script wrappers keep go when the wrappers' finalizers run.
        m_Calls->ClearAll();
        for (int i = 0; i < 3; ++i)
        {
            ozmirt_gc_collect();
            RunPendingMainThreadReleases();
        }
        SetManagerInTable(ManagerContext::kDelayedCallManager, m_PreviousCalls);
        Object::Delete(m_Calls);
        SetManagerInTable(ManagerContext::kTimeManager, m_PreviousTime);
        Object::Delete(m_Time);
    }
    void Tick(double seconds = 0.1)
    {
        m_Clock += seconds;
        m_Time->UpdateFrameTime();
        m_Calls->Update(kDynamicDelayedCallsPass);
    }
    double m_Clock = 0.0;
    TimeManager* m_Time = nullptr;
    DelayedCallManager* m_Calls = nullptr;
    GameManager* m_PreviousTime = nullptr;
    GameManager* m_PreviousCalls = nullptr;
};
} // namespace canvastest
