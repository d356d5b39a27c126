/*
 * Generates a small set of procedural textures in CPU memory, uploads them and hands them out by
 * kind, name or dimension. InitializeBuiltinTextures drives it: a generator computes each texel, a
 * filler walks the pixels, and the new texture's instance id goes into s_Textures. Every getter
 * resolves that id again through Lookup, so a kind that was not created answers null. The order
 * inside InitializeBuiltinTextures matters: the per-dimension handles must be filled before
 * SetDefaultBindings copies them, and the textures must exist before BindBuiltinParameters hands
 * them to the device. DeleteBuiltinTextures destroys the set and returns the shared state to its
 * starting values, after which the set can be made again.
 */
#include "Runtime/Textures/BuiltinTextures.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/Color.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ImageRef.h"
#include "Runtime/GfxDevice/ResolvedParamValue.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/CubemapArray.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/Texture2DArray.h"
#include "Runtime/Textures/Texture3D.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// The values index both s_Textures and kBuiltinNames, so a new kind must go in at the same
// position in the enum and in the name table. kBuiltinTextureKinds has to stay last because it
// sizes both arrays.
enum BuiltinTextureIndex
{
    kNormalMap,
    kWhite,
    kBlack,
    kRandomRotation,
    kRed,
    kGrey,
    kGrayscaleRamp,
    kHalo,
    kAttenuation,
    kBlackCube,
    kDefault2D,
    kDefault3D,
    kDefault2DArray,
    kDefaultCubeArray,
    kDefaultCube,
    kDitherMask2D,
    kDitherMask3D,
    kNHxRoughness,
    kBuiltinTextureKinds
};

// One name per BuiltinTextureIndex, in the same order. An entry left out would be a null pointer,
// which FindBuiltinTexture would pass to strcmp.
const char* const kBuiltinNames[kBuiltinTextureKinds] = {
    "VirelNormalMap",    "VirelWhite",         "VirelBlack",          "VirelRandomRotation",   "VirelRed",
    "VirelGrey",         "VirelGrayscaleRamp", "VirelHalo",           "VirelAttenuation",      "VirelBlackCube",
    "VirelDefault2D",    "VirelDefault3D",     "VirelDefault2DArray", "VirelDefaultCubeArray", "VirelDefaultCube",
    "VirelDitherMask2D", "VirelDitherMask3D",  "VirelNHxRoughness",
};

// The device's builtin texture parameters in the order of its name table, and the texture each
// is bound to.
const BuiltinTextureIndex kParamTextures[] = {
    kWhite,     kBlack,     kRed,          kGrey,         kGrey,           kGrayscaleRamp, kGrayscaleRamp,
    kNormalMap, kBlackCube, kBlack,        kBlack,        kBlack,          kWhite,         kBlack,
    kBlack,     kBlack,     kDitherMask3D, kDitherMask2D, kRandomRotation, kNHxRoughness,  kBlackCube,
};

// The two masks differ in a single bit, 125 = 61 + 64. CreateBuiltin uses this one; the cubemaps,
// the block-kind defaults and the dither masks use the other.
const uint32_t kPlainHideFlags = 125;
const uint32_t kOtherHideFlags = 61;
const int kWrapClamp = 1;
const int kFilterPoint = 0;

bool s_Created = false;
// Instance ids rather than pointers, with 0 for a kind that has no texture.
int32_t s_Textures[kBuiltinTextureKinds] = {};
TextureHandle s_DefaultTextureIds[kTexDimCount];
// Copies taken from s_DefaultTextureIds by SetDefaultBindings; a handle changed after that call
// does not reach them.
TexturePropertyValue s_DefaultTexEnvs[kTexDimCount];

// The xorshift-128 state seeded from 0: x = seed, each next word = previous * 1812433253 + 1.
struct RandomState
{
    uint32_t x = 0, y = 1, z = 1812433254u, w = 1900727103u;
    // Shifts the four words down by one and makes a new last word. On the first call x is 0, so t
    // is 0 and the result is w ^ (w >> 19) = 1900727103 ^ 3625 = 1900725526.
    uint32_t Next()
    {
        uint32_t t = x ^ (x << 11);
        t ^= t >> 8;
        x = y;
        y = z;
        z = w;
        w = t ^ w ^ (w >> 19);
        return w;
    }
};
// Each RandomRotation texel draws one number, so the picture depends on the order in which texels
// are filled. ResetBuiltinTexturesState restores the seed, which makes a rebuilt set get the same
// rotations again.
RandomState s_Random;

// Null for an empty slot, for an id that no longer resolves, and for an object that is not a T, so
// the cast runs only on a matching type.
template <typename T> T* Lookup(BuiltinTextureIndex index)
{
    Object* object = s_Textures[index] != 0 ? Object::IDToPointer(s_Textures[index]) : nullptr;
    return object != nullptr && object->Is<T>() ? static_cast<T*>(object) : nullptr;
}

// The clamp comes before the cast because converting an out-of-range float to uint8_t is
// undefined. Adding 0.5 rounds to nearest: 0.5 becomes 127.5 + 0.5 = 128.
uint8_t UnitToByte(float value)
{
    return static_cast<uint8_t>(std::min(std::max(value, 0.0f), 1.0f) * 255.0f + 0.5f);
}

// A generator writes one texel: at its address, for texel (x, y) of a width x height image.
typedef void (*TexelGenerator8)(uint8_t* texel, int x, int y, int width, int height);
typedef void (*TexelGenerator16)(uint16_t* texel, int x, int y, int width, int height);

// The colour is a template argument so that each instance is a plain function matching
// TexelGenerator8. It writes four bytes, so the format must have four-byte texels.
template <uint8_t R, uint8_t G, uint8_t B, uint8_t A> void ConstantColor(uint8_t* texel, int, int, int, int)
{
    texel[0] = R, texel[1] = G, texel[2] = B, texel[3] = A;
}

// memset keeps only the low byte of x, so the ramp runs 0 to 255 exactly once at a width of 256; a
// wider image would start again from 0. Alpha gets the same value as the colour channels.
void GrayscaleRamp(uint8_t* texel, int x, int, int, int)
{
    std::memset(texel, x, 4);
}

// Packs the 2 x 2 rotation matrix (cos, -sin, sin, cos) of a random angle into four bytes, mapping
// -1..1 to 0..1. The mask keeps 23 bits, which a float holds exactly, and the multiplier turns
// them into a fraction of a full turn. The first draw, 1900725526, leaves 4900118, about 0.584 of
// a turn or 3.67 radians, and gives the bytes 17, 192, 63, 17.
void RandomRotation(uint8_t* texel, int, int, int, int)
{
    // The multiplier is the float just above 2^-23.
    const float angle = static_cast<float>(s_Random.Next() & 0x7FFFFFu) * 1.1920930e-7f * 6.2831855f;
    const float s = std::sin(angle);
    const float c = std::cos(angle);
    texel[0] = UnitToByte(c * 0.5f + 0.5f);
    texel[1] = UnitToByte(0.5f - s * 0.5f);
    texel[2] = UnitToByte(s * 0.5f + 0.5f);
    texel[3] = texel[0];
}

// Falls off as 1 - d * d from the image centre, with d = 1 at the middle of each edge. The
// half-texel offset measures from texel centres and keeps the picture symmetric: at width 64, x =
// 0 gives -0.984 and x = 63 gives 0.984. Corners lie beyond 1 and are clamped to 0. Both sides
// must be at least 2, or hw or hh is 0 and the division fails.
void Halo(uint8_t* texel, int x, int y, int width, int height)
{
    const int hw = width / 2;
    const int hh = height / 2;
    const float dx = (static_cast<float>(x - hw) + 0.5f) / static_cast<float>(hw);
    const float dy = (static_cast<float>(y - hh) + 0.5f) / static_cast<float>(hh);
    *texel = static_cast<uint8_t>((1.0f - std::min(dx * dx + dy * dy, 1.0f)) * 255.0f + 0.5f);
}

// x stands for the squared distance, not the distance. The last texel is forced to 0 so that
// clamped sampling beyond the range reads no light; at width 1024 the formula would still give
// about 0.0001 there, which is 7 in the 16-bit form.
float AttenuationAt(int x, int width)
{
    return x < width - 1 ? ComputeLightAttenuation(static_cast<float>(x) / static_cast<float>(width)) : 0.0f;
}

void Attenuation8(uint8_t* texel, int x, int, int width, int)
{
    *texel = static_cast<uint8_t>(AttenuationAt(x, width) * 255.0f + 0.5f);
}

void Attenuation16(uint16_t* texel, int x, int, int width, int)
{
    *texel = static_cast<uint16_t>(AttenuationAt(x, width) * 65535.0f + 0.5f);
}

// The standard sRGB transfer curve: a linear piece near black, then a power of 1 / 2.4. Input
// outside 0..1 is clamped by the first and last branches.
float EncodeSRGB(float v)
{
    if (v <= 0.0f)
        return 0.0f;
    if (v <= 0.0031308f)
        return 12.92f * v;
    if (v < 1.0f)
        return 1.055f * std::pow(v, 0.4166667f) - 0.055f;
    return 1.0f;
}

// The normalised specular highlight of n.h (from x) at a roughness (from y), sRGB-encoded.
float NHxRoughness(int x, int y, int width, int height)
{
    // The fourth root spends most columns on highlights near n.h = 1: at width 256, column 127
    // already stands for about 0.84.
    const float nh = std::pow(static_cast<float>(x) / static_cast<float>(width - 1), 0.25f);
    // The half subtracted from height keeps r below 1 in the last row: 63 / 63.5 is about 0.992 at
    // height 64.
    const float r = static_cast<float>(y) / (static_cast<float>(height) - 0.5f);
    // Keeps m between 0.03 and 0.998, so log2(m) below is negative and never 0, and the division
    // by it is defined. The sign of q disappears when it is squared.
    const float m = (1.0f - r) * 0.968f + 0.03f;
    const float q = 10.0f / std::log2(m);
    const float p = q * q * 0.25f;
    // (p + 2) / (2 * pi) is the usual normalisation of a power lobe, scaled down and clamped to
    // fit the texture. In row 0, m = 0.998 makes p about 3 million, so the last column clamps to 1
    // while its neighbour is practically 0.
    const float v = std::min(std::max(std::pow(nh, p) * ((p + 2.0f) / 6.2831855f) / 445.72195f, 0.0f), 1.0f);
    float encoded = EncodeSRGB(v);
    // Fades the peak column to 0 for the lowest roughness rows. At height 64 this covers rows 0 to
    // 3: row 0 is multiplied by 0, row 1 by about 0.31 and row 3 by about 0.94.
    if (x >= width - 1 && r <= 0.05f)
        encoded *= r / 0.05f;
    return encoded;
}

void NHxRoughness8(uint8_t* texel, int x, int y, int width, int height)
{
    *texel = static_cast<uint8_t>(NHxRoughness(x, y, width, height) * 255.0f + 0.5f);
}

void NHxRoughness16(uint16_t* texel, int x, int y, int width, int height)
{
    *texel = static_cast<uint16_t>(NHxRoughness(x, y, width, height) * 65535.0f + 0.5f);
}

void Remember(BuiltinTextureIndex index, Texture* texture)
{
    s_Textures[index] = texture != nullptr ? texture->GetInstanceID() : 0;
}

// Returns null only when no object could be made. If InitTexture fails, the object is still
// returned, without name or colour space, so the caller can record its id and
// DeleteBuiltinTextures can find it.
Texture2D* NewTexture2D(const char* name, int width, int height, TextureFormat format, int colorSpace, bool mips,
                        uint32_t hideFlags)
{
    Texture2D* texture = CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemBaseObject);
    if (texture == nullptr)
        return nullptr;
    texture->SetHideFlags(hideFlags);
    if (!texture->InitTexture(width, height, format, mips ? Texture2D::kMipmapMask : 0, 1, -1))
        return texture;
    texture->SetStoredColorSpaceNoDirty(colorSpace);
    if (name != nullptr)
        texture->SetName(name);
    // Texture2D pixels live in a counted block that may be shared, so the texture takes its own
    // before a filler writes into it.
    texture->UnshareImageData();
    return texture;
}

void Upload(Texture2D& texture, bool mips)
{
    if (mips)
        texture.ApplyRebuildingMips();
    else
        texture.ApplyKeepingMips();
}

// Each texel of image 0, level 0, row by row from row 0, left to right; the 8-bit generators
// write in place and advance by the format's texel, the 16-bit ones one value per texel rounded
// down to even bytes.
void FillTexels8(Texture2D& texture, TexelGenerator8 generate)
{
    uint8_t* texel = texture.GetRawImageDataForWrite();
    if (texel == nullptr)
        return;
    const int width = texture.GetDataWidth();
    const int height = texture.GetDataHeight();
    const size_t step = static_cast<size_t>(BytesPerPixelForFormat(texture.GetTextureFormat()));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x, texel += step)
            generate(texel, x, y, width, height);
}

void FillTexels16(Texture2D& texture, TexelGenerator16 generate)
{
    uint8_t* texel = texture.GetRawImageDataForWrite();
    if (texel == nullptr)
        return;
    const int width = texture.GetDataWidth();
    const int height = texture.GetDataHeight();
    const size_t step = static_cast<size_t>(BytesPerPixelForFormat(texture.GetTextureFormat())) & ~size_t(1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x, texel += step)
        {
            // The generator writes into an aligned local and memcpy moves it, so the byte buffer
            // is never accessed through a uint16_t pointer.
            uint16_t value = 0;
            generate(&value, x, y, width, height);
            std::memcpy(texel, &value, sizeof(value));
        }
}

// One body for both texel widths: generate and fill must belong together, as the two wrappers
// below pair them. The pixels have to be filled before Upload sends them. When no object could be
// made, the slot in s_Textures is left as it was.
template <typename Generator, typename Fill>
Texture2D* CreateBuiltin(BuiltinTextureIndex index, int width, int height, TextureFormat format, Generator generate,
                         Fill fill, int colorSpace, bool mips)
{
    Texture2D* texture = NewTexture2D(kBuiltinNames[index], width, height, format, colorSpace, mips, kPlainHideFlags);
    if (texture == nullptr)
        return nullptr;
    texture->SetAnisoLevel(0);
    fill(*texture, generate);
    Upload(*texture, mips);
    Remember(index, texture);
    return texture;
}

Texture2D* CreateBuiltinTexture2D(BuiltinTextureIndex index, int width, int height, TextureFormat format,
                                  TexelGenerator8 generate, int colorSpace, bool mips = false)
{
    return CreateBuiltin(index, width, height, format, generate, &FillTexels8, colorSpace, mips);
}

Texture2D* CreateBuiltinTexture2D16(BuiltinTextureIndex index, int width, int height, TextureFormat format,
                                    TexelGenerator16 generate, int colorSpace)
{
    return CreateBuiltin(index, width, height, format, generate, &FillTexels16, colorSpace, false);
}

// Accepts null so that callers can pass a creation result straight in. The texture has already
// been uploaded by then, so the new wrap mode needs ApplySettings to take effect.
void ClampAndApply(Texture* texture)
{
    if (texture == nullptr)
        return;
    texture->SetWrapMode(kWrapClamp);
    texture->ApplySettings();
}

// The shaders read the lookups' value from alpha, where the 8-bit alpha form keeps it on every
// device. The 16-bit form is taken only where the device's format table samples the 16-bit alpha
// format itself (the OpenGL ES device swizzles its red storage into alpha); the Metal device
// stores the format as a red texture and answers no format question, so it gets the 8-bit form.
bool CanSampleAlpha16()
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    return caps.supportsTextureFormat[kTexFormatAlpha16] && caps.SupportsSampling(kGfxFormatA16_UNorm, 0);
}

// The 8-bit or the 16-bit form of a lookup, as the device can sample 16-bit single channels.
void CreateLookup(BuiltinTextureIndex index, int width, int height, TexelGenerator8 generate8,
                  TexelGenerator16 generate16)
{
    // Both forms are stored under the same index, so Lookup and the parameter binding need not
    // know which one was chosen.
    if (CanSampleAlpha16())
        ClampAndApply(CreateBuiltinTexture2D16(index, width, height, kTexFormatAlpha16, generate16, 0));
    else
        ClampAndApply(CreateBuiltinTexture2D(index, width, height, kTexFormatAlpha8, generate8, 0));
}

// Treats data as count images of one RGBA32 texel packed back to back, so six faces take 24 bytes
// and face 5 starts at byte 20. This holds only for 1 x 1 images without further mip levels.
void ClearFaces(uint8_t* data, int count, const ColorRGBA32& color)
{
    if (data == nullptr)
        return;
    for (int i = 0; i < count; ++i)
        ImageRef(1, 1, 4, kTexFormatRGBA32, data + i * 4).ClearImage(color, 3);
}

void CreateBuiltinCubemap(BuiltinTextureIndex index, const ColorRGBA32& color)
{
    Cubemap* cube = CreateCubemapObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemBaseObject);
    if (cube == nullptr)
        return;
    cube->SetHideFlags(kOtherHideFlags);
    if (cube->InitTexture(1, 1, kTexFormatRGBA32, 0, Cubemap::kFaceCount, -1))
    {
        cube->SetStoredColorSpaceNoDirty(1);
        cube->SetName(kBuiltinNames[index]);
        cube->UnshareImageData();
        ClearFaces(cube->GetRawImageDataForWrite(), Cubemap::kFaceCount, color);
        cube->ApplyKeepingMips();
        ClampAndApply(cube);
    }
    // Recorded even when InitTexture failed, so that the object can still be found and deleted.
    Remember(index, cube);
}

// A one-texel default of a block-kind texture, cleared to mid grey and uploaded.
template <typename T>
void FinishBlockDefault(T* texture, BuiltinTextureIndex index, int faces, int dimension, bool made)
{
    // The callers pass null when the object could not be made; the dimension then keeps its empty
    // handle.
    if (texture == nullptr)
        return;
    texture->SetHideFlags(kOtherHideFlags);
    if (made)
    {
        texture->SetStoredColorSpaceNoDirty(1);
        texture->SetName(kBuiltinNames[index]);
        ClearFaces(texture->GetImageData(), faces, ColorRGBA32(128, 128, 128, 128));
        texture->Apply(false);
    }
    Remember(index, texture);
    s_DefaultTextureIds[dimension] = texture->GetTextureID();
    Texture::SetDefaultTexture(dimension, texture);
}

// Thresholds of the 4 x 4 pattern; pattern k lights k texels for k <= 7 and k + 1 from 8 on.
const uint8_t kDitherThresholds[16] = {0, 9, 3, 9, 9, 4, 9, 7, 2, 9, 1, 9, 9, 6, 9, 5};

// Writes 16 patterns of 16 bytes in complementary pairs: pattern 15 - k lights exactly the texels
// pattern k leaves dark. For k = 3 the thresholds 0, 2 and 1 are below 3, so texels 0, 8 and 10
// are lit and pattern 12 lights the other 13. k stops at 7, so thresholds 7 and 9 are never below
// it.
void FillDitherPatterns(uint8_t* out)
{
    for (int k = 0; k < 8; ++k)
        for (int j = 0; j < 16; ++j)
        {
            out[k * 16 + j] = kDitherThresholds[j] < k ? 255 : 0;
            out[(15 - k) * 16 + j] = kDitherThresholds[j] >= k ? 255 : 0;
        }
}

// Both masks are filled from the same 256 bytes: 4 x 64 in 2D, where a pattern is four consecutive
// rows, and 4 x 4 x 16 as a volume, where it is one slice. Changing either size means changing
// patterns as well, since the copies use its full size.
void CreateDitherMasks()
{
    Texture2D* mask2D = CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemBaseObject);
    if (mask2D == nullptr)
        return;
    mask2D->SetHideFlags(kOtherHideFlags);
    const bool made2D = mask2D->InitTexture(4, 64, kTexFormatAlpha8, 0, 1, -1);
    mask2D->SetName(kBuiltinNames[kDitherMask2D]);
    mask2D->SetFilterMode(kFilterPoint);
    mask2D->SetAnisoLevel(0);
    mask2D->ApplySettings();
    uint8_t patterns[256];
    FillDitherPatterns(patterns);
    if (made2D)
    {
        mask2D->UnshareImageData();
        if (uint8_t* data = mask2D->GetRawImageDataForWrite())
            std::memcpy(data, patterns, sizeof(patterns));
    }
    Remember(kDitherMask2D, mask2D);

    if (GetGraphicsCaps().has3DTextures)
    {
        Texture3D* mask3D = CreateTexture3DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemBaseObject);
        if (mask3D != nullptr)
        {
            mask3D->SetHideFlags(kOtherHideFlags);
            const bool made3D = mask3D->InitTexture(4, 4, 16, kTexFormatAlpha8, false);
            mask3D->SetName(kBuiltinNames[kDitherMask3D]);
            mask3D->SetFilterMode(kFilterPoint);
            mask3D->ApplySettings();
            if (made3D && mask3D->GetImageData() != nullptr)
            {
                std::memcpy(mask3D->GetImageData(), patterns, sizeof(patterns));
                mask3D->Apply(false);
            }
            Remember(kDitherMask3D, mask3D);
        }
    }
    if (made2D)
        mask2D->ApplyRebuildingMips();
}

void SetDefaultBindings()
{
    // Names the bindings in a mismatch message only.
    const int32_t name = FastPropertyName::FromName("default TexEnvs");
    for (int d = 0; d < kTexDimCount; ++d)
    {
        // Starts from a fresh slot so that no declared dimension from an earlier set takes part in
        // the check made by Set.
        s_DefaultTexEnvs[d] = TexturePropertyValue();
        TexturePropertyValue::Set(s_DefaultTexEnvs[d], s_DefaultTextureIds[d], d, 0, name);
    }
}

// The loop index serves as both the device's slot number and the low bits of the parameter name,
// so kParamTextures must keep the order of the device's table. A texture that was not made, such
// as the 3D dither mask on a device without volume textures, is bound as an empty handle of
// dimension 0.
void BindBuiltinParameters()
{
    if (!IsGfxDevicePresent())
        return;
    BuiltinShaderParams& builtins = GetGfxDevice().GetBuiltinParams();
    const int count = static_cast<int>(sizeof(kParamTextures) / sizeof(kParamTextures[0]));
    for (int i = 0; i < count; ++i)
    {
        const Texture* texture = Lookup<Texture>(kParamTextures[i]);
        const int32_t name = static_cast<int32_t>(kBuiltinCodeTexture | static_cast<uint32_t>(i));
        TexturePropertyValue::Set(builtins.textures[i], texture != nullptr ? texture->GetTextureID() : TextureHandle(),
                                  texture != nullptr ? texture->GetDimension() : 0, 0, name);
    }
    builtins.dirty = true;
}

// The two slot types keep the declared dimension and the flags in different fields, so the callers
// pass those by reference. The texture and its dimension are stored before the check, so a
// mismatch does not prevent the assignment.
template <typename Slot>
void SetSlot(Slot& slot, int32_t& declared, int32_t& flagsField, TextureHandle texture, int dimension, int flags,
             int32_t name)
{
    slot.texture = texture;
    slot.dimension = dimension;
    ShaderPropertySheet::CheckAssignedDimension(texture, dimension, declared, name);
    flagsField = flags;
}
} // namespace

void TexturePropertyValue::Set(TexturePropertyValue& slot, TextureHandle texture, int dimension, int flags,
                               int32_t name)
{
    SetSlot(slot, slot.declaredDimension, slot.flags, texture, dimension, flags, name);
}

void TexturePropertyValue::Set(BuiltinTextureBinding& slot, TextureHandle texture, int dimension, int flags,
                               int32_t name)
{
    // In this slot type words[0] holds the declared dimension and words[1] the flags.
    SetSlot(slot, slot.words[0], slot.words[1], texture, dimension, flags, name);
}

// Takes the squared distance as a fraction of the squared range, so 1 is the end of the range and
// no square root is needed. Below 0.64, which is 80% of the range, the result is the plain 1 / (1
// + 25 * d2) falloff.
float ComputeLightAttenuation(float squaredDistance)
{
    const float fadeStart = 0.64000005f;
    if (squaredDistance > 1.0f)
        return 0.0f;
    const float a = 1.0f / (1.0f + 25.0f * squaredDistance);
    if (squaredDistance < fadeStart)
        return a;
    // Fades linearly to 0 over the remaining 0.36, so the light ends without a visible step. At
    // 0.82 the falloff is 1 / 21.5 = 0.0465 and the fade is one half, giving about 0.023.
    return a * (1.0f - (squaredDistance - fadeStart) / 0.35999995f);
}

void InitializeBuiltinTextures()
{
    if (s_Created)
        return;
    // Set before anything is created, so a texture that fails here is not tried again until
    // ResetBuiltinTexturesState clears the flag.
    s_Created = true;
    const GraphicsCaps& caps = GetGraphicsCaps();

    CreateBuiltinTexture2D(kNormalMap, 4, 4, kTexFormatRGBA32, &ConstantColor<127, 127, 255, 255>, 0);
    CreateBuiltinTexture2D(kWhite, 4, 4, kTexFormatRGBA32, &ConstantColor<255, 255, 255, 255>, 1);
    CreateBuiltinTexture2D(kBlack, 4, 4, kTexFormatRGBA32, &ConstantColor<0, 0, 0, 0>, 1);
    CreateBuiltinTexture2D(kRandomRotation, 16, 16, kTexFormatRGBA32, &RandomRotation, 0);
    // The one kind made with a mip chain, which Upload builds from level 0.
    CreateBuiltinTexture2D(kRed, 4, 4, kTexFormatRGBA32, &ConstantColor<255, 0, 0, 0>, 1, true);
    CreateBuiltinTexture2D(kGrey, 4, 4, kTexFormatRGBA32, &ConstantColor<127, 127, 127, 127>, 1);
    ClampAndApply(CreateBuiltinTexture2D(kGrayscaleRamp, 256, 2, kTexFormatRGBA32, &GrayscaleRamp, 0));
    ClampAndApply(CreateBuiltinTexture2D(kHalo, 64, 64, kTexFormatAlpha8, &Halo, 0));
    CreateLookup(kAttenuation, 1024, 1, &Attenuation8, &Attenuation16);
    CreateBuiltinCubemap(kBlackCube, ColorRGBA32(0, 0, 0, 0));
    if (Texture2D* default2D =
            CreateBuiltinTexture2D(kDefault2D, 16, 16, kTexFormatRGBA32, &ConstantColor<128, 128, 128, 128>, 1))
    {
        s_DefaultTextureIds[kTexDim2D] = default2D->GetTextureID();
        Texture::SetDefaultTexture(kTexDim2D, default2D);
    }

    // A kind the device lacks is skipped; its index stays 0 and its dimension keeps an empty
    // handle.
    if (caps.has3DTextures)
    {
        Texture3D* texture = CreateTexture3DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemBaseObject);
        const bool made = texture != nullptr && texture->InitTexture(1, 1, 1, kTexFormatRGBA32, false);
        FinishBlockDefault(texture, kDefault3D, 1, kTexDim3D, made);
    }
    if (caps.hasTexture2DArrays)
    {
        Texture2DArray* texture = CreateTexture2DArrayObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemBaseObject);
        const bool made = texture != nullptr && texture->InitTexture(1, 1, 1, kTexFormatRGBA32, false);
        FinishBlockDefault(texture, kDefault2DArray, 1, kTexDim2DArray, made);
    }
    if (caps.hasCubemapArrays)
    {
        CubemapArray* texture = CreateCubemapArrayObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemBaseObject);
        const bool made = texture != nullptr && texture->InitTexture(1, 1, 1, kTexFormatRGBA32, false);
        // InitTexture asked for one cube, whose six faces are cleared one by one.
        FinishBlockDefault(texture, kDefaultCubeArray, Cubemap::kFaceCount, kTexDimCubeArray, made);
    }
    CreateBuiltinCubemap(kDefaultCube, ColorRGBA32(128, 128, 128, 128));
    // CreateBuiltinCubemap returns nothing, so the cube is fetched back by its index; null here
    // means that it could not be made.
    if (const Cubemap* cube = Lookup<Cubemap>(kDefaultCube))
    {
        s_DefaultTextureIds[kTexDimCube] = cube->GetTextureID();
        Texture::SetDefaultTexture(kTexDimCube, Lookup<Cubemap>(kDefaultCube));
    }

    // Dimension 1 is still none here, and its binding keeps none.
    SetDefaultBindings();
    CreateDitherMasks();
    CreateLookup(kNHxRoughness, 256, 64, &NHxRoughness8, &NHxRoughness16);
    // Lets GetDefaultTextureId answer the 2D default for this dimension too. Coming after
    // SetDefaultBindings, it does not alter the binding.
    s_DefaultTextureIds[kTexDimAny] = s_DefaultTextureIds[kTexDim2D];
    BindBuiltinParameters();
}

// Only forgets the textures. Their ids are lost here, so textures that should go must be deleted
// first, as DeleteBuiltinTextures does.
void ResetBuiltinTexturesState()
{
    s_Created = false;
    s_Random = RandomState();
    for (int32_t& id : s_Textures)
        id = 0;
    for (int d = 0; d < kTexDimCount; ++d)
    {
        s_DefaultTextureIds[d] = TextureHandle();
        s_DefaultTexEnvs[d] = TexturePropertyValue();
    }
}

void DeleteBuiltinTextures()
{
    for (int i = 0; i < kBuiltinTextureKinds; ++i)
    {
        Texture* texture = Lookup<Texture>(static_cast<BuiltinTextureIndex>(i));
        if (texture == nullptr)
            continue;
        // Texture's default slots are cleared before the object goes, so none is left pointing at
        // a deleted texture. All dimensions are searched because one texture may serve several.
        for (int d = 0; d < kTexDimCount; ++d)
            if (Texture::GetDefaultTexture(d) == texture)
                Texture::SetDefaultTexture(d, nullptr);
        Object::Delete(texture);
    }
    ResetBuiltinTexturesState();
}

Texture2D* GetBuiltinBlackTexture()
{
    return Lookup<Texture2D>(kBlack);
}

// Before the set is made (or after it is gone) the handles answer none rather than reading a
// texture that is not there.
static TextureHandle HandleOf(const Texture* texture)
{
    return texture != nullptr ? texture->GetTextureID() : TextureHandle(0);
}

TextureHandle GetBuiltinBlackTextureHandle()
{
    return HandleOf(GetBuiltinBlackTexture());
}

Cubemap* GetBuiltinBlackCubeTexture()
{
    return Lookup<Cubemap>(kBlackCube);
}

TextureHandle GetBuiltinBlackCubeTextureHandle()
{
    return HandleOf(GetBuiltinBlackCubeTexture());
}

Texture2D* GetBuiltinHaloTexture()
{
    return Lookup<Texture2D>(kHalo);
}

Texture2D* GetBuiltinAttenuationTexture()
{
    return Lookup<Texture2D>(kAttenuation);
}

// Compares with the table, not with the names the textures carry, so a renamed texture is still
// found under its builtin name. The match is exact and case-sensitive, name must not be null, and
// a known name whose texture was not made gives null.
Texture* FindBuiltinTexture(const char* name)
{
    for (int i = 0; i < kBuiltinTextureKinds; ++i)
        if (std::strcmp(kBuiltinNames[i], name) == 0)
            return Lookup<Texture>(static_cast<BuiltinTextureIndex>(i));
    return nullptr;
}

TextureHandle GetDefaultTextureId(int dimension)
{
    return dimension >= 0 && dimension < kTexDimCount ? s_DefaultTextureIds[dimension] : TextureHandle();
}

// Returns a reference, so an out-of-range dimension falls back to slot 0 instead of an empty
// value. The reference points into static storage, whose contents change when the set is created
// or reset.
const TexturePropertyValue& GetDefaultTexturePropertyValue(int dimension)
{
    return s_DefaultTexEnvs[dimension >= 0 && dimension < kTexDimCount ? dimension : 0];
}
