#pragma once
// Canvases drawn on each device, directly and through the render thread, for reference
// images: a screen of kFrame by kFrame pixels (one display), the job system and the global pass
// state when none runs, a graphics-settings manager, the script manager of the UI modules (and
// the further images a test names), and "UI/Default" as a small GLSL ES program (texture times
// vertex colour, alpha blended, depth compared as the canvases ask; clipped to a rectangle and
// discarding what it draws transparent under the rect clip and alpha clip keywords) that the
// default canvas material is made of when first asked for. A test may add to that shader's stored form
// (AdjustUIShader) before it is built. DrawFrame runs the frame's canvas steps (fits, the
// will-render event, batching), clears to dark blue with stencil 0, draws the overlays and reads
// the frame back. Objects a test keeps (Keep), and the built-in white texture made on the
// test's device, are destroyed with the fixture. Main thread.

#include "Managed/VirelEngine/Testing/UI/UIScriptsTestSupport.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/Testing/ReferenceImage.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceModesTestSupport.h"
#include "Runtime/Lighting/Testing/ForwardGLESTestPasses.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/RenderNodes/SceneRendererRegistry.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Shaders/ShaderGlobals.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasManager.h"
#include "Runtime/UI/Testing/UIMetalTestPrograms.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace canvasimagetest
{
inline constexpr int kFrame = 64;

// The UI program: texture (an alpha-only one in white) times vertex colour; with
// VIREL_UI_CLIP_RECT the alpha is cut to _ClipRect (min x, min y, max x, max y) on the canvas,
// with VIREL_UI_ALPHACLIP what it draws transparent is discarded (so a stencil write takes the
// shape of a sprite's alpha).
inline constexpr char kUIProgram[] = R"(#version 300 es
#ifdef VERTEX
in vec4 _glesVertex;
in vec4 _glesColor;
in vec4 _glesMultiTexCoord0;
uniform mat4 virel_ObjectToWorld;
uniform mat4 virel_MatrixVP;
out lowp vec4 colour;
out highp vec2 uv;
out highp vec2 canvasPosition;
void main()
{
    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);
    colour = _glesColor;
    uv = _glesMultiTexCoord0.xy;
    canvasPosition = _glesVertex.xy;
}
#endif
#ifdef FRAGMENT
precision mediump float;
uniform sampler2D _MainTex;
uniform vec4 _TextureSampleAdd;
uniform highp vec4 _ClipRect;
in lowp vec4 colour;
in highp vec2 uv;
in highp vec2 canvasPosition;
out vec4 fragColor;
void main()
{
    vec4 drawn = (texture(_MainTex, uv) + _TextureSampleAdd) * colour;
#ifdef VIREL_UI_CLIP_RECT
    vec2 inside = step(_ClipRect.xy, canvasPosition) * step(canvasPosition, _ClipRect.zw);
    drawn.a *= inside.x * inside.y;
#endif
#ifdef VIREL_UI_ALPHACLIP
    if (drawn.a < 0.001)
        discard;
#endif
    fragColor = drawn;
}
#endif
)";

// The pass's GLSL ES and Metal programs under each set of the two keywords.
inline void AddUIKeywordVariants(SerializedPass& pass)
{
    const struct
    {
        bool clip, alphaClip;
    } sets[] = {{true, false}, {false, true}, {true, true}};
    const size_t versionLength = std::strlen("#version 300 es\n");
    for (int slot : {int(kShaderProgramVertex), int(kShaderProgramFragment)})
    {
        const SerializedSubProgram plain = pass.m_Programs[slot].m_SubPrograms[0];
        for (const auto& set : sets)
        {
            SerializedSubProgram variant = plain;
            std::string code = "#version 300 es\n";
            if (set.clip)
                code += "#define VIREL_UI_CLIP_RECT\n";
            if (set.alphaClip)
                code += "#define VIREL_UI_ALPHACLIP\n";
            code += kUIProgram + versionLength;
            variant.m_Code.assign(code.begin(), code.end());
            if (set.clip)
                variant.m_KeywordSet.Enable(GetShaderKeywordIndex("VIREL_UI_CLIP_RECT"));
            if (set.alphaClip)
                variant.m_KeywordSet.Enable(GetShaderKeywordIndex("VIREL_UI_ALPHACLIP"));
            pass.m_Programs[slot].m_SubPrograms.push_back(variant);
        }
    }
    metal_test::AddUIVariants(pass, false);
    for (const auto& set : sets)
        metal_test::AddUIVariants(pass, set.clip, set.alphaClip);
}

inline int OneDisplay()
{
    return 1;
}
inline void DisplaySize(int, int& width, int& height)
{
    width = kFrame;
    height = kFrame;
}
inline void ScreenSize(int& width, int& height)
{
    width = kFrame;
    height = kFrame;
}

class CanvasImageTest : public GfxDeviceModesTest
{
protected:
    void SetUp() override { SetUpCanvasImages({}); }
    // The set-up with the script images the test needs beyond the UI modules.
    void SetUpCanvasImages(std::initializer_list<const char*> moreAssemblies)
    {
        m_SavedHooks = &UI::GetCanvasDisplayHooks();
        static const UI::CanvasDisplayHooks kTestHooks = {&OneDisplay, &DisplaySize, &ScreenSize};
        UI::SetCanvasDisplayHooks(&kTestHooks);
        Create();
        if (HasFatalFailure())
            return;
        if (GetJobScheduler() == nullptr)
            m_OwnScheduler = CreateJobScheduler("Virel Job System", "Worker Thread", 2) != nullptr;
        m_OwnsPassState = GetGlobalShaderPassState() == nullptr;
        if (m_OwnsPassState)
            CreateGlobalShaderPassState();
        InstallShaderAssetHooks();
        m_SavedSettings = GetManagerFromTableUnchecked(ManagerContext::kGraphicsSettings);
        m_Settings = Object::Produce<GraphicsSettings>();
        SetManagerInTable(ManagerContext::kGraphicsSettings, m_Settings);

        m_Scripts = std::make_unique<uiscriptstest::ScopedUIScripts>(moreAssemblies);
        // The built-in white texture, which graphics without a texture draw with, is made again
        // on this device, and goes with it.
        DropWhiteTexture();

        // The default canvas material is made of "UI/Default" when first asked for: one made
        // before this shader existed goes.
        using namespace forward_gles_test;
        SerializedPass pass = ProgramPass("UI", "ALWAYS", kBlendAlpha, kUIProgram);
        pass.m_State.zTest.name.SetFromName("virel_GUIZTestMode");
        pass.m_State.rtBlend[0].srcBlendAlpha = SerializedShaderFloatValue(kBlendOne);
        pass.m_State.rtBlend[0].destBlendAlpha = SerializedShaderFloatValue(kBlendOneMinusSrcAlpha);
        AddUIKeywordVariants(pass);
        SerializedShader form = ShaderOf("UI/Default", {pass});
        AdjustUIShader(form);
        m_Shader = BuildShader(form, 3000);
        DropDefaultMaterial();
    }
    void TearDown() override
    {
        ResetSceneIntermediateRenderers();
        for (auto it = m_Made.rbegin(); it != m_Made.rend(); ++it)
            if (Object* object = Object::IDToPointer(*it))
                DestroyObjectImmediate(object);
        DropDefaultMaterial();
        if (m_Shader != nullptr)
            DestroyObjectImmediate(m_Shader);
        m_Scripts.reset();
        SetManagerInTable(ManagerContext::kGraphicsSettings, m_SavedSettings);
        if (m_Settings != nullptr)
            DestroyObjectImmediate(m_Settings);
        ProcessShaderQueues();
        if (m_OwnsPassState)
            DestroyGlobalShaderPassState();
        DropWhiteTexture();
        GfxDeviceModesTest::TearDown();
        if (m_OwnScheduler)
            DestroyJobScheduler();
        UI::SetCanvasDisplayHooks(m_SavedHooks);
    }
    // The stored form of "UI/Default" before it is built.
    virtual void AdjustUIShader(SerializedShader&) {}

    static void DropDefaultMaterial()
    {
        ConsoleCapture quiet;
        DestroyObjectImmediate(UI::Canvas::GetDefaultCanvasMaterial());
    }
    static void DropWhiteTexture()
    {
        if (Texture2D* white = GetBuiltinWhiteTexture())
            DestroySingleObject(white);
    }
    template <typename T> T* Keep(T* object)
    {
        m_Made.push_back(object->GetInstanceID());
        return object;
    }
    static OzmirtObject* ManagedOf(Object* object) { return ManagedRuntime::GetOrCreateManagedObject(object); }

    TestImage DrawFrame()
    {
        // The frame's canvas steps: the fits, then the will-render event and the batching.
        UI::GetCanvasManager()->FitCanvases();
        UI::GetCanvasManager()->UpdateAndBatchCanvases();
        GfxDevice& device = Gfx();
        device.BeginFrame();
        const float background[4] = {0.1f, 0.1f, 0.2f, 1.0f};
        device.Clear(kGfxClearAll, background, 1.0f, 0);
        UI::GetCanvasManager()->RenderOverlays(0);
        Sync();
        device.EndFrame();
        return ReadBack();
    }

    std::vector<int32_t> m_Made;
    const UI::CanvasDisplayHooks* m_SavedHooks = nullptr;
    GameManager* m_SavedSettings = nullptr;
    GraphicsSettings* m_Settings = nullptr;
    std::unique_ptr<uiscriptstest::ScopedUIScripts> m_Scripts;
    Shader* m_Shader = nullptr;
    bool m_OwnScheduler = false;
    bool m_OwnsPassState = false;
};
} // namespace canvasimagetest
