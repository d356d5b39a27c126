#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Text/Font.h"
#include "Runtime/Text/FontFaces.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace
{
using namespace TextRendering;

// A font without data of its own finds its family's faces among the system's fonts, through the
// queries this layer installs.
TEST(SystemFontFaces, AFontFindsDejaVuSansBoldByItsFamily)
{
    ASSERT_NE(nullptr, ObjectTestSupport::PrepareTypeRegistry(Font::kPersistentTypeID, &RegisterFontClass));
    const bool startedHere = GetFreeTypeLibrary() == nullptr;
    if (startedHere)
        InitializeFreeType();
    Font* font = Object::Produce<Font>();
    ASSERT_NE(nullptr, font);
    font->Reset();
    font->GetImpl().GetFontNames().push_back(core::string("DejaVu Sans", kMemFont));

    FT_Face bold = font->GetImpl().FindFaceForCharacter(kFontStyleBold, 'A');
    ASSERT_NE(nullptr, bold);
    EXPECT_STREQ("DejaVu Sans", bold->family_name);
    EXPECT_EQ(kFontStyleBold, GetFaceStyle(bold));
    FT_Face regular = font->GetImpl().FindFaceForCharacter(0, 'A');
    ASSERT_NE(nullptr, regular);
    EXPECT_EQ(0, GetFaceStyle(regular));
    // A family the system lacks has no face, and no substitute stands in for it.
    font->GetImpl().GetFontNames()[0] = core::string("No Such Family", kMemFont);
    EXPECT_EQ(nullptr, font->GetImpl().GetFaceCache().GetFace(FontFaceKey("No Such Family", 0)));

    Object::Delete(font);
    if (startedHere)
        CleanupFreeType();
}
} // namespace
