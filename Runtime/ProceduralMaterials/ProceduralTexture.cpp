/*
 * Keeps one texture output of a procedural material on the graphics device and moves it through
 * three kinds of content: a one-pixel placeholder, an image baked into the stored data, and an
 * image produced by the generator. Loading picks placeholder or baked, and UploadGenerated later
 * replaces either. Every upload path shares m_Output, whose flags record whether a device texture
 * exists and whose uploadState records which content it holds, and ReleaseGPUTexture resets both.
 * The baked bytes double as the CPU copy that pixel reads use. A clone made by CreateFromTexture
 * takes its source's place in the material once its first generated image arrives.
 */
#include "Runtime/ProceduralMaterials/ProceduralTexture.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/Color.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/GfxDevice/ImageOperations.h"
#include "Runtime/GfxDevice/ImageRef.h"
#include "Runtime/ProceduralMaterials/ProceduralMaterial.h"
#include "Runtime/ProceduralMaterials/ProceduralTransfer.h"
#include "Runtime/Textures/Texture2D.h"

#include <algorithm>
#include <cstring>

VIREL_IMPLEMENT_OBJECT_CLASS(ProceduralTexture, "VirelEngine", ProceduralTexture::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(ProceduralTexture)

int ProceduralEngineFormatForFormat(int32_t format)
{
    // Storage kinds 1 and 3 have no case of their own and share RGBA32 with any unknown value.
    switch (format)
    {
    case 0:
        return kTexFormatPVRTC_RGBA4;
    case 2:
        return kTexFormatPVRTC_RGB4;
    default:
        return kTexFormatRGBA32;
    }
}

// The -1 for an unlisted code lets UploadGenerated tell an unexpected format from a real one; it
// reports the code and falls back to RGBA32.
int ProceduralEngineFormatForKitFormat(int kitFormat)
{
    switch (kitFormat)
    {
    case 0:
        return kTexFormatRGBA32;
    case 1:
        return kTexFormatDXT1;
    case 7:
        return kTexFormatPVRTC_RGBA4;
    case 11:
        return kTexFormatETC_RGB4;
    case 17:
        return kTexFormatDXT5;
    case 64:
        return kTexFormatRGBAFloat;
    case 80:
        return kTexFormatRGFloat;
    default:
        return -1;
    }
}

// Not an exact inverse of ProceduralEngineFormatForKitFormat: both PVRTC formats give 7, which
// maps back to the RGBA one, and an unlisted format gives 0, the code of RGBA32.
uint32_t ProceduralKitFormatForEngineFormat(int engineFormat)
{
    switch (engineFormat)
    {
    case kTexFormatDXT1:
        return 1;
    case kTexFormatDXT5:
        return 17;
    case kTexFormatRGFloat:
        return 80;
    case kTexFormatRGBAFloat:
        return 64;
    case kTexFormatPVRTC_RGB4:
    case kTexFormatPVRTC_RGBA4:
        return 7;
    case kTexFormatETC_RGB4:
        return 11;
    default:
        return 0;
    }
}

ProceduralTexture::ProceduralTexture(MemoryLabel label, ObjectCreationMode mode) : Texture(label, mode) {}

ProceduralTexture::~ProceduralTexture() = default;

// A remap pass visits only the material reference, since that is the one object identifier among
// these fields. For the other kinds the order of the calls is the order of the stored fields, so a
// field that is moved or inserted changes the layout.
template <typename TransferFunction> void ProceduralTexture::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    if constexpr (std::is_same<TransferFunction, RemapTransfer>::value)
    {
        transfer.Transfer(m_SubstanceMaterial, "m_SubstanceMaterial");
    }
    else
    {
        transfer.Transfer(m_SubstanceMaterial, "m_SubstanceMaterial");
        transfer.Transfer(m_Output.m_SubstanceTextureUID, "m_SubstanceTextureUID");
        transfer.Transfer(m_Output.Type, "Type");
        transfer.Transfer(m_Output.AlphaSource, "AlphaSource");
        transfer.Transfer(m_Output.m_AlphaSourceUID, "m_AlphaSourceUID");
        // Both flags are held as integers but stored as bools, so they travel through locals.
        // Writing them back normalizes any non-zero value to 1, whichever kind of transfer runs.
        bool grayscale = m_Output.AlphaSourceIsGrayscale != 0;
        bool inverted = m_Output.m_AlphaSourceIsInverted != 0;
        transfer.Transfer(grayscale, "AlphaSourceIsGrayscale");
        transfer.Transfer(inverted, "m_AlphaSourceIsInverted");
        m_Output.AlphaSourceIsGrayscale = grayscale ? 1 : 0;
        m_Output.m_AlphaSourceIsInverted = inverted ? 1 : 0;
        // The two bools before this leave the stream off its alignment; the mipmap field has to
        // start on the boundary again.
        transfer.Align();
        transfer.Transfer(m_Output.m_Mipmaps, "m_Mipmaps");
        transfer.Transfer(m_Output.Format, "Format");
    }
    // Only the four storage kinds exist; anything else (negative too) is the first.
    if (uint32_t(m_Output.Format) > 3)
        m_Output.Format = 0;
    if constexpr (std::is_same<TransferFunction, RemapTransfer>::value)
        return;
    else
    {
        transfer.Transfer(m_TextureSettings, "m_TextureSettings");
        transfer.Transfer(m_BakedData, "m_BakedData");
        transfer.Align();
        transfer.Transfer(m_BakedParameters, "m_BakedParameters");
        transfer.Transfer(m_TextureParameters, "m_TextureParameters");
        // Usage and colour space are reached through accessors, so locals stand in for them. They
        // go back through the setters only on a read; the other kinds leave the object's values
        // alone.
        int32_t usage = GetUsageMode();
        int32_t colorSpace = GetStoredColorSpace();
        transfer.Transfer(usage, "m_LightmapFormat");
        transfer.Transfer(colorSpace, "m_ColorSpace");
        if constexpr (procedural_transfer::IsRead<TransferFunction>())
        {
            SetStoredUsageMode(usage);
            SetStoredColorSpaceNoDirty(colorSpace);
        }
    }
}

// Derives the output's engine format and usage from the stored settings. It can run repeatedly
// with the same result, which AwakeFromLoad relies on: a usage of 3 becomes 4, and 4 is left as it
// is.
void ProceduralTexture::AwakeFromLoadThreaded()
{
    Super::AwakeFromLoadThreaded();
    m_Output.textureFormat = ProceduralEngineFormatForFormat(m_Output.Format);
    if (GetUsageMode() == 3)
        SetStoredUsageMode(4);
    m_Output.usage = GetUsageMode();
}

void ProceduralTexture::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    m_Output.textureID = GetInstanceID();
    if ((mode & 2) == 0)
        m_SubstanceMaterial.Get();
    const bool bakedWidth = m_BakedParameters.width != 0;
    // Both halves matter: UploadBaked empties the bytes but keeps the parameters, so a width alone
    // does not mean there is something to upload.
    if (bakedWidth && !m_BakedData.empty())
    {
        // A baked image replaces nothing or a placeholder. Content that is already baked or
        // generated stays when the object is awakened again.
        if (m_Output.uploadState <= kProceduralUploadPlaceholder)
            UploadBaked();
    }
    else if (m_Output.uploadState == kProceduralUploadNone)
        UploadPlaceholder();
    AwakeFromLoadThreaded();
}

void ProceduralTexture::MainThreadCleanup()
{
    ReleaseGPUTexture();
    Super::MainThreadCleanup();
}

// Drops the device texture and forgets what was shown, but keeps the baked bytes and parameters.
// Repeated calls are harmless because the uploaded flag guards the deletion. Callers that upload
// afterwards must set uploadState again, as it is back to none.
void ProceduralTexture::ReleaseGPUTexture()
{
    if ((m_Output.flags & kProceduralOutputUploaded) != 0)
    {
        if (IsGfxDevicePresent())
            GetGfxDevice().DeleteTexture(GetStoredTextureID());
        m_Output.flags &= ~uint32_t(kProceduralOutputUploaded);
    }
    m_Output.uploadState = kProceduralUploadNone;
    m_HasGeneratedOutput = false;
}

// Sends a complete mip chain to the device under this texture's ID. Width and height must not be
// zero, because the texel size divides by them, and data must hold size bytes. The caller sets
// uploadState, since only it knows where the image came from.
void ProceduralTexture::UploadImage(const uint8_t* data, size_t size, const TextureParameters& parameters)
{
    SetTexelSize(1.0f / float(parameters.width), 1.0f / float(parameters.height));
    // Without a device (a headless tool) only what would be shown is recorded.
    if (!IsGfxDevicePresent())
        return;
    UploadTexture2DData(GetGfxDevice(), GetStoredTextureID(), data, size, parameters.width, parameters.height,
                        parameters.mipLevels, TextureFormat(parameters.textureFormat), 0, GetUsageMode(),
                        GetActiveTextureColorSpace(), GetGlobalMipmapLimit());
    RegisterTextureID(GetStoredTextureID(), this);
    // Set only after a real upload, so ReleaseGPUTexture never deletes a texture that was not
    // created here.
    m_Output.flags |= kProceduralOutputUploaded;
}

void ProceduralTexture::UploadPlaceholder()
{
    ReleaseGPUTexture();
    // Recorded ahead of the device check, so that without a device the state still says
    // placeholder and a baked image may still replace it.
    m_Output.uploadState = kProceduralUploadPlaceholder;
    if (!IsGfxDevicePresent())
        return;
    // Opaque red in the alpha-first order of the format it is uploaded in.
    static const uint8_t kRed[4] = {255, 255, 0, 0};
    GetGfxDevice().UploadTexture2D(GetStoredTextureID(), kTexDim2D, kRed, sizeof(kRed), 1, 1,
                                   GetGfxFormatForTextureFormat(kTexFormatARGB32, false), 1, 0, GetUsageMode());
    RegisterTextureID(GetStoredTextureID(), this);
    m_Output.flags |= kProceduralOutputUploaded;
    ApplySettingsToID(GetStoredTextureID(), false, false);
}

// Replaces whatever is shown with the stored image, or with the placeholder if the stored image
// fails its checks. On success the CPU bytes are given up, so a later upload has to fetch them
// from disk again.
void ProceduralTexture::UploadBaked()
{
    ReleaseGPUTexture();
    const TextureParameters& baked = m_BakedParameters;
    // Size of the whole mip chain. A 4 x 4 RGBA32 image with 3 mips needs 64 + 16 + 4 = 84 bytes.
    const size_t expected =
        TotalMipLevelsByteSize(baked.width, baked.height, TextureFormat(baked.textureFormat), baked.mipLevels);
    // Baked bytes come from the file: never hand the device fewer than the parameters describe.
    if (baked.width <= 0 || baked.height <= 0 || baked.mipLevels <= 0 || expected == 0 || m_BakedData.size() < expected)
    {
        ErrorStringObject(FormatString("Baked data of %s does not match its parameters (%d x %d, %d mips, format %d)",
                                       GetName(), baked.width, baked.height, baked.mipLevels, baked.textureFormat)
                              .c_str(),
                          GetInstanceID());
        UploadPlaceholder();
        return;
    }
    // Passes the computed size and not the size of the array, so surplus bytes at the end are
    // ignored.
    UploadImage(m_BakedData.data(), expected, baked);
    m_Output.uploadState = kProceduralUploadBaked;
    ApplySettingsToID(GetStoredTextureID(), baked.mipLevels != 1, false);
    m_TextureParameters = baked;
    // m_BakedParameters keeps its width on purpose: UploadToGfxDevice takes a width without bytes
    // as the sign to reload from disk.
    m_BakedData.clear();
}

// Takes one image from the generator, uploads it and, for a readable material, keeps a CPU copy
// for ReadPixels32. The buffer is only read here and is not kept.
void ProceduralTexture::UploadGenerated(const GeneratedOutput& output)
{
    TextureParameters parameters;
    parameters.width = output.width;
    parameters.height = output.height;
    // A mip count of 0 stands for the full chain down from the given size.
    parameters.mipLevels =
        output.mipCount != 0 ? output.mipCount : MipLevelCountForSize(output.width, output.height, 1);
    int format = ProceduralEngineFormatForKitFormat(output.pixelFormat);
    if (format < 0)
    {
        ErrorString(FormatString("Substance output format %d is not supposed to be generated by the Substance engine",
                                 int(output.pixelFormat))
                        .c_str());
        format = kTexFormatRGBA32;
    }
    parameters.textureFormat = format;
    // The device texture is reused only when the last image was also generated and had the same
    // size, mips and format. After a placeholder or baked image m_HasGeneratedOutput is false, so
    // the first generated image always starts from a fresh texture.
    if (!(m_HasGeneratedOutput && parameters == m_TextureParameters))
        ReleaseGPUTexture();
    const size_t size =
        TotalMipLevelsByteSize(parameters.width, parameters.height, TextureFormat(format), parameters.mipLevels);
    if (output.buffer != nullptr && size != 0)
        UploadImage(static_cast<const uint8_t*>(output.buffer), size, parameters);
    m_TextureParameters = parameters;
    m_HasGeneratedOutput = parameters.width != 0;

    ProceduralMaterial* material = ResolveMaterialToNotify();
    if (material != nullptr && (format == kTexFormatRGBA32 || format == kTexFormatARGB32) &&
        (material->GetState().m_Flags & kSubstanceReadable) != 0 && output.buffer != nullptr)
    {
        // Only the first mip is copied, as ReadPixels32 reads no other. At 256 x 128 that is 256 *
        // 128 * 4 = 131072 bytes.
        const size_t level0 = size_t(parameters.width) * parameters.height * 4;
        const uint8_t* bytes = static_cast<const uint8_t*>(output.buffer);
        m_BakedData.assign(bytes, bytes + level0);
        m_BakedParameters = parameters;
    }
    // Runs after the upload, so the material switches to this texture once it has its image.
    // NotifyMaterial clears the flag, which makes this happen once per clone.
    if ((m_Output.flags & kProceduralOutputNotifyMaterial) != 0)
        NotifyMaterial();
    // Compares the requested count, where 0 means a full chain, so everything except exactly one
    // level counts as having mips.
    ApplySettingsToID(GetStoredTextureID(), output.mipCount != 1, false);
    m_Output.uploadState = kProceduralUploadGenerated;
}

// The material is held by instance ID and looked up on each use, so one that has been destroyed,
// or an ID that now belongs to another type, gives null.
ProceduralMaterial* ProceduralTexture::ResolveMaterialToNotify() const
{
    Object* object = Object::IDToPointer(m_MaterialToNotify);
    return object != nullptr && object->Is<ProceduralMaterial>() ? static_cast<ProceduralMaterial*>(object) : nullptr;
}

void ProceduralTexture::NotifyMaterial()
{
    if (ProceduralMaterial* material = ResolveMaterialToNotify())
    {
        // The saved texture properties that showed the texture this one replaced show this one.
        dynamic_array<int32_t> names(kMemTempAlloc);
        // Matching names are gathered first and assigned afterwards, which keeps SetTexture from
        // changing the property map while it is being walked.
        for (const auto& entry : material->m_SavedProperties.m_TexEnvs)
        {
            Object* shown = Object::IDToPointer(entry.second.m_Texture.GetInstanceID());
            if (shown != nullptr && shown->Is<Texture>() &&
                static_cast<Texture*>(shown)->GetTextureID() == m_ReplacedTexture && m_ReplacedTexture.IsValid())
                names.push_back(entry.first);
        }
        for (int32_t name : names)
            material->SetTexture(name, this);
    }
    // Cleared even if the material could not be found, so the swap is not tried again with later
    // images.
    m_Output.flags &= ~uint32_t(kProceduralOutputNotifyMaterial);
}

void ProceduralTexture::UnloadFromGfxDevice(bool)
{
    ReleaseGPUTexture();
}

void ProceduralTexture::UploadToGfxDevice()
{
    if (m_BakedParameters.width == 0)
        return;
    // The bytes are present only until UploadBaked has used them; after that the file is the
    // source.
    if (!m_BakedData.empty())
        UploadBaked();
    else
        ReloadFromDiskKeepingSettings(false, false);
}

// Copies the first mip as RGBA32 into destination, which must have room for width * height pixels
// of the baked size. It works from the CPU copy and not from the device, so it returns false once
// that copy has been given up.
bool ProceduralTexture::ReadPixels32(ColorRGBA32* destination)
{
    ProceduralMaterial* material = ResolveMaterialToNotify();
    const char* materialName = material != nullptr ? material->GetName() : "";
    if (m_Output.Format != 1)
    {
        WarningStringObject(
            FormatString("Substance %s should be set to RAW in order to use GetPixels32 on its texture outputs.",
                         materialName)
                .c_str(),
            GetInstanceID());
        return false;
    }
    // The readable flag is what makes UploadGenerated keep a CPU copy. Without a material there is
    // no flag to test, and the data checks below decide alone.
    if (material != nullptr && (material->GetState().m_Flags & kSubstanceReadable) == 0)
    {
        WarningStringObject(FormatString("The isReadable property of Substance %s should be set to true in order to "
                                         "use GetPixels32 on its texture outputs.",
                                         materialName)
                                .c_str(),
                            GetInstanceID());
        return false;
    }
    const TextureParameters& baked = m_BakedParameters;
    if (m_BakedData.empty() || (baked.textureFormat != kTexFormatRGBA32 && baked.textureFormat != kTexFormatARGB32) ||
        baked.width <= 0 || baked.height <= 0 || m_BakedData.size() < size_t(baked.width) * baked.height * 4)
        return false;
    ImageRef source(baked.width, baked.height, baked.width * 4, TextureFormat(baked.textureFormat), m_BakedData.data());
    ImageRef target(baked.width, baked.height, baked.width * 4, kTexFormatRGBA32, destination);
    CopyImageConverting(target, source, kImageCopyPlain);
    return true;
}

bool ProceduralTexture::ExtractImage(ImageRef& destination, int blitMode, bool, int)
{
    const TextureParameters& baked = m_BakedParameters;
    if (baked.width <= 0 || baked.height <= 0)
        return false;
    // ReadPixels32 writes rows without padding, so it can write straight into the destination only
    // if size, format and row length agree. For a width of 100 the row must be exactly 400 bytes;
    // otherwise the pixels take the detour through a temporary image.
    if (destination.format == kTexFormatRGBA32 && destination.width == baked.width &&
        destination.height == baked.height && destination.rowBytes == baked.width * 4 && destination.HasData())
    {
        if (!ReadPixels32(reinterpret_cast<ColorRGBA32*>(destination.data)))
        {
            ErrorStringObject("Texture data not accessible.", GetInstanceID());
            return false;
        }
        return true;
    }
    ImageBuffer temporary(baked.width, baked.height, kTexFormatRGBA32);
    if (!temporary.HasData())
        return false;
    if (!ReadPixels32(reinterpret_cast<ColorRGBA32*>(temporary.data)))
    {
        ErrorStringObject("Texture data not accessible.", GetInstanceID());
        return false;
    }
    CopyImageConverting(destination, temporary, blitMode);
    return true;
}

// Makes a texture with the source's output settings for the given material, without copying its
// pixels. The clone shows a placeholder until its first generated image. Without a material the
// stored ID is 0.
ProceduralTexture* ProceduralTexture::CreateFromTexture(const ProceduralTexture& source, ProceduralMaterial* material)
{
    ProceduralTexture* texture = Object::Produce<ProceduralTexture>();
    texture->Reset();
    texture->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    const int32_t materialID = material != nullptr ? material->GetInstanceID() : 0;
    texture->m_SubstanceMaterial.SetInstanceID(materialID);
    texture->m_MaterialToNotify = materialID;
    // The placeholder the awake uploaded stays until the first generated image replaces it.
    const int32_t uploadState = texture->m_Output.uploadState;
    // Saved before the whole of m_Output is overwritten. These two values describe the clone's own
    // device texture, and the source's values would make it delete or keep the wrong one.
    const uint32_t uploaded = texture->m_Output.flags & kProceduralOutputUploaded;
    texture->m_Output = source.m_Output;
    texture->m_Output.textureID = texture->GetInstanceID();
    texture->m_Output.uploadState = uploadState;
    texture->m_Output.flags =
        (source.m_Output.flags & ~uint32_t(kProceduralOutputUploaded | kProceduralOutputCloneFlag3)) |
        kProceduralOutputNotifyMaterial | uploaded;
    // NotifyMaterial compares this ID with the textures the material shows, to find the properties
    // that must move from the source to the clone.
    texture->m_ReplacedTexture = source.GetTextureID();
    texture->SetName(source.GetName());
    texture->SetStoredUsageMode(source.GetUsageMode());
    texture->SetStoredColorSpaceNoDirty(source.GetStoredColorSpace());
    return texture;
}

void RegisterProceduralTextureClass(TypeRegistry& registry)
{
    ProceduralTexture::RegisterClassType(registry);
}
