#pragma once
// Texture: the base of every texture kind, with what the shader property sheets read of a
// texture: its stored device id, dimension, secondary id, data and GPU sizes, texel size, usage
// mode, colour space of its data and whether it binds as none; and the default texture of each
// dimension, which the texture kinds that make them register, with the binding a shader takes
// from it when a property holds no texture (GetDefaultTexEnv). Texture2D and RenderTexture derive
// from it; a Texture2D has no device copy yet, so its id is 0 until one is given.
//
// Threads: like every object, one owner changes it at a time; the default-texture table is set
// and read on the main thread.

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Objects/NamedObject.h"

#include <cstdint>

struct ShaderPropertyTexture;

enum TextureDimension
{
    kTexDimNone = 0,
    kTexDimAny = 1,
    kTexDim2D = 2,
    kTexDim3D = 3,
    kTexDimCube = 4,
    kTexDim2DArray = 5,
    kTexDimCubeArray = 6,
    kTexDimCount = 7
};

class Texture : public NamedObject
{
    VIREL_DECLARE_OBJECT_CLASS(Texture, NamedObject)
    static constexpr int32_t kPersistentTypeID = 27;

    Texture(MemoryLabel label, ObjectCreationMode mode);

    // The stored device id (0 while there is no device copy) and the id getter a device-side
    // caller uses.
    TextureHandle GetStoredTextureID() const { return m_TexID; }
    virtual TextureHandle GetTextureID() const { return m_TexID; }
    void SetStoredTextureID(TextureHandle texture) { m_TexID = texture; }
    virtual int GetSecondaryTextureID() const { return 0; }

    virtual int GetDimension() const = 0;
    virtual int GetDataWidth() const = 0;
    virtual int GetDataHeight() const = 0;
    virtual int GetGPUWidth() const { return GetDataWidth(); }
    virtual int GetGPUHeight() const { return GetDataHeight(); }
    // 1 / GPU width and 1 / GPU height; 1 for an empty texture. The Y size is negative while the
    // texture is marked flipped (SetTexelSizeYSign).
    float GetTexelSizeX() const;
    float GetTexelSizeY() const;
    // positive false marks the texture's rows as flipped, as a render texture's are on a device
    // that flips texture coordinates; a device that never flips them keeps the sign positive.
    void SetTexelSizeYSign(bool positive);
    // True when the texture binds as none (no data on the device).
    virtual bool BindsNothing() const { return false; }

    int GetUsageMode() const { return m_UsageMode; }
    void SetUsageMode(int usageMode) { m_UsageMode = usageMode; }
    // 1 when the data is sRGB-encoded.
    virtual int GetStoredColorSpace() const { return 0; }

    static Texture* GetDefaultTexture(int dimension);
    // Registers (or with null clears) the default texture of a dimension.
    static void SetDefaultTexture(int dimension, Texture* texture);

private:
    TextureHandle m_TexID = TextureHandle();
    int m_UsageMode = 0;
    bool m_TexelSizeYFlipped = false;
};

// The texture value a shader parameter of the dimension binds when nothing holds a texture: the
// registered default texture's id with the dimension, or id 0 (the device binds none) when no
// default is registered. Dimension 1 (any) takes the 2D default. The record stays valid until the
// next call for the same dimension; main thread.
const ShaderPropertyTexture* GetDefaultTexEnv(int dimension);
// The id of the registered default texture of the dimension, none when there is none.
TextureHandle GetDefaultTextureIDForDimension(int dimension);
// Points the device's default-texture hooks at the table above, or takes them away again.
void InstallDefaultTextureHooks();
void RemoveDefaultTextureHooks();
