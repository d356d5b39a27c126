/*
 * Implements what all textures share: sampler settings, device ids, streamed uploads, and the
 * process-wide mip limit, anisotropy and default textures. A setter stores its value and calls
 * ApplySettings, which passes through ApplySettingsToID to GLTextureSettings::Apply, where a copy
 * is fitted to the device caps and global limits and then sent. Changing a global value walks the
 * live textures and applies or uploads them again. Streamed uploads start in QueueAsyncUpload and
 * are waited for in CompleteAsyncUpload or FinishPendingAsyncUpload. The hook table at the end
 * lets the graphics device call back into this code.
 */
#include "Runtime/Textures/Texture.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/ColorUtility.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceHooks.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Textures/AsyncUploadQueue.h"
#include "Runtime/Textures/RenderTexture.h"

#include <algorithm>
#include <cstring>

namespace
{
// Instance ids, so that a destroyed default texture reads as none.
int32_t s_DefaultTextures[kTexDimCount] = {};
// The records GetDefaultTexEnv hands out, one per dimension.
ShaderPropertyTexture s_DefaultTexEnvs[kTexDimCount];

// Keyed by the raw device id. The pointers are not owned, so an entry must be removed before its
// texture dies; MainThreadCleanup does that for the main id.
typedef core::map<uint32_t, Texture*, std::less<uint32_t>, kMemTexture> TextureIDMap;
// Created by the first registration and null until then, so every reader has to check it.
TextureIDMap* s_TextureIDMap = nullptr;
int s_GlobalMipmapLimit = 0;
int s_AnisotropicMode = 1;
// Normally derived from the anisotropic mode, but SetAnisoLimits can overwrite both without
// changing the mode.
int s_UserMinAniso = 1;
int s_UserMaxAniso = 16;
Texture::RefreshSpritesFunction s_RefreshSprites = nullptr;

// A request for any dimension is served by the 2D default; other values pass through unchecked, so
// callers still have to test the range.
int DefaultTextureDimension(int dimension)
{
    return dimension == kTexDimAny ? kTexDim2D : dimension;
}

// A power of two has a single bit set, so clearing its lowest bit leaves zero: 8 & 7 is 0, while 6
// & 5 is 4. Zero and negative sizes are refused first.
bool IsPowerOfTwo(int value)
{
    return value > 0 && (value & (value - 1)) == 0;
}

int ClampInt(int value, int low, int high)
{
    return std::min(std::max(value, low), high);
}

// A new id from the device's counter; the counter is process-wide, so a texture made before
// the device exists gets an id that stays valid once there is one.
TextureHandle TakeTextureID()
{
    return IsGfxDevicePresent() ? GetGfxDevice().CreateTextureID() : GfxDevice::NextTextureID();
}

// The result holds plain pointers, so it can be used directly only while no texture is destroyed;
// ReloadAll therefore turns it into instance ids.
void CollectTextures(dynamic_array<Object*>& textures, bool sorted)
{
    Object::CollectObjectsOfType(Texture::GetTypeStatic(), textures, sorted);
}

void RefreshSprites()
{
    if (s_RefreshSprites != nullptr)
        s_RefreshSprites();
}
} // namespace

// All adjustments go into a local parameter block and the stored settings keep what was asked for.
// When the caps, the mips or the limits change, another apply can therefore send the original
// request again.
void GLTextureSettings::Apply(GfxDevice& device, TextureHandle texture, int dimension, bool hasMips, int colorSpace,
                              int shadowSamplingMode, bool npot) const
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    GfxTextureParams params;
    params.dimension = dimension;
    // The wrap setters store their argument unchecked, so the range is enforced here before the
    // values are compared with the wrap constants.
    params.wrapU = ClampInt(m_WrapU, 0, 3);
    params.wrapV = ClampInt(m_WrapV, 0, 3);
    params.wrapW = ClampInt(m_WrapW, 0, 3);
    // Comes before the mirror once check, so a texture forced to clamp does not trigger the
    // warning below.
    if (npot && caps.npotSupport != 2 && dimension == kTexDim2D)
        params.wrapU = params.wrapV = params.wrapW = kTexWrapClamp;
    if (!caps.addressModeFlags[kTexWrapMirrorOnce] &&
        (params.wrapU == kTexWrapMirrorOnce || params.wrapV == kTexWrapMirrorOnce ||
         params.wrapW == kTexWrapMirrorOnce))
    {
        // Issued once per apply, however many axes ask for the mode; the loop below then replaces
        // it on each axis that does.
        WarningString("Using mirror once texture wrap mode which is not supported by the platform. Using mirror wrap "
                      "mode instead, check SystemInfo.supportsTextureWrapMirrorOnce before using.\n");
        for (int32_t* wrap : {&params.wrapU, &params.wrapV, &params.wrapW})
            if (*wrap == kTexWrapMirrorOnce)
                *wrap = kTexWrapMirror;
    }
    // Trilinear blends between mip levels, so without mips it is sent as bilinear: a stored 2 goes
    // out as 1.
    params.filter = m_FilterMode == kTexFilterTrilinear && !hasMips ? kTexFilterBilinear : m_FilterMode;
    // A level of 0 and nearest filtering opt out of anisotropy even when the global minimum is
    // raised. With limits 9 to 16, a stored 2 is sent as 9 and 12 stays 12, but 0 is sent as 1.
    if (m_Aniso == 0 || m_FilterMode == kTexFilterNearest)
        params.anisotropy = 1;
    else if (m_Aniso < s_UserMinAniso)
        params.anisotropy = s_UserMinAniso;
    else
        params.anisotropy = std::min(m_Aniso, s_UserMaxAniso);
    params.mipBias = m_MipBias;
    params.hasMipmaps = hasMips;
    params.colorSpace = colorSpace;
    params.compareMode = shadowSamplingMode;
    device.SetTextureParams(texture, params);
}

// Anisotropy and mip bias are left as they are; the anisotropic level is limited when the settings
// are applied.
void GLTextureSettings::CheckConsistency()
{
    m_FilterMode = ClampInt(m_FilterMode, 0, 2);
    m_WrapU = ClampInt(m_WrapU, 0, 3);
    m_WrapV = ClampInt(m_WrapV, 0, 3);
    m_WrapW = ClampInt(m_WrapW, 0, 3);
}

// Falls back to nearest when the device cannot filter the format. The change is made in the stored
// settings and is one way: a later call with a filterable format does not bring the old filter
// back.
void GLTextureSettings::InvalidateForTextureFormat(int format)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    // Relies on the half formats being consecutive in the enum; the float formats are listed one
    // by one instead.
    const bool half = format >= kTexFormatRHalf && format <= kTexFormatRGBAHalf;
    const bool single = format == kTexFormatARGBFloat || format == kTexFormatRFloat || format == kTexFormatRGFloat ||
                        format == kTexFormatRGBAFloat || format == kTexFormatRGBFloat;
    if ((half && !caps.canFilterHalfFloatTextures) || (single && !caps.canFilterFloatTextures))
        m_FilterMode = kTexFilterNearest;
}

// Works like the check for texture formats, with a depth case added. The numbers belong to the
// render texture formats, so the two methods cannot stand in for each other.
void GLTextureSettings::InvalidateForRenderTextureFormat(int format)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    const bool half = format == 2 || format == 13 || format == 15;
    const bool depth = format == 1;
    const bool single = format == 11 || format == 12 || format == 14;
    if ((half && !caps.canFilterHalfFloatTextures) || (depth && !caps.canFilterDepthTextures) ||
        (single && !caps.canFilterFloatTextures))
        m_FilterMode = kTexFilterNearest;
}

VIREL_IMPLEMENT_ABSTRACT_OBJECT_CLASS(Texture, "", Texture::kPersistentTypeID)

Texture::Texture(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_StreamData(), m_TexID(TakeTextureID()), m_TexelSize(1.0f, 1.0f)
{
}

// Nothing is given back here; the device id is released earlier, in MainThreadCleanup.
Texture::~Texture() = default;

// Takes the id out of the lookup table and the global shader properties before giving it back, so
// neither still refers to it once the device has it again. The base class clean-up runs last.
void Texture::MainThreadCleanup()
{
    if (m_TexID.IsValid())
    {
        UnregisterTextureID(m_TexID);
        if (ShaderPropertySheet* globals = GetGlobalShaderPropertiesIfCreated())
            globals->ForgetTexture(m_TexID);
        // The device may already be gone at shutdown; the table entry and the handle are cleared
        // all the same.
        if (IsGfxDevicePresent())
            GetGfxDevice().FreeTextureID(m_TexID);
        // An empty handle makes a second call skip the whole block, so the id is not freed twice.
        m_TexID = TextureHandle();
    }
    Super::MainThreadCleanup();
}

void Texture::CheckConsistency()
{
    Super::CheckConsistency();
    m_TextureSettings.CheckConsistency();
}

// Only the usage mode and colour space are reset here; the sampler settings are not touched by
// this method.
void Texture::Reset()
{
    Super::Reset();
    m_UsageMode = 0;
    m_ColorSpace = 0;
}

void Texture::SetName(const char* name)
{
    // Compared before the base class stores the new name, since afterwards the two would be equal.
    // A null name never counts as a change.
    const bool changed = name != nullptr && std::strcmp(GetName(), name) != 0;
    Super::SetName(name);
    if (changed && m_TexID.IsValid() && IsGfxDevicePresent())
        GetGfxDevice().SetTextureDebugName(m_TexID, GetName());
}

// Uses the size on the device, not the size of the source data. A dimension of zero or less gives
// 1 instead of a division by zero; a width of 64 gives 0.015625.
Vector2f Texture::GetTexelSize() const
{
    const int width = GetGPUWidth();
    const int height = GetGPUHeight();
    return Vector2f(width > 0 ? 1.0f / static_cast<float>(width) : 1.0f,
                    height > 0 ? 1.0f / static_cast<float>(height) : 1.0f);
}

float Texture::GetTexelSizeY() const
{
    const float size = GetTexelSize().y;
    return m_TexelSizeYFlipped ? -size : size;
}

// A negative sign is accepted only where the device may flip texture coordinates; elsewhere the Y
// texel size stays positive whatever is asked.
void Texture::SetTexelSizeYSign(bool positive)
{
    m_TexelSizeYFlipped = !positive && !GetGraphicsCaps().textureCoordsNeverFlipped;
}

// The stored colour space counts only while the project renders in linear space. Otherwise 0 is
// sent and the stored value is kept for a later switch.
int Texture::GetActiveTextureColorSpace() const
{
    return GetActiveColorSpace() == kLinearColorSpace ? m_ColorSpace : 0;
}

// Takes the id as an argument, so the same settings can be sent to an id other than the main one.
// Without a device or a valid id nothing is sent, but the settings stay stored for a later apply.
void Texture::ApplySettingsToID(TextureHandle texture, bool hasMips, bool npot)
{
    if (!IsGfxDevicePresent() || !texture.IsValid())
        return;
    m_TextureSettings.Apply(GetGfxDevice(), texture, GetDimension(), hasMips, GetActiveTextureColorSpace(),
                            GetShadowSamplingMode(), npot);
}

void Texture::ApplySettings()
{
    // One side that is not a power of two is enough: 6 by 8 counts, 8 by 4 does not.
    const bool npot = !IsPowerOfTwo(GetGPUWidth()) || !IsPowerOfTwo(GetGPUHeight());
    ApplySettingsToID(m_TexID, HasMipMap(), npot);
}

void Texture::SetFilterMode(int mode)
{
    if (m_TextureSettings.m_FilterMode == mode)
        return;
    m_TextureSettings.m_FilterMode = mode;
    ApplySettings();
}

void Texture::SetAnisoLevel(int level)
{
    if (m_TextureSettings.m_Aniso == level)
        return;
    m_TextureSettings.m_Aniso = level;
    ApplySettings();
}

void Texture::SetWrapMode(int mode)
{
    GLTextureSettings& s = m_TextureSettings;
    // All three axes must match to skip the send, since they can be set apart through the
    // settings.
    if (s.m_WrapU == mode && s.m_WrapV == mode && s.m_WrapW == mode)
        return;
    s.m_WrapU = s.m_WrapV = s.m_WrapW = mode;
    ApplySettings();
}

void Texture::SetUsageMode(int usageMode)
{
    if (m_UsageMode == usageMode)
        return;
    m_UsageMode = usageMode;
    ApplySettings();
}

void Texture::SetColorSpaceOfData(int colorSpace)
{
    if (m_ColorSpace == colorSpace)
        return;
    m_ColorSpace = colorSpace;
    ApplySettings();
}

// Starts a streamed upload for a texture whose pixels live in a resource file and does nothing for
// the others. Any failure leaves the request null, which CompleteAsyncUpload later reports as
// missing data.
void Texture::QueueAsyncUpload(int kind, int count)
{
    if (m_StreamData.path.empty())
        return;
    // Forgets the former request before the first step that can fail, so an early return cannot
    // leave an old request looking like the current one. The old upload is not waited for here.
    m_AsyncUploadRequest = nullptr;
    m_AsyncUploadFence = 0;
    AsyncResourceUploadQueue* queue = GetAsyncResourceUploadQueue();
    if (queue == nullptr)
        return;
    core::string resolved;
    // Also fills in the resolved path that the request reads from further down.
    if (!IsStreamReferenceReadable(m_StreamData, GetName(), resolved))
        return;
    // From here on the request must end in either Submit or ReleaseRequest; the refused case below
    // is the only early way out.
    AsyncUploadTextureRequest* request = queue->AcquireRequest();
    request->texture = m_TexID;
    request->secondaryTexture = TextureHandle();
    request->name = GetName();
    request->imageCount = 1;
    request->byteSize = request->bytesPerImage = 0;
    request->data = nullptr;
    request->allocatedSize = 0;
    request->uploadWidth = GetDataWidth();
    request->uploadHeight = GetDataHeight();
    request->kind = kind;
    request->settings = m_TextureSettings;
    request->mipCount = GetMipmapCount();
    request->dimension = GetDimension();
    request->usageMode = m_UsageMode;
    request->colorSpace = GetActiveTextureColorSpace();
    request->uploadSecondary = false;
    request->count = count;
    request->owner = this;
    request->path = resolved;
    request->fileOffset = m_StreamData.offset;
    if (!PrepareAsyncUpload(*request, count))
    {
        queue->ReleaseRequest(request);
        return;
    }
    // Request and fence are kept as a pair, because both the test for completion and the wait need
    // the two together.
    m_AsyncUploadFence = queue->Submit(request);
    m_AsyncUploadRequest = request;
}

// Blocks until a running upload has finished and then forgets it, so it has to run before the
// texture's device id is given back. With no request, a finished one or no device, it only clears
// the two members.
void Texture::FinishPendingAsyncUpload()
{
    // The queue would otherwise fill a device id that has been given back by then.
    if (m_AsyncUploadRequest != nullptr &&
        !AsyncResourceUploadQueue::IsDone(m_AsyncUploadRequest, m_AsyncUploadFence) && IsGfxDevicePresent())
        GetGfxDevice().WaitForAsyncTextureUpload(m_TexID, AsyncUploadRequest{m_AsyncUploadRequest, m_AsyncUploadFence},
                                                 GetAsyncUploadBufferSize());
    m_AsyncUploadRequest = nullptr;
    m_AsyncUploadFence = 0;
}

// False means the texture is not streamed and the caller has to upload it another way. True means
// the streamed case was dealt with, which includes the case where only an error was logged.
bool Texture::CompleteAsyncUpload()
{
    if (m_StreamData.path.empty())
        return false;
    // Registered before the request is looked at, so the id can be found even when no data
    // arrives.
    RegisterTextureID(m_TexID, this);
    if (m_AsyncUploadRequest == nullptr)
    {
        ErrorStringObject("No texture data available. Please mark the texture readable or don't instantiate it.",
                          GetInstanceID());
        return true;
    }
    if (AsyncResourceUploadQueue::IsDone(m_AsyncUploadRequest, m_AsyncUploadFence) || !IsGfxDevicePresent())
        return true;
    GetGfxDevice().WaitForAsyncTextureUpload(m_TexID, AsyncUploadRequest{m_AsyncUploadRequest, m_AsyncUploadFence},
                                             GetAsyncUploadBufferSize());
    return true;
}

// Returns null for an id that was never registered or has been removed; an id taken by a
// constructor is unknown here until it is registered.
Texture* Texture::FindTextureByID(TextureHandle texture)
{
    if (s_TextureIDMap == nullptr)
        return nullptr;
    TextureIDMap::const_iterator found = s_TextureIDMap->find(texture.m_ID);
    return found != s_TextureIDMap->end() ? found->second : nullptr;
}

// Registering an id again replaces its owner, so repeated uploads of one texture add no further
// entries. Invalid handles are ignored.
void Texture::RegisterTextureID(TextureHandle texture, Texture* owner)
{
    if (!texture.IsValid())
        return;
    if (s_TextureIDMap == nullptr)
        s_TextureIDMap = VIREL_NEW(TextureIDMap, kMemTexture)();
    (*s_TextureIDMap)[texture.m_ID] = owner;
}

void Texture::UnregisterTextureID(TextureHandle texture)
{
    if (s_TextureIDMap != nullptr)
        s_TextureIDMap->erase(texture.m_ID);
}

size_t Texture::GetRegisteredTextureIDCount()
{
    return s_TextureIDMap != nullptr ? s_TextureIDMap->size() : 0;
}

int Texture::GetGlobalMipmapLimit()
{
    return s_GlobalMipmapLimit;
}

void Texture::SetGlobalMipmapLimit(int limit, bool reupload)
{
    if (limit == s_GlobalMipmapLimit)
        return;
    // Stored before the loop, so the uploads below already run under the new limit.
    s_GlobalMipmapLimit = limit;
    if (!reupload)
        return;
    dynamic_array<Object*> textures(kMemTempAlloc);
    CollectTextures(textures, false);
    for (Object* object : textures)
    {
        Texture* texture = static_cast<Texture*>(object);
        // A texture that cannot be uploaded again keeps what it has on the device; unloading it
        // would lose its image.
        if (!texture->IsReloadable())
            continue;
        texture->UnloadFromGfxDevice(false);
        texture->UploadToGfxDevice();
    }
    RefreshSprites();
}

// The three flags are independent steps: unload, upload, or both in that order for each texture.
// The force flag is passed to the unload only, so a forced unload can remove a texture that the
// upload then cannot bring back.
void Texture::ReloadAll(bool unload, bool reload, bool force)
{
    dynamic_array<Object*> textures(kMemTempAlloc);
    CollectTextures(textures, true);
    dynamic_array<int32_t> ids(kMemTempAlloc);
    for (Object* object : textures)
        ids.push_back(object->GetInstanceID());
    // Resolved again one by one: a reload may destroy or replace textures further on.
    for (int32_t id : ids)
    {
        // The id may by now resolve to nothing or to an object of another type, and both are
        // skipped.
        Object* object = Object::IDToPointer(id);
        if (object == nullptr || !object->Is<Texture>())
            continue;
        Texture* texture = static_cast<Texture*>(object);
        if (unload)
            texture->UnloadFromGfxDevice(force);
        if (reload)
            texture->UploadToGfxDevice();
    }
    RefreshSprites();
}

void Texture::SetAnisotropicMode(int mode)
{
    SetAnisotropicMode(mode, false);
}

// Mode 0 gives the limits 1 to 1, mode 2 gives 9 to 16, and every other value gives 1 to 16. Force
// repeats the work for an unchanged mode, which also discards limits that were set directly.
void Texture::SetAnisotropicMode(int mode, bool force)
{
    if (mode == s_AnisotropicMode && !force)
        return;
    s_AnisotropicMode = mode;
    if (mode == 0)
        SetAnisoLimits(1, 1);
    else if (mode == 2)
        SetAnisoLimits(9, 16);
    else
        SetAnisoLimits(1, 16);
    dynamic_array<Object*> textures(kMemTempAlloc);
    CollectTextures(textures, false);
    // Runs after the limits are set, because each apply reads them to work out the level it sends.
    for (Object* object : textures)
        static_cast<Texture*>(object)->ApplySettings();
}

int Texture::GetAnisotropicMode()
{
    return s_AnisotropicMode;
}

// Values out of range are reported but still stored. Nothing is sent to the device, so textures
// keep their current anisotropy until their settings are next applied.
void Texture::SetAnisoLimits(int minimum, int maximum)
{
    s_UserMinAniso = minimum;
    s_UserMaxAniso = maximum;
    if (minimum <= 0)
        ErrorString("gUserMinAniso < 1");
    if (maximum > 16)
        ErrorString("gUserMaxAniso > 16");
}

void Texture::GetAnisoLimits(int& minimum, int& maximum)
{
    minimum = s_UserMinAniso;
    maximum = s_UserMaxAniso;
}

void Texture::SetRefreshSpritesHook(RefreshSpritesFunction hook)
{
    s_RefreshSprites = hook;
}

bool Texture::CanReloadFromDisk() const
{
    PersistentManager* manager = GetPersistentManagerPtr();
    return IsPersistent() && manager != nullptr && manager->IsObjectAvailable(GetInstanceID());
}

// Returns false and changes nothing when the pixels are in memory or the texture is readable.
// Otherwise it returns true, even for an object that is not persistent, where only the settings
// are sent again.
bool Texture::ReloadFromDiskKeepingSettings(bool hasCPUPixels, bool readable)
{
    if (hasCPUPixels || readable)
        return false;
    // Reading the object back replaces its members with the saved ones, so values changed at run
    // time are held in locals and restored afterwards.
    const GLTextureSettings settings = m_TextureSettings;
    const int usageMode = m_UsageMode;
    const int colorSpace = m_ColorSpace;
    PersistentManager* manager = GetPersistentManagerPtr();
    if (IsPersistent() && manager != nullptr)
        manager->ReloadFromDisk(this);
    m_TextureSettings = settings;
    m_UsageMode = usageMode;
    m_ColorSpace = colorSpace;
    // The restored values were assigned directly, past the setters, so they have to be sent
    // explicitly.
    ApplySettings();
    return true;
}

// Puts the id table, mip limit and anisotropy back to their starting values without telling any
// texture. The default textures and the sprite hook are left in place.
void Texture::ResetGlobalTextureState()
{
    if (s_TextureIDMap != nullptr)
        VIREL_DELETE(s_TextureIDMap, kMemTexture);
    s_TextureIDMap = nullptr;
    s_GlobalMipmapLimit = 0;
    s_AnisotropicMode = 1;
    s_UserMinAniso = 1;
    s_UserMaxAniso = 16;
}

Texture* Texture::GetDefaultTexture(int dimension)
{
    // A stored 0 stands for no default; the range is checked first because the dimension is used
    // as an index.
    if (dimension < 0 || dimension >= kTexDimCount || s_DefaultTextures[dimension] == 0)
        return nullptr;
    Object* object = Object::IDToPointer(s_DefaultTextures[dimension]);
    return object != nullptr && object->Is<Texture>() ? static_cast<Texture*>(object) : nullptr;
}

// Passing null clears the slot, and a dimension out of range is ignored. Only the instance id is
// kept, so this does not keep the texture alive.
void Texture::SetDefaultTexture(int dimension, Texture* texture)
{
    if (dimension >= 0 && dimension < kTexDimCount)
        s_DefaultTextures[dimension] = texture != nullptr ? texture->GetInstanceID() : 0;
}

// Returns a pointer to a shared record that the next call for the same slot rewrites, so callers
// should not expect it to stay unchanged. Any dimension and 2D share one slot, and values out of
// range use the slot for no dimension.
const ShaderPropertyTexture* GetDefaultTexEnv(int dimension)
{
    const int wanted = DefaultTextureDimension(dimension);
    const int slot = wanted >= 0 && wanted < kTexDimCount ? wanted : kTexDimNone;
    ShaderPropertyTexture& env = s_DefaultTexEnvs[slot];
    // Rebuilt on every call, so a default texture that was replaced or destroyed does not leave
    // its old ids in the record.
    env = ShaderPropertyTexture{TextureHandle(), wanted, dimension, 0, -1, -1, -1, -1};
    if (const Texture* texture = Texture::GetDefaultTexture(wanted))
    {
        env.texture = texture->GetTextureID();
        env.secondary = texture->GetSecondaryTextureID();
    }
    return &env;
}

// Gives an empty handle when the dimension has no default texture or that texture has been
// destroyed.
TextureHandle GetDefaultTextureIDForDimension(int dimension)
{
    const Texture* texture = Texture::GetDefaultTexture(DefaultTextureDimension(dimension));
    return texture != nullptr ? texture->GetTextureID() : TextureHandle();
}

namespace
{
// Adapts the typed function to the untyped pointer that the hook table returns.
const void* DefaultTexEnvHook(int dimension)
{
    return GetDefaultTexEnv(dimension);
}

void RecreateAllRenderTexturesHook()
{
    RenderTexture::RecreateAll();
}
} // namespace

// A device that lost its objects (a lost GL context) has every texture uploaded again and every
// created render texture made again. The native-texture slots stay empty: the devices the player
// makes register native textures themselves, and only the base device body would call them.
const GfxDeviceTextureHooks kDefaultTextureHooks = {
    &Texture::ReloadAll, &RecreateAllRenderTexturesHook,  nullptr, nullptr,
    &DefaultTexEnvHook,  &GetDefaultTextureIDForDimension};

void InstallDefaultTextureHooks()
{
    // The table is handed over by address, which works because it has static storage and outlives
    // the call.
    SetGfxDeviceTextureHooks(&kDefaultTextureHooks);
}

// Compares addresses first, so a table that someone else installed in the meantime stays in place.
void RemoveDefaultTextureHooks()
{
    if (&GetGfxDeviceTextureHooks() == &kDefaultTextureHooks)
        SetGfxDeviceTextureHooks(nullptr);
}
