#pragma once
// What the UI library's reference-image tests share: the built-in font as the player's resources
// hold it (DejaVu Sans, dynamic at size 14, its atlas shown by a material of its own), and the
// UI shader's stencil properties added to its stored form, so that stencil masks draw with the
// stencil material cache's copies, and a clock the test moves for the fades. Main thread.
#include "Managed/VirelEngine.UI/Masking/StencilProperties.h"
#include "Managed/VirelEngine/Testing/UI/CanvasImageTestSupport.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Objects/DelayedCallManager.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Text/Testing/FontTestSupport.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/UI/Canvas.h"

#include <functional>
#include <utility>
#include <vector>

namespace canvasimagesupport
{
// A time manager on a clock of the test's standing in the manager table, and a delayed-call
// manager where none stands there (coroutines are queued with the delayed calls); Remove puts
// back what was there.
class TestClock
{
public:
    void Install()
    {
        TypeRegistry& registry = *GetTypeRegistry();
        if (registry.FindByPersistentId(TimeManager::kPersistentTypeID) == nullptr)
        {
            RegisterTimeManagerClasses(registry);
            registry.InitializeRuntimeTypes();
        }
        m_Time = Object::Produce<TimeManager>();
        m_SavedTime = GetManagerFromTableUnchecked(ManagerContext::kTimeManager);
        SetManagerInTable(ManagerContext::kTimeManager, m_Time);
        m_Time->SetPlatformClock(&Read, &m_Seconds);
        m_Time->ResetTime(true);
        if (GetDelayedCallManager() == nullptr)
        {
            m_Delayed = Object::Produce<DelayedCallManager>();
            SetManagerInTable(ManagerContext::kDelayedCallManager, m_Delayed);
        }
    }
    void Remove()
    {
        if (m_Delayed != nullptr)
        {
            m_Delayed->ClearAll();
            SetManagerInTable(ManagerContext::kDelayedCallManager, nullptr);
            DestroySingleObject(m_Delayed);
            m_Delayed = nullptr;
        }
        if (m_Time != nullptr)
        {
            SetManagerInTable(ManagerContext::kTimeManager, m_SavedTime);
            Object::Delete(m_Time);
            m_Time = nullptr;
        }
    }
    // The clock moved on and the frame time taken; with runCalls the frame's delayed calls too.
    void Advance(double seconds, bool runCalls)
    {
        m_Seconds += seconds;
        m_Time->UpdateFrameTime();
        if (runCalls && m_Delayed != nullptr)
            m_Delayed->Update(kDynamicDelayedCallsPass);
    }
    TimeManager* Time() const { return m_Time; }

private:
    static double Read(void* context) { return *static_cast<double*>(context); }

    TimeManager* m_Time = nullptr;
    GameManager* m_SavedTime = nullptr;
    DelayedCallManager* m_Delayed = nullptr;
    double m_Seconds = 0.0;
};

// The font at the built-in name made DejaVu Sans of the bytes; its atlas and material are handed
// to keep (the test destroys them). Null when the table has no place for it.
inline TextRendering::Font* StandBuiltinFont(fonttest::BuiltinTableScope& builtins, const std::vector<uint8_t>& dejaVu,
                                             const std::function<void(Object*)>& keep)
{
    TextRendering::Font* builtin = builtins.BuiltinFont();
    if (builtin == nullptr)
        return nullptr;
    Texture2D* atlas = CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture);
    keep(atlas);
    fonttest::SetUpDynamicFont(*builtin, atlas, dejaVu, 14, "Arial");
    Material* material = Material::CreateCopy(*UI::Canvas::GetDefaultCanvasMaterial());
    keep(material);
    const int32_t mainTexture = FastPropertyName::FromName("_MainTex");
    material->m_SavedProperties.GetOrAddTexEnv(mainTexture);
    material->SetTexture(mainTexture, atlas);
    builtin->SetDefaultMaterial(PPtr<Material>(material));
    return builtin;
}

// The UI shader's pass takes its stencil and colour-mask state from the stencil properties,
// which it declares at their neutral values.
inline void AddStencilProperties(SerializedShader& form)
{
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
} // namespace canvasimagesupport
