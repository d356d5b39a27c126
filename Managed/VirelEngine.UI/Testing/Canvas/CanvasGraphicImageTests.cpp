// UI graphics drawn on the OpenGL ES device, directly and through the render thread, compared
// with reference images: an overlay canvas of plain visual quads in several tints and alphas
// overlapping in sibling order; the same canvas halfway through a colour fade and an alpha fade
// on unscaled time while the game's time stands still; and mask-aware graphics drawn with the
// stencil material cache's copies over a stencil pattern that graphics drawn with the cache's
// writing copies laid down first. "UI/Default" takes its stencil state, colour mask and alpha
// clip from the properties the cache sets.
#include "Managed/VirelEngine.UI/CoreGraphics/MaskAwareGraphic.h"
#include "Managed/VirelEngine.UI/Masking/MaskMaterialCache.h"
#include "Managed/VirelEngine.UI/Masking/StencilProperties.h"
#include "Managed/VirelEngine.UI/Testing/Canvas/CanvasGraphicTestSupport.h"
#include "Managed/VirelEngine.UI/TweenPlayer.h"
#include "Managed/VirelEngine/Testing/UI/CanvasImageTestSupport.h"
#include "Runtime/Objects/DelayedCallManager.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/ScriptComponents/Coroutine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace canvastest;
using VirelEngineUI::MaskAwareGraphic;

double ReadClock(void* context)
{
    return *static_cast<double*>(context);
}

const char kFixtures[] = "Managed/VirelEngine.UI/Tests/fixtures/";

class CanvasGraphicImageTest : public canvasimagetest::CanvasImageTest, protected CanvasScene
{
protected:
    void SetUp() override
    {
        SetUpCanvasImages({VirelEngineUI::kAssembly});
        if (HasFatalFailure())
            return;
        DeclareGraphicClasses();
        TypeRegistry& registry = *GetTypeRegistry();
        if (registry.FindByPersistentId(TimeManager::kPersistentTypeID) == nullptr)
        {
            RegisterTimeManagerClasses(registry);
            registry.InitializeRuntimeTypes();
        }
        m_Time = Object::Produce<TimeManager>();
        m_SavedTime = GetManagerFromTableUnchecked(ManagerContext::kTimeManager);
        SetManagerInTable(ManagerContext::kTimeManager, m_Time);
        m_Time->SetPlatformClock(&ReadClock, &m_Clock);
        m_Time->ResetTime(true);
        // Coroutines are queued with the delayed calls; the test steps its fades itself.
        if (GetDelayedCallManager() == nullptr)
        {
            m_Delayed = Object::Produce<DelayedCallManager>();
            SetManagerInTable(ManagerContext::kDelayedCallManager, m_Delayed);
        }
        m_Canvas = &MakeOverlayCanvas();
    }
    void TearDown() override
    {
        DestroyMade();
        if (VirelEngineUI::MaskMaterialCache::s_Class != nullptr)
            Call(VirelEngineUI::MaskMaterialCache::s_Class, "ReleaseAll", nullptr);
        // The fades' coroutine records go with their wrappers, whose finalizers release them
        // when the test run's end shuts the managed runtime down.
        if (m_Delayed != nullptr)
        {
            m_Delayed->ClearAll();
            SetManagerInTable(ManagerContext::kDelayedCallManager, nullptr);
            DestroySingleObject(m_Delayed);
        }
        if (m_Time != nullptr)
        {
            SetManagerInTable(ManagerContext::kTimeManager, m_SavedTime);
            Object::Delete(m_Time);
        }
        CanvasImageTest::TearDown();
    }
    void AdjustUIShader(SerializedShader& form) override
    {
        using forward_gles_test::kBlendAlpha;
        SerializedShaderState& state = form.m_SubShaders[0].m_Passes[0].m_State;
        auto named = [](float value, const char* property)
        {
            SerializedShaderFloatValue named(value);
            named.name.SetFromName(property);
            return named;
        };
        state.stencilRef = named(0.0f, VirelEngineUI::kStencilIdProperty);
        state.stencilOp.comp = named(float(VirelEngineUI::kCompareAlways), VirelEngineUI::kStencilComparisonProperty);
        state.stencilOp.pass = named(float(VirelEngineUI::kStencilOpKeep), VirelEngineUI::kStencilOperationProperty);
        state.stencilReadMask = named(255.0f, VirelEngineUI::kStencilReadMaskProperty);
        state.stencilWriteMask = named(255.0f, VirelEngineUI::kStencilWriteMaskProperty);
        state.rtBlend[0].colMask = named(float(VirelEngineUI::kColorWriteAll), VirelEngineUI::kColorMaskProperty);
        const std::pair<const char*, float> properties[] = {
            {VirelEngineUI::kStencilIdProperty, 0.0f},
            {VirelEngineUI::kStencilOperationProperty, float(VirelEngineUI::kStencilOpKeep)},
            {VirelEngineUI::kStencilComparisonProperty, float(VirelEngineUI::kCompareAlways)},
            {VirelEngineUI::kStencilReadMaskProperty, 255.0f},
            {VirelEngineUI::kStencilWriteMaskProperty, 255.0f},
            {VirelEngineUI::kColorMaskProperty, float(VirelEngineUI::kColorWriteAll)},
            {VirelEngineUI::kAlphaClipProperty, 0.0f},
        };
        for (const auto& property : properties)
        {
            SerializedProperty declared;
            declared.m_Name = property.first;
            declared.m_Type = kSerializedPropertyFloat;
            declared.m_DefValue[0] = property.second;
            form.m_PropInfo.m_Props.push_back(declared);
        }
    }

    // A graphic of the class at the position in the 64 by 64 canvas (its centre 0, 0), tinted.
    CanvasVisual* Place(const char* name, OzmirtClass* klass, float x, float y, float width, float height,
                        VE::Color tint)
    {
        CanvasVisual* graphic = MakeGraphic(name, width, height, klass);
        NativeGo(graphic).QueryComponent<UI::RectTransform>()->SetAnchoredPosition(Vector2f(x, y));
        SetTint(graphic, tint);
        return graphic;
    }
    // Overlapping quads, each later sibling drawn over the earlier ones.
    struct Quads
    {
        CanvasVisual* back;
        CanvasVisual* red;
        CanvasVisual* green;
        CanvasVisual* blue;
        CanvasVisual* veil;
    };
    Quads PlaceQuads()
    {
        Quads quads;
        quads.back = Place("Back", s_Plain, 0, 0, 56, 56, VE::Color(0.3f, 0.3f, 0.35f, 1.0f));
        quads.red = Place("Red", s_Plain, -10, 8, 28, 28, VE::Color(0.9f, 0.2f, 0.15f, 1.0f));
        quads.green = Place("Green", s_Current, 4, 0, 28, 28, VE::Color(0.2f, 0.85f, 0.3f, 0.5f));
        quads.blue = Place("Blue", s_Plain, 10, -10, 28, 28, VE::Color(0.2f, 0.4f, 0.95f, 0.75f));
        quads.veil = Place("Veil", s_Current, 0, 20, 44, 8, VE::Color(1.0f, 1.0f, 1.0f, 0.25f));
        return quads;
    }
    // Advances the clock a frame and steps the graphic's running fade once, as the engine's
    // coroutine pump does each frame.
    void StepFrame(double seconds)
    {
        m_Clock += seconds;
        m_Time->UpdateFrameTime();
    }
    // The engine's records of the graphic's running coroutines.
    void TrackCoroutines(CanvasVisual* graphic)
    {
        CoroutineListLink& head = NativeBehaviour(graphic).GetCoroutineList();
        for (CoroutineListLink* link = head.next; link != &head; link = link->next)
            m_Wrapped.push_back(Coroutine::FromLink(link));
    }
    static void StepFade(CanvasVisual* graphic)
    {
        VirelEngineUI::ColorTweenPlayer* player = graphic->m_ColorTweenPlayer;
        ASSERT_NE(nullptr, player);
        ASSERT_NE(nullptr, player->routine);
        ASSERT_EQ(nullptr,
                  virelenginetest::RunAsManaged(
                      [&] { VirelEngineUI::TweenRoutine<VirelEngineUI::ColorTween>::MoveNext(player->routine); }));
    }

    TimeManager* m_Time = nullptr;
    GameManager* m_SavedTime = nullptr;
    DelayedCallManager* m_Delayed = nullptr;
    double m_Clock = 0.0;
    std::vector<Coroutine*> m_Wrapped;
};

VIREL_GFX_DEVICE_MODES(CanvasGraphicImageTest);

TEST_P(CanvasGraphicImageTest, QuadsInTintsAndAlphasOverlapInSiblingOrder)
{
    ASSERT_FALSE(HasFatalFailure());
    ConsoleCapture console;
    PlaceQuads();
    EXPECT_TRUE(MatchesReferenceImage(DrawFrame(), std::string(kFixtures) + "ui-canvas-quads.png"));
    EXPECT_EQ("", console.Text());
}

TEST_P(CanvasGraphicImageTest, TheCanvasHalfwayThroughItsFadesOnUnscaledTime)
{
    ASSERT_FALSE(HasFatalFailure());
    ConsoleCapture console;
    const Quads quads = PlaceQuads();
    DrawFrame();
    // The game's time stands still; the interface's fades go on.
    m_Time->SetTimeScale(0.0f);
    for (int i = 0; i < 3; ++i)
        StepFrame(0.25);
    ASSERT_FLOAT_EQ(0.25f, m_Time->GetUnscaledDeltaTime());
    ASSERT_FLOAT_EQ(0.0f, m_Time->GetDeltaTime());

    // Starting a fade takes its first step at once; three more frames reach half of 2 s.
    VE::Color cyan(0.1f, 0.8f, 0.9f, 1.0f);
    float duration = 2.0f, alpha = 0.0f;
    bool unscaled = true, useAlpha = true;
    Invoke(quads.red, "FadeColorTo", {&cyan, &duration, &unscaled, &useAlpha});
    Invoke(quads.blue, "FadeAlphaTo", {&alpha, &duration, &unscaled});
    TrackCoroutines(quads.red);
    TrackCoroutines(quads.blue);
    ASSERT_EQ(2u, m_Wrapped.size()) << "one fade runs on each";
    for (int i = 0; i < 3; ++i)
    {
        StepFrame(0.25);
        StepFade(quads.red);
        StepFade(quads.blue);
    }
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FLOAT_EQ(0.5f, quads.red->m_ColorTweenPlayer->routine->fraction);
    EXPECT_FLOAT_EQ(0.5f, quads.blue->m_ColorTweenPlayer->routine->fraction);
    EXPECT_FALSE(quads.red->m_GeometryDirty) << "a fade tints the renderer, not the mesh";
    EXPECT_TRUE(MatchesReferenceImage(DrawFrame(), std::string(kFixtures) + "ui-canvas-fade-halfway.png"));
    for (CanvasVisual* graphic : {quads.red, quads.blue})
        EXPECT_EQ(nullptr, virelenginetest::RunAsManaged(
                               [&] { VirelEngineUI::ColorTweenPlayer::Stop(graphic->m_ColorTweenPlayer); }));
    EXPECT_EQ("", console.Text());
}

TEST_P(CanvasGraphicImageTest, StencilCopiesDrawOnlyWhereThePatternHoldsTheirDepth)
{
    ASSERT_FALSE(HasFatalFailure());
    ConsoleCapture console;
    auto* base = reinterpret_cast<VE::Material*>(ManagedOf(UI::Canvas::GetDefaultCanvasMaterial()));
    ASSERT_NE(nullptr, base);
    // The pattern: 1 on the left half, 3 in the top right quarter, 0 elsewhere; written by
    // graphics drawn first with copies that replace the stencil and write no colour.
    auto writer = [&](const char* name, int32_t value, float x, float y, float width, float height)
    {
        int32_t replace = VirelEngineUI::kStencilOpReplace, always = VirelEngineUI::kCompareAlways;
        int32_t noColour = VirelEngineUI::kColorWriteNone, full = 255;
        OzmirtObject* copy = Call(virelenginetest::FindMethod(VirelEngineUI::MaskMaterialCache::s_Class, "Acquire", 7),
                                  nullptr, {base, &value, &replace, &always, &noColour, &full, &full})
                                 .reference;
        EXPECT_NE(&base->header, copy) << "the UI shader carries the stencil properties";
        CanvasVisual* graphic = Place(name, s_Plain, x, y, width, height, VE::Color(1.0f, 0.0f, 1.0f, 1.0f));
        Invoke(graphic, "set_CurrentMaterial", {copy});
    };
    writer("Ones", 1, -16, 0, 32, 64);
    writer("Threes", 3, 16, 16, 32, 32);

    // Mask-aware graphics as if under one and under two masks, and one that masking may not touch.
    auto atDepth = [&](const char* name, int32_t depth, float x, float y, float size, VE::Color tint)
    {
        auto* graphic = reinterpret_cast<MaskAwareGraphic*>(Place(name, s_Masked, x, y, size, size, tint));
        graphic->m_ShouldRecalculateStencil = false;
        graphic->m_StencilValue = depth;
        return graphic;
    };
    atDepth("UnderOne", 1, 0, 0, 56, VE::Color(0.95f, 0.8f, 0.2f, 1.0f));
    atDepth("UnderTwo", 2, 4, 4, 40, VE::Color(0.2f, 0.8f, 0.9f, 1.0f));
    MaskAwareGraphic* free = atDepth("Unmasked", 2, 18, -18, 16, VE::Color(0.9f, 0.3f, 0.6f, 1.0f));
    bool allowed = false;
    ASSERT_EQ(nullptr, Call(MaskAwareGraphic::s_Class, "set_MaskingAllowed", free, {&allowed}).exception);

    const TestImage frame = DrawFrame();
    EXPECT_TRUE(MatchesReferenceImage(frame, std::string(kFixtures) + "ui-canvas-stencil-copies.png"));
    // The cache holds the two writing copies and one testing copy per depth.
    EXPECT_EQ(4, VirelEngineUI::MaskMaterialCache::Entries()->size);
    EXPECT_EQ("", console.Text());
}
} // namespace
