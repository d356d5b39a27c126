/*
 * Registers the flare class with the type registry and keeps the flare's texture as a PPtr, which
 * GetTexture turns back into a plain pointer.
 */
#include "Runtime/Camera/Flare.h"

#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Textures/Texture.h"

VIREL_IMPLEMENT_OBJECT_CLASS(Flare, "", Flare::kPersistentTypeID)

Flare::Flare(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode), m_Elements(label) {}

Flare::~Flare() {}

Texture* Flare::GetTexture() const
{
    return m_FlareTexture;
}

void Flare::SetTexture(Texture* texture)
{
    m_FlareTexture = PPtr<Texture>(texture);
}

void RegisterFlareClass(TypeRegistry& registry)
{
    Flare::RegisterClassType(registry);
}
