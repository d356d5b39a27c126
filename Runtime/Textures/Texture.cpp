#include "Runtime/Textures/Texture.h"

#include "Runtime/GfxDevice/GfxDeviceHooks.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"

namespace
{
// Instance ids, so that a destroyed default texture reads as none.
int32_t s_DefaultTextures[kTexDimCount] = {};
// The records GetDefaultTexEnv hands out, one per dimension.
ShaderPropertyTexture s_DefaultTexEnvs[kTexDimCount];

int DefaultTextureDimension(int dimension)
{
    return dimension == kTexDimAny ? kTexDim2D : dimension;
}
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
    const float size = height > 0 ? 1.0f / static_cast<float>(height) : 1.0f;
    return m_TexelSizeYFlipped ? -size : size;
}

void Texture::SetTexelSizeYSign(bool positive)
{
    m_TexelSizeYFlipped = !positive && !GetGraphicsCaps().textureCoordsNeverFlipped;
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

const ShaderPropertyTexture* GetDefaultTexEnv(int dimension)
{
    const int wanted = DefaultTextureDimension(dimension);
    const int slot = wanted >= 0 && wanted < kTexDimCount ? wanted : kTexDimNone;
    ShaderPropertyTexture& env = s_DefaultTexEnvs[slot];
    env = ShaderPropertyTexture{TextureHandle(), wanted, dimension, 0, -1, -1, -1, -1};
    if (const Texture* texture = Texture::GetDefaultTexture(wanted))
    {
        env.texture = texture->GetTextureID();
        env.secondary = texture->GetSecondaryTextureID();
    }
    return &env;
}

TextureHandle GetDefaultTextureIDForDimension(int dimension)
{
    const Texture* texture = Texture::GetDefaultTexture(DefaultTextureDimension(dimension));
    return texture != nullptr ? texture->GetTextureID() : TextureHandle();
}

namespace
{
const void* DefaultTexEnvHook(int dimension)
{
    return GetDefaultTexEnv(dimension);
}
} // namespace

void InstallDefaultTextureHooks()
{
    GfxDeviceHooks& hooks = GetGfxDeviceHooks();
    hooks.getDefaultTexEnv = &DefaultTexEnvHook;
    hooks.getDefaultTextureForDimension = &GetDefaultTextureIDForDimension;
}

void RemoveDefaultTextureHooks()
{
    GfxDeviceHooks& hooks = GetGfxDeviceHooks();
    if (hooks.getDefaultTexEnv == &DefaultTexEnvHook)
        hooks.getDefaultTexEnv = nullptr;
    if (hooks.getDefaultTextureForDimension == &GetDefaultTextureIDForDimension)
        hooks.getDefaultTextureForDimension = nullptr;
}
