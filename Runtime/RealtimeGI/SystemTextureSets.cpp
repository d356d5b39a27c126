// The runtime's output side: one texture set per system atlas that its systems write into,
// uploaded once a pass has finished, published to the lightmap settings and released a frame
// after its last system is gone.

#include "Kits/Enlighten/GeoRGBXTexture.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GI/EnlightenSceneMapping.h"
#include "Runtime/GI/LightmapSettings.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/RealtimeGI/EnlightenRuntimeManager.h"
#include "Runtime/RealtimeGI/GISystemTextures.h"
#include "Runtime/RealtimeGI/HLRTManager.h"
#include "Runtime/Textures/Texture2D.h"

#include <algorithm>
#include <cstring>

namespace
{
// Texture sets store instance ids, with 0 for no texture. An id that resolves to nothing, or to an
// object of another type, also gives null, so callers treat a vanished texture like one never
// made.
Texture2D* ResolveTexture(int32_t instanceId)
{
    if (instanceId == 0)
        return nullptr;
    Object* object = PPtr<Object>::Resolve(instanceId);
    return object != nullptr && object->Is<Texture2D>() ? static_cast<Texture2D*>(object) : nullptr;
}

// Gives 0 on failure, which ResolveTexture reads as no texture, so the next request for the slot
// tries again.
int32_t MakeAtlasTexture(int32_t size, int kind)
{
    Texture2D* texture = BuildSystemTexture(size, size, kind);
    return texture != nullptr ? texture->GetInstanceID() : 0;
}

// The system's RGB texels placed into the atlas's RGB texture at the system's offset, clipped
// to the atlas.
void CopyRGBTexture(const Geo::GeoRGBXTexture& rgb, Texture2D& texture, int32_t offsetX, int32_t offsetY)
{
    // Unsharing comes before the pointer is taken, since it may move the pixels. The caller must
    // have waited for pending uploads.
    texture.UnshareImageData();
    uint8_t* pixels = texture.GetRawImageDataForWrite();
    if (pixels == nullptr)
        return;
    const int32_t size = texture.GetDataWidth();
    const int32_t rowBytes = RowBytesForFormat(size, texture.GetTextureFormat());
    for (int32_t y = 0; y < rgb.GetHeight(); ++y)
    {
        const int32_t ty = offsetY + y;
        // A negative offsetX skips the row entirely instead of copying its visible part; a row
        // outside the atlas's height is skipped too.
        if (ty < 0 || ty >= texture.GetDataHeight() || offsetX < 0 || offsetX >= size)
            continue;
        // Clips at the right edge: in an atlas 64 wide, a system 32 wide at offset 48 copies 16
        // texels, or 64 bytes, per row. Both sides are taken as 4 bytes per texel.
        const int32_t width = std::min(rgb.GetWidth(), size - offsetX);
        memcpy(pixels + size_t(ty) * size_t(rowBytes) + size_t(offsetX) * 4,
               rgb.GetTexels() + size_t(y) * size_t(rgb.GetWidth()), size_t(width) * 4);
    }
}
} // namespace

// Finds or makes the texture set of the system's atlas and returns the address inside the atlas
// pixels where this system's output begins. Null means there is no destination: no atlas, no
// writable texture, or a placement that does not fit.
void* EnlightenRuntimeManager::AtlasOutputPointer(const Hash128& systemId, AtlasedSystem& system, int output,
                                                  const EnlightenSceneMapping& mapping)
{
    const EnlightenSystemInformation* info = mapping.FindSystem(systemId);
    const EnlightenSystemAtlasInformation* atlas = info != nullptr ? mapping.GetAtlasOfSystem(info) : nullptr;
    if (atlas == nullptr || atlas->atlasSize <= 0)
    {
        system.m_TextureSet = nullptr;
        return nullptr;
    }
    // Sets are keyed by atlas hash, so all systems of one atlas share one set. The reference into
    // the map lets the new set be stored directly; only a set that already existed is counted up
    // here.
    SystemTextureSet*& set = m_TextureSets[atlas->atlasHash];
    if (set == nullptr)
        set = VIREL_NEW(SystemTextureSet, kMemGI)();
    else
        set->users.fetch_add(1, std::memory_order_acq_rel);

    // Output 1 selects the directionality texture; any other value falls to irradiance in slot 0.
    const int slot = output == 1 ? 1 : 0;
    if (ResolveTexture(set->textures[slot]) == nullptr)
    {
        set->textures[slot] =
            MakeAtlasTexture(atlas->atlasSize, slot == 0 ? kGITextureIrradiance : kGITextureDirectionality);
        // A fresh texture is marked for upload but not as valid, so it can reach the device
        // without making AreGIOutputsReady report it as finished output.
        set->dirty[slot].store(true, std::memory_order_release);
        set->valid[slot].store(false, std::memory_order_release);
    }
    if (slot == 1)
    {
        // Slot 2 holds the systems' precomputed RGB texels, copied in here from loaded data and
        // not written by a pass, which is why it is marked valid at once. It is handled along with
        // output 1, so asking for output 0 alone does not create it.
        if (ResolveTexture(set->textures[2]) == nullptr)
            set->textures[2] = MakeAtlasTexture(atlas->atlasSize, kGITextureDirectionality);
        const RadiosityData* data = m_DataStore.FindSystem(info->radiositySystemHash);
        Texture2D* rgb = ResolveTexture(set->textures[2]);
        if (rgb != nullptr && data != nullptr && data->m_RGBTexture != nullptr)
        {
            WaitForUploads();
            CopyRGBTexture(*data->m_RGBTexture, *rgb, info->atlasOffsetX, info->atlasOffsetY);
        }
        set->dirty[2].store(true, std::memory_order_release);
        set->valid[2].store(true, std::memory_order_release);
    }
    // Attached before the remaining checks, so a system that ends up without a destination still
    // refers to the set.
    system.m_TextureSet = set;

    Texture2D* texture = ResolveTexture(set->textures[slot]);
    if (texture == nullptr)
        return nullptr;
    // Unsharing pixels an upload still holds would move them from under the atlas's other
    // systems, whose destinations point into them.
    WaitForUploads();
    texture->UnshareImageData();
    uint8_t* pixels = texture->GetRawImageDataForWrite();
    if (pixels == nullptr)
        return nullptr;
    const TextureFormat format = texture->GetTextureFormat();
    const int32_t rowBytes = RowBytesForFormat(atlas->atlasSize, format);
    // A system placed past its atlas's edge gets no destination rather than one outside it.
    const int32_t bytesPerTexel = RowBytesForFormat(1, format);
    int32_t width = 0, height = 0;
    const RadiosityData* data = m_DataStore.FindSystem(info->radiositySystemHash);
    if (data != nullptr)
        data->GetOutputSize(width, height);
    // Without loaded data the size stays 0 by 0 and only the offset is tested. In an atlas of 128,
    // a system 32 wide at offset 100 would end at 132 and is refused.
    if (info->atlasOffsetX < 0 || info->atlasOffsetY < 0 || info->atlasOffsetX + width > atlas->atlasSize ||
        info->atlasOffsetY + height > atlas->atlasSize)
    {
        ErrorStringMsg("GI system %s lies outside its atlas of size %d.", Hash128ToString(systemId).c_str(),
                       atlas->atlasSize);
        return nullptr;
    }
    // With rows of 1024 bytes and 8 bytes per texel, offset (16, 2) lies 2 * 1024 + 16 * 8 = 2176
    // bytes in. Rows of one system are a full atlas row apart, which is the pitch GetAtlasRowPitch
    // reports.
    return pixels + size_t(info->atlasOffsetY) * size_t(rowBytes) + size_t(info->atlasOffsetX) * size_t(bytesPerTexel);
}

int32_t EnlightenRuntimeManager::GetAtlasRowPitch(const Hash128& systemId, int output,
                                                  const EnlightenSceneMapping& mapping) const
{
    const EnlightenSystemInformation* info = mapping.FindSystem(systemId);
    const EnlightenSystemAtlasInformation* atlas = info != nullptr ? mapping.GetAtlasOfSystem(info) : nullptr;
    if (atlas == nullptr)
        return 0;
    // The format comes from the output table, so the pitch is known even before the texture
    // exists. It has to agree with the format of the texture AtlasOutputPointer writes to, or rows
    // would land in the wrong place.
    return RowBytesForFormat(atlas->atlasSize,
                             static_cast<TextureFormat>(RealtimeGIOutputFormats[output == 1 ? 1 : 0]));
}

Texture2D* EnlightenRuntimeManager::GetAtlasTexture(const Hash128& dataHash, int index) const
{
    // Added systems are searched in turn, and the first one with this data hash decides the
    // result, null included.
    for (const AddedRecord& record : m_AddedSystems.GetRecords())
    {
        if (record.dataHash != dataHash)
            continue;
        auto system = m_Systems.find(record.id);
        if (system == m_Systems.end() || system->second->m_TextureSet == nullptr || index < 0 || index > 2)
            return nullptr;
        return ResolveTexture(system->second->m_TextureSet->textures[index]);
    }
    return nullptr;
}

void EnlightenRuntimeManager::PublishRealtimeLightmaps()
{
    LightmapSettings* settings = GetLightmapSettings();
    if (settings == nullptr)
        return;
    const EnlightenSceneMapping& mapping = settings->GetEnlightenSceneMapping();
    dynamic_array<LightmapTextureSet> sets(kMemTempAlloc);
    for (const EnlightenSystemAtlasInformation& atlas : mapping.GetSystemAtlases())
    {
        const size_t first = size_t(atlas.firstSystemId);
        // An atlas is represented by its first system, which is enough because its systems share
        // one texture set. An index outside the system list leaves all three textures null.
        const EnlightenSystemInformation* system =
            atlas.firstSystemId >= 0 && first < mapping.GetSystems().size() ? &mapping.GetSystems()[first] : nullptr;
        Texture2D* textures[3] = {nullptr, nullptr, nullptr};
        if (system != nullptr)
            for (int i = 0; i < 3; ++i)
                textures[i] = GetAtlasTexture(system->radiositySystemHash, i);
        if (textures[0] == nullptr)
            WarningStringMsg("GI output for inputsystem: %s (%s) is missing.",
                             system != nullptr ? Hash128ToString(system->inputSystemHash).c_str() : "",
                             system != nullptr ? Hash128ToString(system->radiositySystemHash).c_str() : "");
        // An entry is added even when textures are missing, so that position i in the table still
        // belongs to atlas i. The RGB texture of slot 2 travels in the shadowMask field.
        LightmapTextureSet set;
        set.color = GetTextureHandleOrBlack(textures[0]);
        set.directional = GetTextureHandleOrBlack(textures[1]);
        set.shadowMask = GetTextureHandleOrBlack(textures[2]);
        sets.push_back(set);
    }
    settings->SetRealtimeLightmapTable(sets.data(), sets.size());
}

// Uploads the textures marked dirty and returns whether there were any. While a pass is running it
// returns false and leaves the marks up for a later call.
bool EnlightenRuntimeManager::CommitTextureSets()
{
    // Only between passes: a pass in flight would be writing the pixels uploaded here.
    if (m_UpdateManager != nullptr && m_UpdateManager->IsBusy())
        return false;
    bool changed = false;
    for (auto& entry : m_TextureSets)
    {
        SystemTextureSet& set = *entry.second;
        for (int i = 0; i < 3; ++i)
        {
            // The mark is taken down before the upload, so one raised in the meantime is kept for
            // the next commit.
            if (!set.dirty[i].exchange(false, std::memory_order_acq_rel))
                continue;
            changed = true;
            if (Texture2D* texture = ResolveTexture(set.textures[i]))
            {
                texture->Apply(false, false);
                // Records whether the uploaded pixels were valid output; a new texture uploaded
                // before its first pass leaves this false.
                set.committed[i] = set.valid[i].load(std::memory_order_acquire);
            }
        }
    }
    // One fence after the last upload stands for the whole batch.
    if (changed && IsGfxDevicePresent())
        m_UploadFence = GetGfxDevice().InsertCPUFence();
    return changed;
}

void EnlightenRuntimeManager::ReleaseTextureSetTextures(SystemTextureSet& set)
{
    // Textures of a set that still has users are kept, since those systems hold destinations
    // inside the pixels.
    if (set.users.load(std::memory_order_acquire) != 0)
    {
        ErrorString("Attempting to release atlas texture that is in use. Cannot release texture.");
        return;
    }
    for (int32_t& id : set.textures)
    {
        if (Texture2D* texture = ResolveTexture(id))
            Object::Delete(texture);
        id = 0;
    }
}

void EnlightenRuntimeManager::ReleaseUnusedTextureSets()
{
    for (auto it = m_TextureSets.begin(); it != m_TextureSets.end();)
    {
        if (it->second->users.load(std::memory_order_acquire) != 0)
        {
            ++it;
            continue;
        }
        ReleaseTextureSetTextures(*it->second);
        VIREL_DELETE(it->second, kMemGI);
        // The set is deleted while the iterator still reaches it, and erase supplies the next
        // position, so the loop advances by itself only for sets it keeps.
        it = m_TextureSets.erase(it);
    }
}

// Deletes the set objects whatever their user count, so systems must have let go of them first;
// the textures go only where the count is 0.
void EnlightenRuntimeManager::ReleaseAllTextureSets()
{
    for (auto& entry : m_TextureSets)
    {
        ReleaseTextureSetTextures(*entry.second);
        VIREL_DELETE(entry.second, kMemGI);
    }
    m_TextureSets.clear();
}

bool EnlightenRuntimeManager::AreGIOutputsReady() const
{
    // A texture is ready once valid output of it was uploaded; newer output on its way (the
    // dirty flag, raised again by every pass) leaves what is uploaded valid.
    for (const auto& entry : m_Systems)
    {
        const AtlasedSystem& system = *entry.second;
        const Enlighten::RadSystemSolutionSpace* space = system.GetOwnerSolutionSpace();
        if (space != nullptr && !Enlighten::IsValidOutput(space))
            return false;
        const SystemTextureSet* set = system.m_TextureSet;
        if (set == nullptr)
            continue;
        for (int i = 0; i < 3; ++i)
        {
            // With mode 0 the directionality texture is not required, so its state cannot hold
            // back the result.
            if (i == 1 && m_LightmapsModeAtCreation == 0)
                continue;
            if (ResolveTexture(set->textures[i]) == nullptr)
                continue;
            // Both flags are needed: when AtlasOutputPointer replaces a lost texture it lowers
            // valid, while committed may still be true from the earlier one.
            if (!set->committed[i] || !set->valid[i].load(std::memory_order_acquire))
                return false;
        }
    }
    // Also reached when there are no systems, so an empty runtime counts as ready.
    return true;
}
