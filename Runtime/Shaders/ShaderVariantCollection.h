#pragma once
// ShaderVariantCollection: a list of shader variants to make ready before they are first drawn,
// each a shader with the keyword sets and pass types it will be drawn with. WarmUp applies every
// listed pass once on the main-thread device and draws a degenerate triangle with it, so that
// the GPU programs are made and the driver has compiled them before the frame that needs them.
// A collection is an engine object, so that the graphics settings' preloaded collections reach
// it by instance id; the class is registered without a persistent class id and has no stored
// form yet: code (or a script) makes it and adds its variants.
//
// Threads: main thread, where the device is driven. Failures (no device, a device that cannot
// draw, a shader that does not resolve) leave the variants cold; nothing is logged for them.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/Objects/NamedObject.h"
#include "Runtime/Objects/PPtr.h"

#include <cstdint>

class Shader;
class TypeRegistry;

struct ShaderVariantCollectionVariant
{
    ShaderKeywordSet keywords;
    int32_t passType = 0; // ShaderPassType; 14 or more is never warmed up
};

class ShaderVariantCollection : public NamedObject
{
    VIREL_DECLARE_OBJECT_CLASS(ShaderVariantCollection, NamedObject)

public:
    // Registered without a persistent class id.
    static constexpr int32_t kPersistentTypeID = -1;
    // The class stored references to a collection name.
    static const char* GetTypeString() { return "ShaderVariantCollection"; }

    explicit ShaderVariantCollection(MemoryLabel label, ObjectCreationMode mode = kCreateObjectDefault);
    ~ShaderVariantCollection() override;

    struct ShaderEntry
    {
        PPtr<Shader> shader;
        dynamic_array<ShaderVariantCollectionVariant> variants{kMemShader};
    };

    // Adds the variant under the shader's entry (made when new).
    void Add(PPtr<Shader> shader, const ShaderKeywordSet& keywords, int32_t passType);
    bool IsEmpty() const { return m_Shaders.empty(); }
    bool IsWarmedUp() const { return m_WarmedUp; }
    const core::vector<ShaderEntry, kMemShader>& GetShaders() const { return m_Shaders; }

    // Once per collection: applies every normal pass of each listed variant's pass type in the
    // sub-shaders within the global maximum LOD, with the variant's keywords, and draws with it.
    void WarmUp();

private:
    core::vector<ShaderEntry, kMemShader> m_Shaders;
    bool m_WarmedUp = false;
};

void RegisterShaderVariantCollectionClass(TypeRegistry& registry);
