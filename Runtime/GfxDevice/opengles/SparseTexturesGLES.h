#pragma once
// Sparse textures on the OpenGL ES device: 2D textures whose storage is committed tile by tile
// (the device's updatable textures). A process-wide table keeps, per texture id, the size,
// format, tile size and the number of levels that are committed tile by tile (the levels past
// them, the mip tail, are committed whole when the texture is made). The table is made by a
// start-up record (RegisterSparseTextureRecords), emptied and freed by its cleanup.
//
// Device thread only, with the texture's context current. A texture whose sparse storage cannot
// be made (no sparse support, a size that is not a multiple of the tile) answers a 1 x 1 tile
// and gets no entry; updates of an id without an entry are ignored.

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/GfxFormat.h"

#include <cstddef>

class GLApi;

struct SparseTextureEntryGLES
{
    int width;
    int height;
    int tileWidth;
    int tileHeight;
    // Levels below this are committed tile by tile.
    int sparseLevels;
    GfxFormat format;
};

// Drops what the id held, makes its record (2D, the format and size, depth 1, the mip count)
// and its sparse storage; answers the tile size.
SparseTextureInfo CreateSparseTexture2D(GLApi& api, TextureHandle texture, int width, int height, GfxFormat format,
                                        int mipCount);
// Commits the tile of the level and uploads data into it, or releases it when data is null.
// data holds dataSize bytes: one whole tile of texels in the texture's format, rows a tile
// wide; a tile reaching past a small level is cut to the level.
void UpdateSparseTile(GLApi& api, TextureHandle texture, int tileX, int tileY, int level, const void* data,
                      size_t dataSize);
// Forgets the id's entry (the texture itself is the caller's to delete).
void DropSparseTexture(TextureHandle texture);
// The id's entry, or null.
const SparseTextureEntryGLES* FindSparseTexture(TextureHandle texture);

void RegisterSparseTextureRecords();
