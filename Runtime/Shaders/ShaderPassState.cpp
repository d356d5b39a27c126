/*
 * Keeps shader pass states and the one global instance, each holding a counted reference to a
 * property sheet. A state either makes its sheet or joins an existing one, and from then on both
 * kinds are used and destroyed alike. The global state joins the global sheet, so a texture set
 * through it lands in the values shared by everyone reading that sheet.
 */
#include "Runtime/Shaders/ShaderPassState.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Shaders/ShaderPropertySheetTextures.h"

namespace
{
ShaderPassState* g_GlobalShaderPassState = nullptr;
} // namespace

ShaderPassState::ShaderPassState(MemoryLabel label)
    : m_StateWord(0), m_Properties(VIREL_NEW(ShaderPropertySheet, label)(label)), m_ApplyStencil(true),
      m_JobifiedRendering(false)
{
}

ShaderPassState::ShaderPassState(ShaderPropertySheet& sharedProperties)
    : m_StateWord(0), m_Properties(&sharedProperties), m_ApplyStencil(true), m_JobifiedRendering(false)
{
    // The destructor releases the sheet whichever constructor ran, so joining an existing sheet
    // has to add the reference that this release gives back.
    m_Properties->AddRef();
}

ShaderPassState::~ShaderPassState()
{
    m_Properties->Release();
}

void ShaderPassState::CopyFrom(const ShaderPassState& other)
{
    if (&other == this)
        return;
    m_StateWord = other.m_StateWord;
    m_Keywords = other.m_Keywords;
    // States that share one sheet already agree on its values. Otherwise the values are copied and
    // the pointer stays, so other holders of this state's sheet see the new values too.
    if (other.m_Properties != m_Properties)
        m_Properties->CopyFrom(*other.m_Properties);
    m_ApplyStencil = other.m_ApplyStencil;
    m_JobifiedRendering = other.m_JobifiedRendering;
}

void CreateGlobalShaderPassState()
{
    if (g_GlobalShaderPassState == nullptr)
        g_GlobalShaderPassState = VIREL_NEW(ShaderPassState, kMemShader)(GetGlobalShaderProperties());
}

void DestroyGlobalShaderPassState()
{
    if (g_GlobalShaderPassState != nullptr)
        VIREL_DELETE(g_GlobalShaderPassState, kMemShader);
    // Clearing the pointer lets a later create make a new state and turns a second destroy into a
    // no-op.
    g_GlobalShaderPassState = nullptr;
}

ShaderPassState* GetGlobalShaderPassState()
{
    return g_GlobalShaderPassState;
}

void SetPassStateTexture(const Texture* texture, int32_t name, ShaderPassState& state)
{
    static const float kScale[2] = {1.0f, 1.0f};
    static const float kOffset[2] = {0.0f, 0.0f};
    SetSheetTextureWithScaleOffsetFromDevice(state.GetProperties(), TexturePropertyNames(name), texture, kScale,
                                             kOffset);
}
