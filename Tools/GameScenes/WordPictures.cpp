/*
 * Draws words with FreeType as 8-bit coverage and blends them into framed, coloured sprites.
 * DrawWords picks a face for each character, measures the line, shrinks it once if it is too wide
 * and then renders glyph by glyph. MakeWordPicture lays that coverage and its shadow over a bar,
 * and AddBannerSprites hands five such sprites to the animator. The faces carry state between the
 * steps: SizeFaces must set their size and transform before Advance measures, and each load
 * overwrites the face's one glyph slot.
 */
#include "Tools/GameScenes/WordPictures.h"

#include "Kits/ozmirt/ozmirt.h"
#include "Managed/Game/PanelAnimator.h"
#include "Managed/VirelEngine/SpritesAndTextures.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/Renderers/Sprite.h"
#include "Runtime/Text/Font.h"
#include "Runtime/Text/FontFaces.h"
#include "Runtime/Textures/Texture2D.h"
#include "Tools/GameScenes/BowlingScene.h"
#include "Tools/GameScenes/InterfaceSprites.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>

namespace Bowling
{
namespace
{
constexpr int kWordPictureWidth = 512;
constexpr int kWordPictureHeight = 128;
constexpr int kWordPictureFrame = 8;
constexpr int kWordPixelHeight = 76;

// The face is borrowed from the font that found it, so nothing here releases it.
struct Glyph
{
    FT_Face face;
    FT_UInt index;
};

// The face and glyph of each character, from the font's faces or the built-in font's.
bool FindGlyphs(TextRendering::FontImpl& font, const char* words, std::vector<Glyph>& glyphs)
{
    for (const char* c = words; *c != 0; ++c)
    {
        // One byte is one character code, with no UTF-8 decoding. The cast keeps bytes above 127
        // from turning negative: 0xE9 is looked up as U+00E9.
        const uint32_t code = uint8_t(*c);
        FT_Face face = font.FindFaceForCharacter(TextRendering::kFontStyleBold, code);
        if (face == nullptr)
            if (TextRendering::Font* builtin = TextRendering::GetBuiltinFont();
                builtin != nullptr && &builtin->GetImpl() != &font)
                face = builtin->GetImpl().FindFaceForCharacter(TextRendering::kFontStyleBold, code);
        // FreeType answers 0 for a character the face lacks, so a missing face and a missing glyph
        // end in the same error.
        const FT_UInt index = face != nullptr ? FT_Get_Char_Index(face, code) : 0;
        if (index == 0)
        {
            ErrorStringMsg("The words \"%s\" cannot be drawn: no face of the font holds the character U+%04X.", words,
                           code);
            return false;
        }
        glyphs.push_back({face, index});
    }
    return true;
}

// Each face at the pixel height, its bold simulated when it has none of its own.
bool SizeFaces(const std::vector<Glyph>& glyphs, int32_t pixelHeight)
{
    for (const Glyph& glyph : glyphs)
    {
        // The matrix is in 16.16 fixed point: 0x14000 is 1.25, which widens a face without a bold
        // style by a quarter, and 0x10000 leaves it as it is. Heights do not change.
        FT_Matrix matrix = {(glyph.face->style_flags & FT_STYLE_FLAG_BOLD) == 0 ? 0x14000 : 0x10000, 0, 0, 0x10000};
        FT_Set_Transform(glyph.face, &matrix, nullptr);
        if (FT_Set_Pixel_Sizes(glyph.face, 0, FT_UInt(pixelHeight)) != 0)
            return false;
    }
    return true;
}

// The pen's advance from the glyph to the next, kerning included, in 26.6 pixels.
FT_Pos Advance(const std::vector<Glyph>& glyphs, size_t i)
{
    FT_Pos advance = 0;
    if (FT_Load_Glyph(glyphs[i].face, glyphs[i].index, FT_LOAD_DEFAULT) == 0)
        advance = glyphs[i].face->glyph->advance.x;
    // Glyph indices mean something only within their own face, so a pair from two faces gets no
    // kerning.
    if (i + 1 < glyphs.size() && glyphs[i + 1].face == glyphs[i].face && FT_HAS_KERNING(glyphs[i].face))
    {
        FT_Vector kerning;
        if (FT_Get_Kerning(glyphs[i].face, glyphs[i].index, glyphs[i + 1].index, FT_KERNING_DEFAULT, &kerning) == 0)
            advance += kerning.x;
    }
    return advance;
}
} // namespace

bool DrawWords(TextRendering::FontImpl& font, const char* words, int32_t pixelHeight, int32_t width, int32_t height,
               std::vector<uint8_t>& coverage)
{
    // Cleared first and filled only after the last failure return, so a caller never finds old
    // coverage after a false.
    coverage.clear();
    std::vector<Glyph> glyphs;
    if (words == nullptr || width <= 0 || height <= 0 || pixelHeight <= 0 || !FindGlyphs(font, words, glyphs) ||
        glyphs.empty())
        return false;
    // A line too wide for the picture is drawn again at the height that fits it.
    FT_Pos line = 0;
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        if (!SizeFaces(glyphs, pixelHeight))
            return false;
        line = 0;
        for (size_t i = 0; i < glyphs.size(); ++i)
            line += Advance(glyphs, i);
        if ((line >> 6) <= width || attempt == 1)
            break;
        // The line is in 1/64 pixel, hence the shift; the added 1 makes up for the fraction it
        // drops. At height 76, a 600 pixel line in a width of 480 gives 76 * 480 / 601 = 60. The
        // second attempt is taken as it comes.
        pixelHeight = std::max<int32_t>(1, int32_t(int64_t(pixelHeight) * width / ((line >> 6) + 1)));
    }
    // The first glyph's face sets the baseline for the whole line, even when other characters come
    // from another face.
    const FT_Size_Metrics& metrics = glyphs[0].face->size->metrics;
    const int32_t ascender = int32_t(metrics.ascender >> 6);
    // FreeType's descender is negative below the baseline, so it is negated. With height 112,
    // ascender 70 and descender 18, the baseline lies at (112 - 88) / 2 + 70 = 82 rows from the
    // top.
    const int32_t descender = int32_t(-metrics.descender >> 6);
    // The baseline, in rows from the top, so that the line's ascent and descent sit centred.
    const int32_t baseline = (height - (ascender + descender)) / 2 + ascender;
    // Half the spare width, in 1/64 pixel. It is negative if the line is still too wide, and the
    // bounds test below then crops both ends.
    FT_Pos pen = (FT_Pos(width) * 64 - line) / 2;
    coverage.assign(size_t(width) * size_t(height), 0);
    for (size_t i = 0; i < glyphs.size(); ++i)
    {
        const Glyph& glyph = glyphs[i];
        if (FT_Load_Glyph(glyph.face, glyph.index, FT_LOAD_RENDER) != 0)
            continue;
        const FT_GlyphSlot slot = glyph.face->glyph;
        const FT_Bitmap& bitmap = slot->bitmap;
        if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY)
            for (unsigned int row = 0; row < bitmap.rows; ++row)
                for (unsigned int column = 0; column < bitmap.width; ++column)
                {
                    const int64_t x = (pen >> 6) + slot->bitmap_left + int64_t(column);
                    const int64_t fromTop = baseline - slot->bitmap_top + int64_t(row);
                    if (x < 0 || x >= width || fromTop < 0 || fromTop >= height)
                        continue;
                    // FreeType's rows run down from the top, so the row is flipped. Where
                    // neighbouring glyphs overlap, the stronger coverage stays instead of being
                    // overwritten by an empty edge.
                    uint8_t& to = coverage[size_t(height - 1 - fromTop) * size_t(width) + size_t(x)];
                    to = std::max(to, bitmap.buffer[int64_t(row) * bitmap.pitch + column]);
                }
        // Advance loads the glyph again into the same slot, so it must come after the bitmap has
        // been copied.
        pen += Advance(glyphs, i);
    }
    // The faces belong to the font and outlive this call; a transform left on them would widen
    // glyphs loaded later.
    for (const Glyph& glyph : glyphs)
        FT_Set_Transform(glyph.face, nullptr, nullptr);
    return true;
}

VirelEngine::Sprite* MakeWordPicture(SceneMaker& maker, const WordPicture& picture)
{
    const int width = kWordPictureWidth;
    const int height = kWordPictureHeight;
    Texture2D* texture = dynamic_cast<Texture2D*>(maker.AddAsset(Texture2D::kPersistentTypeID, picture.name));
    Sprite* sprite = dynamic_cast<Sprite*>(maker.AddAsset(Sprite::kPersistentTypeID, picture.name));
    if (texture == nullptr || sprite == nullptr ||
        !texture->InitTexture(width, height, kTexFormatARGB32, Texture2D::kMipmapMask, 1))
    {
        ErrorStringMsg("The picture %s cannot be made.", picture.name);
        return nullptr;
    }
    // Stays empty when the font is missing or the drawing fails; coverage() then answers 0
    // everywhere and the plain bar is still painted.
    std::vector<uint8_t> words;
    auto* font = dynamic_cast<TextRendering::Font*>(maker.BuiltinFont());
    if (font == nullptr)
        ErrorStringMsg("The picture %s shows no words: the game's font is missing.", picture.name);
    else if (!DrawWords(font->GetImpl(), picture.words, kWordPixelHeight, width - 4 * kWordPictureFrame,
                        height - 2 * kWordPictureFrame, words))
        ErrorStringMsg("The picture %s shows no words: \"%s\" cannot be drawn with the game's font.", picture.name,
                       picture.words);
    // The words' coverage at a pixel of the picture (0 off the words), and its shadow's, which
    // lies a little below and to the right.
    const int insetX = 2 * kWordPictureFrame;
    const int insetY = kWordPictureFrame;
    // Must match the size given to DrawWords, 480 x 112, because coverage() uses it as the row
    // stride.
    const int wordsWidth = width - 4 * kWordPictureFrame;
    const int wordsHeight = height - 2 * kWordPictureFrame;
    auto coverage = [&](int x, int y) -> int
    {
        const int wx = x - insetX, wy = y - insetY;
        if (words.empty() || wx < 0 || wy < 0 || wx >= wordsWidth || wy >= wordsHeight)
            return 0;
        return words[size_t(wy) * size_t(wordsWidth) + size_t(wx)];
    };
    uint8_t* pixels = texture->GetRawImageDataForWrite();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            // Four bytes a pixel with alpha first, so the colours start at byte 1.
            uint8_t* pixel = pixels + (size_t(y) * width + size_t(x)) * 4;
            const bool frame = x < kWordPictureFrame || y < kWordPictureFrame || x >= width - kWordPictureFrame ||
                               y >= height - kWordPictureFrame;
            const int word = coverage(x, y);
            // Rows rise upwards, so reading 3 pixels left and 3 up makes the shadow fall right and
            // down.
            const int shadow = coverage(x - 3, y + 3);
            pixel[0] = 255;
            for (int c = 0; c < 3; ++c)
            {
                const int bar = frame ? picture.colour[c] / 2 : picture.colour[c];
                // Full shadow takes three quarters off the bar: 230 becomes 230 - 172 = 58. The
                // white is blended last and so covers the shadow: full coverage gives 58 + 197 =
                // 255.
                const int shaded = bar - (bar * 3 / 4) * shadow / 255;
                pixel[1 + c] = uint8_t(shaded + (255 - shaded) * word / 255);
            }
        }
    // The smaller levels are computed from the pixels just written, so this has to follow the
    // loop.
    texture->RebuildMipMap();
    VirelEngine::Sprite* covered = CoverTexture(*sprite, *texture, 0.0f);
    sprite->SetPixelsToUnits(200.0f);
    return covered;
}

void AddBannerSprites(SceneMaker& maker, PanelAnimator* animator)
{
    if (animator == nullptr)
        return;
    const WordPicture banners[] = {{"StrikeBanner", "Strike!", {230, 60, 40}},
                                   {"SpareBanner", "Spare!", {40, 120, 230}},
                                   {"DoubleBanner", "Double!", {240, 170, 30}},
                                   {"TurkeyBanner", "Triple!", {150, 60, 200}},
                                   {"GutterBanner", "Gutter Ball", {110, 110, 110}}};
    // One slot for each entry of banners, at the same index. A picture that could not be made
    // leaves its slot null and the later ones keep their places.
    OzmirtArray* sprites = ozmirt_array_new(VirelEngine::Sprite::s_Class, 5);
    for (uint32_t i = 0; i < 5; ++i)
        if (VirelEngine::Sprite* sprite = MakeWordPicture(maker, banners[i]))
            *static_cast<OzmirtObject**>(ozmirt_array_addr(sprites, int32_t(sizeof(void*)), i)) =
                reinterpret_cast<OzmirtObject*>(sprite);
    animator->bannerSprites = sprites;
}
} // namespace Bowling
