/*
 * Drives sampler settings, texture ids, the global mip limit and quality levels against a
 * recording test device, then judges the result by the calls and uploads it logged. The usual
 * pattern is to build a texture, clear the log, perform one action and count the calls, so a
 * missing clear would mix set-up traffic into the count. Graphics caps, the anisotropic mode and
 * limits, and the mip limit are process-wide, so a test sets the ones it depends on or puts them
 * back at the end.
 */
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Textures/Testing/TextureTestDevice.h"
#include "Runtime/Textures/Texture2D.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace
{

// Initialises the texture without uploading it, so its id is not yet findable by FindTextureByID.
// A failed InitTexture is reported through EXPECT_TRUE, but the texture is still returned and the
// test goes on.
TestTexturePtr MakeSettingsTexture(int width, int height, int flags = 0, TextureFormat format = kTexFormatRGBA32)
{
    TestTexturePtr texture = NewTestTexture();
    EXPECT_TRUE(texture->InitTexture(width, height, format, flags, 1));
    return texture;
}

// Googletest builds a new fixture object for each test, so the scope member gives every test its
// own device and log, alive before the body starts and until it has ended.
class TextureSettingsTest : public ::testing::Test
{
protected:
    TextureTestScope m_Scope;
    TextureTestDevice& Device() { return m_Scope.device; }
};

TEST_F(TextureSettingsTest, EachSetterSendsTheSettingsOnceForARealChangeAndNothingForARepeatedValue)
{
    TestTexturePtr texture = MakeSettingsTexture(8, 8);
    struct Setter
    {
        const char* name;
        std::function<void(Texture&)> set;
    };
    // Each value must differ from what a fresh texture holds. The setters return early on an equal
    // value, so a default listed here would make the first count 0 instead of 1.
    const Setter setters[] = {
        {"filter", [](Texture& t) { t.SetFilterMode(0); }},
        {"aniso", [](Texture& t) { t.SetAnisoLevel(4); }},
        {"wrap", [](Texture& t) { t.SetWrapMode(1); }},
        {"usage", [](Texture& t) { t.SetUsageMode(2); }},
        {"colour space", [](Texture& t) { t.SetColorSpaceOfData(1); }},
    };
    for (const Setter& setter : setters)
    {
        Device().Clear();
        setter.set(*texture);
        EXPECT_EQ(1, Device().GetLog().Count(TextureTestDevice::kSetTextureParams)) << setter.name;
        // The log is not cleared between the two calls, so a total that stays at 1 shows that the
        // repeat sent nothing.
        setter.set(*texture);
        EXPECT_EQ(1, Device().GetLog().Count(TextureTestDevice::kSetTextureParams)) << setter.name << " repeated";
    }
    // A wrap mode that differs on one axis only is a change too.
    texture->GetSettings().m_WrapW = 0;
    Device().Clear();
    // The loop left all three axes at 1 and the direct write put W back to 0 without a send. The
    // early return needs all three axes to match, so this call must still reach the device.
    texture->SetWrapMode(1);
    EXPECT_EQ(1, Device().GetLog().Count(TextureTestDevice::kSetTextureParams));
    // The colour space is stored without a word to the device when asked so.
    Device().Clear();
    texture->SetStoredColorSpaceNoDirty(0);
    EXPECT_EQ(0, Device().GetLog().Count(TextureTestDevice::kSetTextureParams));
}

TEST_F(TextureSettingsTest, TheSentSamplerStateFollowsTheDeviceAndTheTexture)
{
    // One row holds the stored settings, the device caps and the global mode, followed by the
    // values that should arrive in the sent parameters.
    struct Case
    {
        const char* what;
        int filter, aniso, wrap, anisoMode;
        bool mips;
        int width;
        // Only the value 2 counts as full support; with any other, a 2D texture whose size is not
        // a power of two is sent with clamped wrapping.
        uint32_t npot;
        bool mirrorOnce;
        int sentFilter, sentAniso, sentWrap;
    };
    // Worked rows: width 6 is not a power of two (6 & 5 is 4), so support 1 turns wrap 0 into 1.
    // Mode 2 sets the limits 9 to 16, so a stored level of 2 is sent as 9, and mode 0 sets 1 to 1,
    // so 8 is sent as 1.
    const Case cases[] = {
        {"trilinear without mips is bilinear", 2, 1, 0, 1, false, 8, 2, true, 1, 1, 0},
        {"trilinear with mips stays", 2, 1, 0, 1, true, 8, 2, true, 2, 1, 0},
        {"point is never anisotropic", 0, 8, 0, 1, false, 8, 2, true, 0, 1, 0},
        {"aniso 0 is 1", 1, 0, 0, 1, false, 8, 2, true, 1, 1, 0},
        {"aniso within the limits", 1, 8, 0, 1, false, 8, 2, true, 1, 8, 0},
        {"forced mode raises to 9", 1, 2, 0, 2, false, 8, 2, true, 1, 9, 0},
        {"mode off gives 1", 1, 8, 0, 0, false, 8, 2, true, 1, 1, 0},
        {"restricted npot clamps", 1, 1, 0, 1, false, 6, 1, true, 1, 1, 1},
        {"full npot keeps repeat", 1, 1, 0, 1, false, 6, 2, true, 1, 1, 0},
        {"mirror once without support is mirror", 1, 1, 3, 1, false, 8, 2, false, 1, 1, 2},
        {"mirror once with support stays", 1, 1, 3, 1, false, 8, 2, true, 1, 1, 3},
    };
    for (const Case& c : cases)
    {
        // The caps are changed in place and are read again at every apply, so they have to be set
        // before ApplySettings runs below.
        GraphicsCaps& caps = GetGraphicsCaps();
        caps.npotSupport = c.npot;
        caps.addressModeFlags[kTexWrapMirrorOnce] = c.mirrorOnce;
        // Forced, because most rows repeat the mode of the row before and another test may have
        // set the limits directly; without force the call would return early and keep those
        // limits.
        Texture::SetAnisotropicMode(c.anisoMode, true);
        TestTexturePtr texture = MakeSettingsTexture(c.width, 8, c.mips ? Texture2D::kMipmapMask : 0);
        // Written straight into the settings, past the setters, so the single ApplySettings below
        // is the only send and sees the whole row at once.
        texture->GetSettings().m_FilterMode = c.filter;
        texture->GetSettings().m_Aniso = c.aniso;
        texture->GetSettings().m_WrapU = texture->GetSettings().m_WrapV = texture->GetSettings().m_WrapW = c.wrap;
        Device().Clear();
        ConsoleCapture console;
        texture->ApplySettings();
        const std::vector<GfxTextureParams> params = Device().Params();
        // An assertion that stops the test, since the lines below index the first record.
        ASSERT_EQ(1u, params.size()) << c.what;
        EXPECT_EQ(c.sentFilter, params[0].filter) << c.what;
        EXPECT_EQ(c.sentAniso, params[0].anisotropy) << c.what;
        EXPECT_EQ(c.sentWrap, params[0].wrapU) << c.what;
        EXPECT_EQ(c.sentWrap, params[0].wrapV) << c.what;
        EXPECT_EQ(c.mips, params[0].hasMipmaps) << c.what;
        EXPECT_EQ(2, params[0].compareMode) << c.what;
        const bool warned = console.Contains("Using mirror once texture wrap mode which is not supported by the "
                                             "platform. Using mirror wrap mode instead, check "
                                             "SystemInfo.supportsTextureWrapMirrorOnce before using.\n");
        // Only a mirror once request on a device without it may warn, so this also catches a
        // warning that appears in the other rows.
        EXPECT_EQ(c.wrap == 3 && !c.mirrorOnce, warned) << c.what;
    }
}

TEST_F(TextureSettingsTest, TheAnisotropicModeSetsTheLimitsAndAppliesEveryTexture)
{
    TestTexturePtr a = MakeSettingsTexture(8, 8);
    TestTexturePtr b = MakeSettingsTexture(4, 4);
    Device().Clear();
    // Counted per texture id, because the mode change applies the settings of every live texture
    // and the device may see more than these two.
    const auto appliedA = [&] { return Device().CountFor(TextureTestDevice::kSetTextureParams, a->GetTextureID()); };
    const auto appliedB = [&] { return Device().CountFor(TextureTestDevice::kSetTextureParams, b->GetTextureID()); };
    Texture::SetAnisotropicMode(2);
    int minimum = 0, maximum = 0;
    Texture::GetAnisoLimits(minimum, maximum);
    EXPECT_EQ(9, minimum);
    EXPECT_EQ(16, maximum);
    EXPECT_EQ(1, appliedA());
    EXPECT_EQ(1, appliedB());
    // The same mode again changes nothing unless forced.
    const int sent = Device().GetLog().Count(TextureTestDevice::kSetTextureParams);
    Texture::SetAnisotropicMode(2);
    EXPECT_EQ(sent, Device().GetLog().Count(TextureTestDevice::kSetTextureParams));
    Texture::SetAnisotropicMode(2, true);
    EXPECT_EQ(2, appliedA());
    EXPECT_EQ(2, appliedB());
    // The same textures are still alive, so a forced pass sends exactly as many calls again and
    // the total doubles.
    EXPECT_EQ(2 * sent, Device().GetLog().Count(TextureTestDevice::kSetTextureParams));
    Texture::SetAnisotropicMode(0);
    Texture::GetAnisoLimits(minimum, maximum);
    EXPECT_EQ(1, maximum);

    ConsoleCapture console;
    // The two checks are independent, so one call reports both limits. The values are stored
    // before the checks, and the errors do not undo that.
    Texture::SetAnisoLimits(0, 17);
    EXPECT_TRUE(console.Contains("gUserMinAniso < 1"));
    EXPECT_TRUE(console.Contains("gUserMaxAniso > 16"));
    Texture::GetAnisoLimits(minimum, maximum);
    EXPECT_EQ(0, minimum) << "stored whatever they are";
    EXPECT_EQ(17, maximum);
}

TEST_F(TextureSettingsTest, ConsistencyAndFormatChecksBringTheSettingsIntoWhatTheDeviceTakes)
{
    GLTextureSettings settings;
    // Out-of-range values land on the nearest end: filter 5 becomes 2, wrap -1 becomes 0 and wrap
    // 7 becomes 3.
    settings.m_FilterMode = 5;
    settings.m_WrapU = -1;
    settings.m_WrapV = 7;
    settings.CheckConsistency();
    EXPECT_EQ(2, settings.m_FilterMode);
    EXPECT_EQ(0, settings.m_WrapU);
    EXPECT_EQ(3, settings.m_WrapV);

    // Half and depth filtering are off while float filtering is on, so a format checked against
    // the wrong flag would give the wrong filter in the cases below.
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.canFilterHalfFloatTextures = false;
    caps.canFilterFloatTextures = true;
    caps.canFilterDepthTextures = false;
    struct Case
    {
        bool renderTexture;
        int format;
        int filter;
    };
    // An expected 1 is the filter of fresh settings left alone, and 0 is the fallback to nearest.
    // Render texture formats use their own numbering: 2 is checked against the half flag, 1
    // against the depth flag and 11 against the float flag, while 0 needs none.
    const Case cases[] = {
        {false, kTexFormatRGBAHalf, 0},
        {false, kTexFormatRFloat, 1},
        {false, kTexFormatRGBA32, 1},
        {true, 2, 0},
        {true, 1, 0},
        {true, 11, 1},
        {true, 0, 1},
    };
    for (const Case& c : cases)
    {
        // Fresh settings for each case, because the checks only ever lower the filter and a 0 from
        // one row would carry over to the next.
        GLTextureSettings s;
        if (c.renderTexture)
            s.InvalidateForRenderTextureFormat(c.format);
        else
            s.InvalidateForTextureFormat(c.format);
        EXPECT_EQ(c.filter, s.m_FilterMode) << (c.renderTexture ? "render texture " : "texture ") << c.format;
    }
}

TEST_F(TextureSettingsTest, UploadedIdsAreRegisteredNamedAndGivenBackWithTheTexture)
{
    TestTexturePtr texture = MakeSettingsTexture(8, 8);
    texture->SetName("Skin");
    const TextureHandle id = texture->GetStoredTextureID();
    ASSERT_TRUE(id.IsValid());
    // The id is taken when the texture is constructed, but the lookup table learns of it only on
    // upload.
    EXPECT_EQ(nullptr, Texture::FindTextureByID(id)) << "not uploaded yet";
    Device().Clear();
    texture->Apply();
    EXPECT_EQ(texture.get(), Texture::FindTextureByID(id));
    const std::vector<const GfxCallRecord*> names = Device().GetLog().Calls(TextureTestDevice::kSetTextureDebugName);
    ASSERT_EQ(1u, names.size());
    EXPECT_EQ(id.m_ID, names[0]->arguments[0].unsignedValue);

    // A new name goes to the device; the same name does not.
    Device().Clear();
    texture->SetName("Banner");
    // The second call compares equal to the stored name, so the count below stays at 1.
    texture->SetName("Banner");
    EXPECT_EQ(1, Device().GetLog().Count(TextureTestDevice::kSetTextureDebugName));

    Device().Clear();
    // Read before the reset, since the texture can no longer be asked once it is destroyed.
    const TextureHandle secondary = texture->GetSecondaryStoredTextureID();
    texture.reset();
    EXPECT_EQ(nullptr, Texture::FindTextureByID(id));
    std::vector<uint64_t> freed;
    for (const GfxCallRecord* call : Device().GetLog().Calls(TextureTestDevice::kFreeTextureID))
        freed.push_back(call->arguments[0].unsignedValue);
    // The order matters here: the secondary id is given back before the main one, which the base
    // class frees in its own clean-up.
    EXPECT_EQ((std::vector<uint64_t>{secondary.m_ID, id.m_ID}), freed);
    EXPECT_EQ(1, Device().GetLog().Count(TextureTestDevice::kDeleteTexture));
}

TEST_F(TextureSettingsTest, TheGlobalMipLimitReuploadsReadableTexturesOnlyWhenItChanges)
{
    // Both textures have mips and the same size and differ only in whether their pixels are kept
    // after the upload, which decides if they can be uploaded again.
    TestTexturePtr readable = MakeSettingsTexture(64, 64, Texture2D::kMipmapMask);
    TestTexturePtr discarded = MakeSettingsTexture(64, 64, Texture2D::kMipmapMask);
    readable->Apply();
    discarded->Apply(false, true);
    Device().Clear();
    // Relies on the limit being 0 at this point, so that the call takes the early return for an
    // unchanged value.
    Texture::SetGlobalMipmapLimit(0, true);
    EXPECT_EQ(0u, Device().uploads.size()) << "the same limit reloads nothing";
    Texture::SetGlobalMipmapLimit(2, true);
    const std::vector<TextureTestDevice::Upload> reloaded = Device().UploadsOf(readable->GetStoredTextureID());
    ASSERT_EQ(1u, reloaded.size()) << "the readable texture is reloaded";
    // A limit of 2 drops the two largest levels: 64 becomes 32, then 16.
    EXPECT_EQ(16, reloaded[0].width);
    EXPECT_TRUE(Device().UploadsOf(discarded->GetStoredTextureID()).empty()) << "the discarded one is not";
    EXPECT_EQ(1, Device().CountFor(TextureTestDevice::kDeleteTexture, readable->GetStoredTextureID()));
    EXPECT_EQ(0, Device().CountFor(TextureTestDevice::kDeleteTexture, discarded->GetStoredTextureID()));
    // Without reupload the limit is only stored.
    Device().Clear();
    Texture::SetGlobalMipmapLimit(1, false);
    EXPECT_EQ(1, Texture::GetGlobalMipmapLimit());
    EXPECT_EQ(0u, Device().uploads.size());

    // A device reset rebuilds every texture that can be rebuilt; a forced unload reaches the
    // discarded one too.
    Device().Clear();
    Texture::ReloadAll(true, true, true);
    EXPECT_EQ(1u, Device().UploadsOf(readable->GetStoredTextureID()).size());
    EXPECT_TRUE(Device().UploadsOf(discarded->GetStoredTextureID()).empty());
    EXPECT_EQ(1, Device().CountFor(TextureTestDevice::kDeleteTexture, readable->GetStoredTextureID()));
    EXPECT_EQ(1, Device().CountFor(TextureTestDevice::kDeleteTexture, discarded->GetStoredTextureID()));
}

// The quality level reaches the textures through the hooks this library installs: its filtering
// mode and mip limit, with the textures uploaded again only when the limit changes.
TEST_F(TextureSettingsTest, AnAppliedQualityLevelSetsFilteringAndReuploadsOnlyForANewMipLimit)
{
    // Checked first, because the quality settings reach the textures only through these hooks.
    ASSERT_NE(nullptr, GetQualitySettingsTextureHooks().setGlobalMipmapLimit);
    ASSERT_NE(nullptr, ObjectTestSupport::PrepareTypeRegistry(QualitySettings::kPersistentTypeID,
                                                              &RegisterQualitySettingsClasses));
    QualitySettings* quality = Object::Produce<QualitySettings>();
    ASSERT_NE(nullptr, quality);
    quality->Reset();
    // The levels are edited in a copy and handed back together with the index of the current
    // level, 5, so the changed entry is the one that gets applied.
    dynamic_array<QualitySetting> levels(quality->GetLevels());
    levels[5].textureQuality = 2;
    quality->SetLevels(levels, 5);

    TestTexturePtr readable = MakeSettingsTexture(64, 64, Texture2D::kMipmapMask);
    // Uploaded before the level is applied and then cleared from the log, so the upload counted
    // below can only be the one caused by the new limit.
    readable->Apply();
    Device().Clear();
    quality->ApplySettings();
    EXPECT_EQ(2, Texture::GetAnisotropicMode());
    EXPECT_EQ(2, Texture::GetGlobalMipmapLimit());
    const std::vector<TextureTestDevice::Upload> reloaded = Device().UploadsOf(readable->GetStoredTextureID());
    ASSERT_EQ(1u, reloaded.size());
    // Texture quality 2 arrives as mip limit 2, so the 64 wide texture is uploaded at 16.
    EXPECT_EQ(16, reloaded[0].width);

    Device().Clear();
    quality->ApplySettings();
    EXPECT_EQ(0u, Device().uploads.size()) << "the same level uploads nothing again";

    Object::Delete(quality);
    // Puts the process-wide values back to their initial 0 and 1 for the tests that follow. No
    // reupload is asked for, and the forced mode also restores the anisotropy limits to 1 and 16.
    Texture::SetGlobalMipmapLimit(0, false);
    Texture::SetAnisotropicMode(1, true);
}
} // namespace
