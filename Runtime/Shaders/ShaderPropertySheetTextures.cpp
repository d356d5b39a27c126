/*
 * Copies what a sheet needs from a texture into a plain description, then hands that to the sheet,
 * so the sheet call takes no Texture. The setters share one describing step and differ in where
 * the id and sizes come from and whether scale and offset follow. Nothing is kept here between
 * calls.
 */
#include "Runtime/Shaders/ShaderPropertySheetTextures.h"

#include "Runtime/Core/Math/ColorUtility.h"
#include "Runtime/Textures/Texture.h"

namespace
{
ShaderTextureInfo DescribeTexture(const Texture* texture, bool fromDevice)
{
    ShaderTextureInfo info = {TextureHandle(), 0, 0, {1.0f, 1.0f, 1.0f, 1.0f}, {}};
    if (texture == nullptr || texture->BindsNothing())
    {
        // The decode values are computed even without a texture, as the initialiser leaves them
        // zero.
        TextureHDRDecodeValues(0, 0, info.hdrDecode);
        return info;
    }
    info.texture = fromDevice ? texture->GetTextureID() : texture->GetStoredTextureID();
    info.dimension = texture->GetDimension();
    info.secondary = texture->GetSecondaryTextureID();
    info.texelSize[0] = texture->GetTexelSizeX();
    info.texelSize[1] = texture->GetTexelSizeY();
    // Only the id and these sizes depend on fromDevice: with data 1024 wide and a GPU copy 512
    // wide, this is 512 from the device and 1024 otherwise.
    info.texelSize[2] = static_cast<float>(fromDevice ? texture->GetGPUWidth() : texture->GetDataWidth());
    info.texelSize[3] = static_cast<float>(fromDevice ? texture->GetGPUHeight() : texture->GetDataHeight());
    const int linearDecode = GetActiveColorSpace() == kLinearColorSpace ? texture->GetStoredColorSpace() : 0;
    TextureHDRDecodeValues(texture->GetUsageMode(), linearDecode, info.hdrDecode);
    return info;
}
} // namespace

void SetSheetTexture(ShaderPropertySheet& sheet, const TexturePropertyNames& names, const Texture* texture)
{
    sheet.SetTextureFromInfo(names, DescribeTexture(texture, false));
}

void SetSheetTextureWithScaleOffset(ShaderPropertySheet& sheet, const TexturePropertyNames& names,
                                    const Texture* texture, const float scale[2], const float offset[2])
{
    sheet.SetTextureFromInfo(names, DescribeTexture(texture, false));
    sheet.SetTextureScaleOffsetOnly(names, scale, offset);
}

void SetSheetTextureWithScaleOffsetFromDevice(ShaderPropertySheet& sheet, const TexturePropertyNames& names,
                                              const Texture* texture, const float scale[2], const float offset[2])
{
    sheet.SetTextureFromInfo(names, DescribeTexture(texture, true));
    // Runs for a null texture too, so scale and offset are still passed on.
    sheet.SetTextureScaleOffsetOnly(names, scale, offset);
}
