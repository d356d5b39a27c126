#pragma once
// The property-sheet setters that take a Texture: they read the texture's id, dimension,
// secondary id, texel size and sizes, and its HDR decode values for its usage mode (with its
// colour space of the data only in a linear project). A null texture, or one that binds as
// none, sets none: id 0, texel size (1, 1, 1, 1), no HDR encoding. The sheet's own rules apply
// (the dimension check, the derived vectors, the scale and offset snapping). Called by the
// sheet's owner, usually on the main thread.

#include "Runtime/GfxDevice/ShaderPropertySheet.h"

class Texture;

// The texture's id and vectors; "_ST" is not touched.
void SetSheetTexture(ShaderPropertySheet& sheet, const TexturePropertyNames& names, const Texture* texture);
// The same and "_ST" = (scale, offset).
void SetSheetTextureWithScaleOffset(ShaderPropertySheet& sheet, const TexturePropertyNames& names,
                                    const Texture* texture, const float scale[2], const float offset[2]);
// As SetSheetTextureWithScaleOffset, with the id from the texture's id getter and the sizes of
// its GPU copy.
void SetSheetTextureWithScaleOffsetFromDevice(ShaderPropertySheet& sheet, const TexturePropertyNames& names,
                                              const Texture* texture, const float scale[2], const float offset[2]);
