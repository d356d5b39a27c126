/*
 * Makes and updates 2D textures whose storage is committed tile by tile, with one process-wide
 * table from texture id to size, tile size and sparse level count. Creation fills the id's GL
 * texture record first and adds a table entry only once the sparse storage has been made, so an
 * entry means that tiles can be committed. A tile update needs both the entry and the record; it
 * commits or releases the tile's region and uploads the texels cut to the level. The start-up
 * callback must have built the table before a texture can get an entry.
 */
#include "Runtime/GfxDevice/opengles/SparseTexturesGLES.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/GLApi.h"
#include "Runtime/GfxDevice/opengles/GLTextureRecord.h"
#include "Runtime/GfxDevice/opengles/TextureFormatsGLES.h"

#include <cstring>

namespace
{
typedef core::map<TextureHandle, SparseTextureEntryGLES, std::less<TextureHandle>, kMemGfxDevice> SparseTable;

SparseTable* s_SparseTextures = nullptr;

void CreateSparseTable(void*)
{
    if (s_SparseTextures == nullptr)
        s_SparseTextures = VIREL_NEW(SparseTable, kMemGfxDevice)();
}

void DestroySparseTable(void*)
{
    if (s_SparseTextures != nullptr)
        VIREL_DELETE(s_SparseTextures, kMemGfxDevice);
    s_SparseTextures = nullptr;
}

int LevelSide(int side, int level)
{
    // A 32-bit int cannot be shifted by its own width or more, so levels from 31 on skip the
    // shift. A side of 5 gives 5, 2, 1 and then stays at 1.
    const int shifted = level < 31 ? side >> level : 0;
    return shifted < 1 ? 1 : shifted;
}

int Smaller(int a, int b)
{
    return a < b ? a : b;
}
} // namespace

void RegisterSparseTextureRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(&CreateSparseTable, &DestroySparseTable, 0);
}

const SparseTextureEntryGLES* FindSparseTexture(TextureHandle texture)
{
    if (s_SparseTextures == nullptr)
        return nullptr;
    const SparseTable::const_iterator found = s_SparseTextures->find(texture);
    return found != s_SparseTextures->end() ? &found->second : nullptr;
}

void DropSparseTexture(TextureHandle texture)
{
    if (s_SparseTextures != nullptr)
        s_SparseTextures->erase(texture);
}

SparseTextureInfo CreateSparseTexture2D(GLApi& api, TextureHandle texture, int width, int height, GfxFormat format,
                                        int mipCount)
{
    const SparseTextureInfo none = {1, 1};
    // The old entry goes before anything can fail, so a failed creation leaves no stale tile size
    // for later updates.
    DropSparseTexture(texture);
    GLTextureRecord* record = GetOrCreateGLTextureRecord(texture);
    if (record == nullptr)
        return none;
    EnsureGLTextureName(*record, 2);
    record->target = GL_TEXTURE_2D;
    record->format = format;
    record->internalFormat = api.GetFormatDesc(format).internalFormat;
    // The record is filled ahead of the checks below, so an id refused sparse storage still has a
    // name and a size of at least 1 x 1.
    record->width = static_cast<uint32_t>(width > 0 ? width : 1);
    record->height = static_cast<uint32_t>(height > 0 ? height : 1);
    record->depth = 1;
    record->mipCount = static_cast<uint32_t>(mipCount > 0 ? mipCount : 1);
    // The storage call sees no texture of the engine's bound.
    api.BindTextureToUnit(0, 0, GL_TEXTURE_2D);
    if (!GetGraphicsCaps().hasSparseTextures || s_SparseTextures == nullptr || record->internalFormat == 0 ||
        width < 1 || height < 1)
        return none;

    api.BindTextureToUnit(0, record->name, GL_TEXTURE_2D);
    int tileWidth = 0;
    int tileHeight = 0;
    int sparseLevels = 0;
    const bool made = api.CreateSparseTexture(GL_TEXTURE_2D, static_cast<int>(record->mipCount), format, width, height,
                                              tileWidth, tileHeight, sparseLevels);
    api.BindTextureToUnit(0, 0, GL_TEXTURE_2D);
    if (!made || tileWidth < 1 || tileHeight < 1)
        return none;
    (*s_SparseTextures)[texture] = {width, height, tileWidth, tileHeight, sparseLevels, format};
    return {tileWidth, tileHeight};
}

void UpdateSparseTile(GLApi& api, TextureHandle texture, int tileX, int tileY, int level, const void* data,
                      size_t dataSize)
{
    const SparseTextureEntryGLES* entry = FindSparseTexture(texture);
    const GLTextureRecord* record = FindGLTextureRecord(texture);
    if (entry == nullptr || record == nullptr || record->name == 0)
        return;
    if (tileX < 0 || tileY < 0 || level < 0 || level >= static_cast<int>(record->mipCount))
    {
        ErrorStringMsg("Sparse texture tile (%d, %d) of level %d is outside the texture.", tileX, tileY, level);
        return;
    }
    const int levelWidth = LevelSide(entry->width, level);
    const int levelHeight = LevelSide(entry->height, level);
    const int x = tileX * entry->tileWidth;
    const int y = tileY * entry->tileHeight;
    // With a 1024-wide texture and 256-wide tiles, level 1 is 512 wide: tile 1 starts at 256 and
    // passes, tile 2 starts at 512 and is refused.
    if (x >= levelWidth || y >= levelHeight)
    {
        ErrorStringMsg("Sparse texture tile (%d, %d) of level %d is outside the texture.", tileX, tileY, level);
        return;
    }
    // Even a tile that will be cut needs a whole tile of data, because the copy below steps
    // through it by full tile rows.
    const size_t tileBytes = ComputeGfxImageSize(entry->tileWidth, entry->tileHeight, entry->format);
    if (data != nullptr && dataSize < tileBytes)
    {
        ErrorStringMsg("Sparse texture tile refused: %zu bytes of data for a tile of %zu.", dataSize, tileBytes);
        return;
    }

    api.BindTextureToUnit(0, record->name, GL_TEXTURE_2D);
    // The commit comes before the upload, since GL drops texels written to an uncommitted region.
    // Null data passes false and releases the tile.
    if (level < entry->sparseLevels)
        api.CommitSparseRegion(GL_TEXTURE_2D, level, x, y, 0, entry->tileWidth, entry->tileHeight, 1, data != nullptr);
    if (data != nullptr)
    {
        // A 192-wide level with 128-wide tiles gives tile 1 a width of 192 - 128 = 64.
        const int width = Smaller(Smaller(entry->tileWidth, levelWidth), levelWidth - x);
        const int height = Smaller(Smaller(entry->tileHeight, levelHeight), levelHeight - y);
        const uint8_t* texels = static_cast<const uint8_t*>(data);
        const size_t size = ComputeGfxImageSize(width, height, entry->format);
        // Declared outside the branch because texels may point into it until the upload is done.
        dynamic_array<uint8_t> cut(kMemTempAlloc);
        if (width < entry->tileWidth || height < entry->tileHeight)
        {
            // The cut region's rows, taken out of the tile's (block rows for compressed formats).
            const GfxFormatDesc& desc = GetGfxFormatDesc(entry->format);
            const int blockHeight = desc.blockHeight > 0 ? desc.blockHeight : 1;
            // Sizes are taken for a strip one block high, so the same loop serves compressed
            // formats. An RGBA8 tile 128 wide cut to 64 copies 256 bytes out of every 512.
            const size_t tileRow = ComputeGfxImageSize(entry->tileWidth, blockHeight, entry->format);
            const size_t row = ComputeGfxImageSize(width, blockHeight, entry->format);
            const size_t rows = row != 0 ? size / row : 0;
            cut.resize_uninitialized(size);
            for (size_t r = 0; r < rows; ++r)
                std::memcpy(cut.data() + r * row, texels + r * tileRow, row);
            texels = cut.data();
        }
        api.UploadTextureSubImage(record->name, GL_TEXTURE_2D, entry->format, level, x, y, 0, width, height, 1, size,
                                  texels);
    }
    api.BindTextureToUnit(0, 0, GL_TEXTURE_2D);
}
