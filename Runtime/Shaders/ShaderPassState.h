#pragma once
// ShaderPassState: what applying a shader pass reads besides the material: the active keyword
// set, a sheet of global shader properties (the second sheet of every property lookup), whether
// the pass's own stencil state is set with its reference (else only the reference), and whether
// rendering runs in jobs. The global pass state lives from graphics start-up
// (CreateGlobalShaderPassState) to graphics shutdown (DestroyGlobalShaderPassState); its sheet
// is the process's global shader property sheet (GetGlobalShaderProperties), so that what the
// device and the scripts set as globals is what passes read. Other pass states (a render loop's
// copy) own a sheet of their own.
//
// Threads: main thread, or the thread that owns the real device, like the sheet it holds.
// Nothing here fails.

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"

#include <cstdint>

class ShaderPropertySheet;
class Texture;

class ShaderPassState
{
public:
    // An empty pass state with an empty sheet of its own under the label.
    explicit ShaderPassState(MemoryLabel label);
    // A pass state reading the given sheet, which it holds a reference to.
    explicit ShaderPassState(ShaderPropertySheet& sharedProperties);
    ~ShaderPassState();
    ShaderPassState(const ShaderPassState&) = delete;
    ShaderPassState& operator=(const ShaderPassState&) = delete;

    // Takes over the other state's word, keywords, property values (into this state's own sheet)
    // and both flags.
    void CopyFrom(const ShaderPassState& other);

    int32_t GetStateWord() const { return m_StateWord; }
    void SetStateWord(int32_t word) { m_StateWord = word; }
    ShaderKeywordSet& GetKeywords() { return m_Keywords; }
    const ShaderKeywordSet& GetKeywords() const { return m_Keywords; }
    ShaderPropertySheet& GetProperties() { return *m_Properties; }
    const ShaderPropertySheet& GetProperties() const { return *m_Properties; }
    bool GetApplyStencil() const { return m_ApplyStencil; }
    void SetApplyStencil(bool apply) { m_ApplyStencil = apply; }
    bool GetJobifiedRendering() const { return m_JobifiedRendering; }
    void SetJobifiedRendering(bool jobified) { m_JobifiedRendering = jobified; }

private:
    int32_t m_StateWord;
    ShaderKeywordSet m_Keywords;
    ShaderPropertySheet* m_Properties;
    bool m_ApplyStencil;
    bool m_JobifiedRendering;
};

// The global pass state: word 0, no keywords, the global property sheet, apply-stencil on,
// jobified rendering off. Creating it again while it exists keeps the one there.
void CreateGlobalShaderPassState();
void DestroyGlobalShaderPassState();
// Null outside graphics start-up and shutdown.
ShaderPassState* GetGlobalShaderPassState();

// Sets the texture (null: none) into the pass state's sheet under the name, with its texel size
// and its device sizes, scale (1, 1) and offset (0, 0).
void SetPassStateTexture(const Texture* texture, int32_t name, ShaderPassState& state);
