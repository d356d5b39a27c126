// Textures as scripts reach them: creation (and its refusal, which leaves no object behind), size,
// wrap mode and texel size, the built-in white texture, and the bilinear read with its exception
// for a texture that is not readable.
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Textures/Texture2D.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"
#include "artifacts/generated/common/runtime/Tests/BindingTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using bindingstest::Raised;
using bindingstest::Resolve;
using bindingstest::RunAsManaged;

typedef OzmirtObject* Ref;

// Remembers the instance id of every texture a test obtains through NativeOf or adds by hand, so
// TearDown can delete them even when an ASSERT ends the test early.
class TextureBindingsTest : public bindingstest::BindingTest
{
protected:
    void SetUp() override
    {
        BindingTest::SetUp();
        // ASSERT works here because SetUp returns void. When it fails, gtest skips the test body
        // but still runs TearDown, which then walks an empty m_Made.
        ASSERT_NE(nullptr,
                  ObjectTestSupport::PrepareTypeRegistry(Texture2D::kPersistentTypeID, &RegisterTextureClasses));
        // A managed object of the texture class, as a script's constructor has it.
        Texture2D* probe = CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture);
        // The class is taken from the managed side of a throwaway native texture. Only the class
        // pointer is kept, so the probe can go at once, and each test then builds its own empty
        // managed objects from it.
        m_TextureClass = ozmirt_object_get_class(Managed(probe));
        Object::Delete(probe);
    }
    void TearDown() override
    {
        // Ids are stored instead of pointers because one texture may be listed several times: the
        // creation test calls NativeOf on its linear texture three times. After the first delete
        // the id no longer resolves, so the later entries are skipped and nothing is deleted
        // twice.
        for (int32_t id : m_Made)
            if (Object* object = Object::IDToPointer(id))
                Object::Delete(object);
        BindingTest::TearDown();
    }
    Texture2D* NativeOf(Ref managed)
    {
        // Null means that no native texture is attached to the managed object. Such a result is
        // returned to the caller and not recorded.
        Texture2D* texture = static_cast<Texture2D*>(ManagedRuntime::GetCachedPtr(managed));
        if (texture != nullptr)
            m_Made.push_back(texture->GetInstanceID());
        return texture;
    }

    OzmirtClass* m_TextureClass = nullptr;
    std::vector<int32_t> m_Made;
};

TEST_F(TextureBindingsTest, CreationMakesTheTextureOrRaisesLeavingNothingBehind)
{
    // The cast inside Resolve is not checked by the compiler, so this pointer type has to follow
    // the signature string by hand: the texture format travels as int32_t and the IntPtr as void*.
    typedef void (*Create)(Ref, int32_t, int32_t, int32_t, bool, bool, void*);
    Create create = Resolve<Create>("VirelEngine.Texture2D::Internal_Create(VirelEngine.Texture2D,System.Int32,"
                                    "System.Int32,VirelEngine.TextureFormat,System.Boolean,System.Boolean,System."
                                    "IntPtr)");
    typedef int32_t (*GetInt)(Ref);
    GetInt width = Resolve<GetInt>("VirelEngine.Texture::Internal_GetWidth(VirelEngine.Texture)");
    GetInt height = Resolve<GetInt>("VirelEngine.Texture::Internal_GetHeight(VirelEngine.Texture)");
    ASSERT_TRUE(create && width && height);

    Ref managed = ozmirt_object_new(m_TextureClass);
    EXPECT_EQ(Raised{}, RunAsManaged([&] { create(managed, 64, 32, kTexFormatRGBA32, true, false, nullptr); }));
    Texture2D* texture = NativeOf(managed);
    ASSERT_NE(nullptr, texture);
    // A full chain for 64 x 32 halves the larger side down to one: 64, 32, 16, 8, 4, 2, 1, which
    // is seven levels.
    EXPECT_EQ(7, texture->GetMipmapCount());
    EXPECT_EQ(1, texture->GetStoredColorSpace()) << "sRGB unless linear was asked";
    int32_t w = 0, h = 0;
    RunAsManaged(
        [&]
        {
            w = width(managed);
            h = height(managed);
        });
    EXPECT_EQ(64, w);
    EXPECT_EQ(32, h);

    // Both flags are the reverse of the first creation: no mip chain leaves a single level, and
    // linear stores colour space 0 instead of 1.
    Ref linear = ozmirt_object_new(m_TextureClass);
    RunAsManaged([&] { create(linear, 4, 4, kTexFormatRGBA32, false, true, nullptr); });
    ASSERT_NE(nullptr, NativeOf(linear));
    EXPECT_EQ(0, NativeOf(linear)->GetStoredColorSpace());
    EXPECT_EQ(1, NativeOf(linear)->GetMipmapCount());

    const Raised invalid = {"VirelEngine.VirelException", "Failed to create texture because of invalid parameters.",
                            ""};
    struct Refused
    {
        int32_t width, height, format;
    };
    // Every row has exactly one bad value, either a width, a height or a format, so a failure
    // points at one check. The trace below names the row.
    for (const Refused& c : {Refused{16385, 4, kTexFormatRGBA32}, Refused{-1, 4, kTexFormatRGBA32},
                             Refused{4, -64, kTexFormatRGBA32}, Refused{4, 4, 40}, Refused{4, 4, -3}})
    {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " format " +
                     std::to_string(c.format));
        // The count is taken anew for each row and before the call, so a native texture left
        // behind by one refusal shows up in that row.
        const size_t before = Object::GetRegisteredObjectCount();
        Ref refused = ozmirt_object_new(m_TextureClass);
        bindingstest::LogRecord log;
        EXPECT_EQ(invalid, RunAsManaged([&] { create(refused, c.width, c.height, c.format, false, false, nullptr); }));
        // The managed object survives the refusal, so its cached pointer has to be empty or it
        // would refer to a deleted texture.
        EXPECT_EQ(nullptr, ManagedRuntime::GetCachedPtr(refused));
        EXPECT_EQ(before, Object::GetRegisteredObjectCount()) << "the half-made texture is deleted";
    }
}

TEST_F(TextureBindingsTest, WrapModeTexelSizeAndTheWhiteTexture)
{
    typedef int32_t (*GetInt)(Ref);
    GetInt wrapMode = Resolve<GetInt>("VirelEngine.Texture::get_wrapMode()");
    // The vector is written through a pointer to the caller's slot and is not a return value. The
    // slot is zeroed before the call, so a binding that wrote nothing would fail the checks.
    typedef void (*GetVector2)(Ref, Bindings::ManagedVector2*);
    GetVector2 texelSize = Resolve<GetVector2>("VirelEngine.Texture::INTERNAL_get_texelSize(VirelEngine.Vector2&)");
    typedef Ref (*GetObject)();
    GetObject white = Resolve<GetObject>("VirelEngine.Texture2D::get_whiteTexture()");
    ASSERT_TRUE(wrapMode && texelSize && white);

    Texture2D* texture = CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture);
    m_Made.push_back(texture->GetInstanceID());
    ASSERT_TRUE(texture->InitTexture(8, 4, kTexFormatRGBA32, 0, 1));
    texture->SetWrapMode(1);
    int32_t mode = 0;
    Bindings::ManagedVector2 size = {};
    Ref whiteTexture = nullptr;
    EXPECT_EQ(Raised{}, RunAsManaged(
                            [&]
                            {
                                mode = wrapMode(Managed(texture));
                                texelSize(Managed(texture), &size);
                                whiteTexture = white();
                            }));
    EXPECT_EQ(1, mode);
    // Texel size is one over each side, so 8 x 4 gives 0.125 and 0.25. The unequal sides reveal
    // swapped axes.
    EXPECT_FLOAT_EQ(1.0f / 8.0f, size.x);
    EXPECT_FLOAT_EQ(1.0f / 4.0f, size.y);
    Texture2D* whiteNative = NativeOf(whiteTexture);
    ASSERT_NE(nullptr, whiteNative);
    EXPECT_EQ(1.0f, whiteNative->GetPixelBilinear(0, 0.3f, 0.7f).g);
    // The script getter and the native function have to hand out the same object, hence the
    // comparison of pointers and not of pixels.
    EXPECT_EQ(whiteNative, GetBuiltinWhiteTexture()) << "made once";
}

TEST_F(TextureBindingsTest, TheBilinearReadRaisesForATextureThatIsNotReadable)
{
    typedef void (*Bilinear)(Ref, float, float, Bindings::ManagedColor*);
    Bilinear bilinear = Resolve<Bilinear>("VirelEngine.Texture2D::INTERNAL_CALL_GetPixelBilinear(VirelEngine."
                                          "Texture2D,System.Single,System.Single,VirelEngine.Color&)");
    ASSERT_NE(nullptr, bilinear);
    Texture2D* texture = CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture);
    m_Made.push_back(texture->GetInstanceID());
    // The name is set because the exception text quotes it.
    texture->SetName("Skin");
    ASSERT_TRUE(texture->InitTexture(2, 2, kTexFormatRGBA32, 0, 1));
    // All four texels are the same opaque red, so the blend at the centre is red whatever the
    // filter weights are: 255 becomes 1.0 and green stays 0.
    const ColorRGBA32 texels[4] = {ColorRGBA32(255, 0, 0, 255), ColorRGBA32(255, 0, 0, 255),
                                   ColorRGBA32(255, 0, 0, 255), ColorRGBA32(255, 0, 0, 255)};
    texture->SetPixels32(0, texels, 4);
    Bindings::ManagedColor color = {};
    EXPECT_EQ(Raised{}, RunAsManaged([&] { bilinear(Managed(texture), 0.5f, 0.5f, &color); }));
    EXPECT_FLOAT_EQ(1.0f, color.r);
    EXPECT_FLOAT_EQ(0.0f, color.g);

    // Only the readable flag changes between the two reads. The call and its coordinates stay the
    // same, so the exception can come from nothing else.
    texture->SetIsReadable(false);
    const Raised notReadable = {"VirelEngine.VirelException",
                                "Texture 'Skin' is not readable, the texture memory can not be accessed from scripts. "
                                "You can make the texture readable in the Texture Import Settings.",
                                ""};
    EXPECT_EQ(notReadable, RunAsManaged([&] { bilinear(Managed(texture), 0.5f, 0.5f, &color); }));
}
} // namespace
