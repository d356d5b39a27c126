#include "Runtime/Textures/Texture.h"

namespace
{
// Instance ids, so that a destroyed default texture reads as none.
int32_t s_DefaultTextures[kTexDimCount] = {};
} // namespace

VIREL_IMPLEMENT_ABSTRACT_OBJECT_CLASS(Texture, "", Texture::kPersistentTypeID)

Texture::Texture(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}

float Texture::GetTexelSizeX() const
{
    const int width = GetGPUWidth();
    return width > 0 ? 1.0f / static_cast<float>(width) : 1.0f;
}

float Texture::GetTexelSizeY() const
{
    const int height = GetGPUHeight();
    return height > 0 ? 1.0f / static_cast<float>(height) : 1.0f;
}

Texture* Texture::GetDefaultTexture(int dimension)
{
    if (dimension < 0 || dimension >= kTexDimCount || s_DefaultTextures[dimension] == 0)
        return nullptr;
    Object* object = Object::IDToPointer(s_DefaultTextures[dimension]);
    return object != nullptr && object->Is<Texture>() ? static_cast<Texture*>(object) : nullptr;
}

void Texture::SetDefaultTexture(int dimension, Texture* texture)
{
    if (dimension >= 0 && dimension < kTexDimCount)
        s_DefaultTextures[dimension] = texture != nullptr ? texture->GetInstanceID() : 0;
}
