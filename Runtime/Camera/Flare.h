#pragma once
// Flare: a lens flare asset, the images a light's flare is drawn with. Each element is one
// screen-aligned quad placed on the line from the flare to the screen centre (position 0 at the
// flare, 1 at the centre), showing one cell of the flare texture chosen by its image index and
// the texture's layout (FlareManager.h gives the cells of each layout). The asset has no stored
// form: code builds it and lights refer to it by instance id. Main thread.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/Color.h"
#include "Runtime/Objects/NamedObject.h"
#include "Runtime/Objects/PPtr.h"

#include <cstdint>

class Texture;
class TypeRegistry;

struct FlareElement
{
    int32_t imageIndex = 0;
    float position = 0.0f;
    float size = 0.0f;
    ColorRGBA color = ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f);
    bool useLightColor = false;
    bool rotate = false;
    bool zoom = false;
    bool fade = false;
};

class Flare : public NamedObject
{
    VIREL_DECLARE_OBJECT_CLASS(Flare, NamedObject)

public:
    static constexpr int32_t kPersistentTypeID = 121;

    explicit Flare(MemoryLabel label, ObjectCreationMode mode = kCreateObjectDefault);
    ~Flare() override;

    dynamic_array<FlareElement>& GetElements() { return m_Elements; }
    const dynamic_array<FlareElement>& GetElements() const { return m_Elements; }
    Texture* GetTexture() const;
    void SetTexture(Texture* texture);
    int32_t GetTextureLayout() const { return m_TextureLayout; }
    void SetTextureLayout(int32_t layout) { m_TextureLayout = layout; }
    bool GetUseFog() const { return m_UseFog; }
    void SetUseFog(bool useFog) { m_UseFog = useFog; }

private:
    dynamic_array<FlareElement> m_Elements;
    PPtr<Texture> m_FlareTexture;
    int32_t m_TextureLayout = 0;
    bool m_UseFog = true;
};

void RegisterFlareClass(TypeRegistry& registry);
