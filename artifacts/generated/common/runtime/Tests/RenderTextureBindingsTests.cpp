// Render textures as scripts reach them: creation marks the texture as a script's and enters it
// in the list of render textures; sizes, depth bits, format and sRGB go to the descriptor, and
// values out of range or changes to a created texture are logged and change nothing.
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Testing/RenderTextureTestDevice.h"
#include "Runtime/Textures/Texture2D.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"
#include "artifacts/generated/common/runtime/Tests/BindingTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using bindingstest::Raised;
using bindingstest::Resolve;
using bindingstest::RunAsManaged;

// Drives the render texture calls through function pointers looked up by signature, inside
// RunAsManaged, and then reads the outcome from the native object. The first test starts from a
// managed object and lets the binding make the native one; the second makes the native one itself,
// on a test device, and asks for its managed side. The fixture deletes whatever m_Native holds, so
// each test stores its texture there. Within a test the steps build on each other: a refused value
// is checked against the one set before it.
typedef OzmirtObject* Ref;

class RenderTextureBindingsTest : public bindingstest::BindingTest
{
protected:
    void SetUp() override
    {
        BindingTest::SetUp();
        ASSERT_NE(nullptr,
                  ObjectTestSupport::PrepareTypeRegistry(RenderTexture::kPersistentTypeID, &RegisterTextureClasses));
        // A throwaway texture, made only to learn the managed class that belongs to it. The class
        // outlasts the probe, and the probe is gone before a test takes its count of live
        // textures.
        RenderTexture* probe = Object::Produce<RenderTexture>(0, kMemBaseObject);
        m_Class = ozmirt_object_get_class(Managed(probe));
        Object::Delete(probe);
    }
    void TearDown() override
    {
        // Stays null when SetUp or a lookup fails early, as gtest still runs TearDown then. The
        // texture goes before the base class takes down its part.
        if (m_Native != nullptr)
            Object::Delete(m_Native);
        BindingTest::TearDown();
    }

    OzmirtClass* m_Class = nullptr;
    RenderTexture* m_Native = nullptr;
};

TEST_F(RenderTextureBindingsTest, ScriptsMakeAndDescribeARenderTexture)
{
    typedef void (*Create)(Ref);
    typedef int32_t (*GetInt)(Ref);
    typedef void (*SetInt)(Ref, int32_t);
    typedef void (*SetBool)(Ref, bool);
    Create create =
        Resolve<Create>("VirelEngine.RenderTexture::Internal_CreateRenderTexture(VirelEngine.RenderTexture)");
    GetInt width = Resolve<GetInt>("VirelEngine.RenderTexture::Internal_GetWidth(VirelEngine.RenderTexture)");
    GetInt height = Resolve<GetInt>("VirelEngine.RenderTexture::Internal_GetHeight(VirelEngine.RenderTexture)");
    SetInt setWidth =
        Resolve<SetInt>("VirelEngine.RenderTexture::Internal_SetWidth(VirelEngine.RenderTexture,System.Int32)");
    SetInt setHeight =
        Resolve<SetInt>("VirelEngine.RenderTexture::Internal_SetHeight(VirelEngine.RenderTexture,System.Int32)");
    SetBool setSRGB = Resolve<SetBool>(
        "VirelEngine.RenderTexture::Internal_SetSRGBReadWrite(VirelEngine.RenderTexture,System.Boolean)");
    // An instance method: its signature names only the value, yet the native function takes the
    // object first. In the Internal_ calls above the texture is a declared parameter, so both
    // kinds share the same pointer types.
    SetInt setDepth = Resolve<SetInt>("VirelEngine.RenderTexture::set_depth(System.Int32)");
    SetInt setFormat = Resolve<SetInt>("VirelEngine.RenderTexture::set_format(VirelEngine.RenderTextureFormat)");
    SetBool setPowerOfTwo = Resolve<SetBool>("VirelEngine.RenderTexture::set_isPowerOfTwo(System.Boolean)");
    ASSERT_TRUE(create && width && height && setWidth && setHeight && setSRGB && setDepth && setFormat &&
                setPowerOfTwo);

    Ref managed = ozmirt_object_new(m_Class);
    // Only the difference counts, so render textures already alive do not disturb the check.
    const int before = RenderTexture::GetLiveCount();
    RunAsManaged([&] { create(managed); });
    m_Native = static_cast<RenderTexture*>(ManagedRuntime::GetCachedPtr(managed));
    ASSERT_NE(m_Native, nullptr);
    EXPECT_NE(m_Native->GetFlags() & RenderTexture::kFlagCreatedFromScript, 0u);
    EXPECT_EQ(RenderTexture::GetLiveCount(), before + 1);

    int32_t w = 0, h = 0;
    RunAsManaged(
        [&]
        {
            setWidth(managed, 48);
            setHeight(managed, 24);
            setSRGB(managed, true);
            setFormat(managed, 2);
            setPowerOfTwo(managed, true);
            w = width(managed);
            h = height(managed);
        });
    EXPECT_EQ(w, 48);
    EXPECT_EQ(h, 24);
    EXPECT_EQ(m_Native->GetColorFormat(), 2);
    EXPECT_NE(m_Native->GetFlags() & RenderTexture::kFlagSRGB, 0u);

    struct Case
    {
        int32_t bits;
        int depthFormat;
    };
    // Bits map to a format by range: 0 and -3 give 0, 1 and 16 give 1, 24 and 32 give 2. A
    // negative count is thus taken as no depth and an odd one such as 1 is not refused.
    for (const Case& c : {Case{24, 2}, Case{16, 1}, Case{1, 1}, Case{0, 0}, Case{-3, 0}, Case{32, 2}})
    {
        RunAsManaged([&] { setDepth(managed, c.bits); });
        EXPECT_EQ(m_Native->GetDepthFormat(), c.depthFormat) << c.bits;
    }

    ConsoleCapture console;
    RunAsManaged([&] { setFormat(managed, 99); });
    EXPECT_TRUE(console.Contains("Invalid RenderTextureFormat!"));
    EXPECT_EQ(m_Native->GetColorFormat(), 2);
}

// The colour format a script sets: the default value takes the device's default; a value outside
// the format table, and any change to a texture that has its surfaces, is logged and leaves what
// was there. The binding returns normally either way.
TEST_F(RenderTextureBindingsTest, RefusedDescriptorChangesAreLoggedAndKeepTheOldValue)
{
    typedef void (*SetInt)(Ref, int32_t);
    typedef void (*SetBool)(Ref, bool);
    SetInt setFormat = Resolve<SetInt>("VirelEngine.RenderTexture::set_format(VirelEngine.RenderTextureFormat)");
    SetInt setDepth = Resolve<SetInt>("VirelEngine.RenderTexture::set_depth(System.Int32)");
    SetInt setWidth =
        Resolve<SetInt>("VirelEngine.RenderTexture::Internal_SetWidth(VirelEngine.RenderTexture,System.Int32)");
    SetBool setSRGB = Resolve<SetBool>(
        "VirelEngine.RenderTexture::Internal_SetSRGBReadWrite(VirelEngine.RenderTexture,System.Boolean)");
    ASSERT_TRUE(setFormat && setDepth && setWidth && setSRGB);
    RenderTextureTestCaps caps;
    RenderTextureTestDevice device;
    const int kDefaultRenderTextureFormatSlot = 188;
    // The value 9 differs from the format values set below, so reading 9 after setting 7 shows
    // that the device was asked.
    device.SetAnswer(kDefaultRenderTextureFormatSlot, int(9));
    SetGfxDevice(&device);
    m_Native = Object::Produce<RenderTexture>(0, kMemBaseObject);
    m_Native->SetWidth(16);
    m_Native->SetHeight(16);
    m_Native->SetDepthFormat(0);
    m_Native->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    const Ref managed = Managed(m_Native);

    struct Case
    {
        int32_t value;
        int32_t format; // afterwards
        bool refused;
    };
    // The order matters, as a refused value must leave the format of the case before. 27 is the
    // last value accepted; 28 and -1 lie just outside the two ends and both leave 27. The closing
    // 0 is the format expected again after the refusals.
    for (const Case& c : {Case{2, 2, false}, Case{7, 9, false}, Case{27, 27, false}, Case{28, 27, true},
                          Case{-1, 27, true}, Case{0, 0, false}})
    {
        ConsoleCapture console;
        EXPECT_EQ(Raised{}, RunAsManaged([&] { setFormat(managed, c.value); })) << c.value;
        EXPECT_EQ(c.format, m_Native->GetColorFormat()) << c.value;
        EXPECT_EQ(c.refused, console.Contains("Invalid RenderTextureFormat!")) << c.value;
    }

    ASSERT_TRUE(m_Native->Create());
    struct Refusal
    {
        const char* message;
        std::function<void()> set;
    };
    // Each request differs from what the texture holds: format 2 against 0, depth 24 against none,
    // width 32 against 16, sRGB on against off. A change that slipped through would therefore show
    // in the checks after the loop.
    const Refusal refusals[] = {
        {"Setting color format of already created render texture is not supported!", [&] { setFormat(managed, 2); }},
        {"Setting depth format of already created render texture is not supported!", [&] { setDepth(managed, 24); }},
        {"Setting width of already created render texture is not supported!", [&] { setWidth(managed, 32); }},
        {"Setting sRGB mode of already created render texture is not supported!", [&] { setSRGB(managed, true); }},
    };
    for (const Refusal& refusal : refusals)
    {
        // A new capture for each entry, so a message logged for an earlier one cannot satisfy this
        // check.
        ConsoleCapture console;
        EXPECT_EQ(Raised{}, RunAsManaged(refusal.set)) << refusal.message;
        EXPECT_TRUE(console.Contains(refusal.message)) << console.Text();
    }
    EXPECT_EQ(0, m_Native->GetColorFormat());
    EXPECT_EQ(0, m_Native->GetDepthFormat());
    EXPECT_EQ(16, m_Native->GetDataWidth());
    EXPECT_EQ(0u, m_Native->GetFlags() & RenderTexture::kFlagSRGB);
    // Comes while the device is still set, since the texture itself is deleted only in TearDown,
    // when this local device no longer exists.
    m_Native->Release();
    SetGfxDevice(nullptr);
}
} // namespace
