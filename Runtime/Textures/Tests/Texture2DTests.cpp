/*
 * Creates a Texture2D through CreateTexture2DObject and checks that InitTexture takes sides up to
 * 16384, and that a refused size logs a message and leaves the earlier 76 x 76 texture in place.
 */
#include "Runtime/Textures/Texture2D.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Persistent/Testing/ObjectTransferTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{
// Engine objects end through Object::Delete and not plain delete; unique_ptr calls this only for a
// non-null pointer.
struct TextureDeleter
{
    void operator()(Object* object) const { Object::Delete(object); }
};
typedef std::unique_ptr<Texture2D, TextureDeleter> TexturePtr;

TEST(Texture2DTest, ACreatedTextureIsEmptyAndInitialisesWithinTheLimits)
{
    TexturePtr texture(CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
    ASSERT_NE(texture, nullptr);
    EXPECT_NE(texture->GetInstanceID(), 0);
    EXPECT_EQ(texture->GetDataWidth(), 0);
    EXPECT_EQ(texture->GetRawImageDataSize(), 0u);

    EXPECT_TRUE(texture->InitTexture(76, 76, kTexFormatARGB32, 0, 1));
    EXPECT_EQ(texture->GetRawImageDataSize(), 76u * 76u * 4u);
    // One past the largest side and one negative value, each tried as width and as height.
    for (int side : {16385, -1})
    {
        ConsoleCapture capture;
        EXPECT_FALSE(texture->InitTexture(side, 4, kTexFormatARGB32, 0, 1));
        EXPECT_FALSE(texture->InitTexture(4, side, kTexFormatARGB32, 0, 1));
        EXPECT_TRUE(capture.Contains("Texture has out of range width / height")) << capture.Text();
        EXPECT_EQ(texture->GetDataWidth(), 76);
    }
    EXPECT_TRUE(texture->InitTexture(16384, 1, kTexFormatAlpha8, 0, 1));
}

} // namespace
