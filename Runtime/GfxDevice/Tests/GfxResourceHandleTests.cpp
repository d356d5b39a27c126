/*
 * Checks that texture and compute-buffer ids are separate types to the compiler yet bare 32-bit
 * values at run time. The assertions on the types stop the build when broken, while the one test
 * reads a handle's bytes, hash, validity, order and printed text.
 */
#include "Runtime/GfxDevice/GfxResourceHandle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <type_traits>

namespace
{
// One kind of id never stands for the other, nor for a raw integer, without being said.
static_assert(!std::is_convertible<TextureHandle, ComputeBufferHandle>::value &&
                  !std::is_convertible<ComputeBufferHandle, TextureHandle>::value,
              "a texture id is not a compute-buffer id");
// is_constructible also counts explicit constructors, so this is stricter than the conversion
// check above.
static_assert(!std::is_constructible<TextureHandle, ComputeBufferHandle>::value &&
                  !std::is_constructible<ComputeBufferHandle, TextureHandle>::value,
              "not even explicitly");
static_assert(!std::is_convertible<uint32_t, TextureHandle>::value &&
                  !std::is_convertible<TextureHandle, uint32_t>::value &&
                  !std::is_convertible<uint32_t, ComputeBufferHandle>::value &&
                  !std::is_convertible<ComputeBufferHandle, uint32_t>::value,
              "raw ids become handles only explicitly");

TEST(GfxResourceHandle, HoldsTheRawIdsBytesHashesAsItAndPrintsItsKind)
{
    const TextureHandle texture(0x01020304u);
    uint32_t raw = 0;
    std::memcpy(&raw, &texture, sizeof(raw));
    EXPECT_EQ(raw, 0x01020304u);
    EXPECT_EQ(core::hash<TextureHandle>()(texture), core::hash<uint32_t>()(0x01020304u));
    EXPECT_EQ(core::hash<ComputeBufferHandle>()(ComputeBufferHandle(7)), core::hash<uint32_t>()(7u));

    EXPECT_FALSE(TextureHandle().IsValid());
    EXPECT_FALSE(ComputeBufferHandle{}.IsValid());
    EXPECT_TRUE(texture.IsValid());
    EXPECT_LT(TextureHandle(3), TextureHandle(4));
    EXPECT_NE(TextureHandle(3), TextureHandle(4));

    // UniversalPrint is the printer googletest uses in failure messages, so a failed comparison
    // shows the kind of a handle beside its number. 0x01020304 is 16909060 in decimal.
    std::ostringstream out;
    ::testing::internal::UniversalPrint(texture, &out);
    out << ", ";
    ::testing::internal::UniversalPrint(ComputeBufferHandle(9), &out);
    EXPECT_EQ(out.str(), "texture 16909060, compute buffer 9");
}
} // namespace
