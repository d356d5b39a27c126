#pragma once
// Words drawn into pictures when the scene is built, with the game's font: the engine's font
// finds the face holding each character (its own faces, else the built-in font's) and FreeType
// renders the glyphs; the pictures are the scene's assets (the result banners and the
// congratulation). Main thread, while a scene is built; a character no face holds is logged and
// the drawing answers false.

#include <cstdint>
#include <vector>

namespace TextRendering
{
class FontImpl;
}
namespace VirelEngine
{
struct Sprite;
}

namespace Bowling
{
class SceneMaker;
struct PanelAnimator;

// The coverage (0 to 255) of the words drawn in bold at the pixel height on one line, centred in
// an image of width x height, row 0 at the bottom as textures hold their rows; the line is
// scaled down to fit the width when it is wider. False, with the coverage empty, when a character
// cannot be drawn.
bool DrawWords(TextRendering::FontImpl& font, const char* words, int32_t pixelHeight, int32_t width, int32_t height,
               std::vector<uint8_t>& coverage);

// A picture of words on a bar of the colour with a frame of its darker shade, the words white
// over a dark shadow, drawn with the game's font: a texture of its own with mips for the small
// sizes it springs in and out through, bilinear and clamped so that its frame does not bleed
// round the edges, at two pixels a point as the interface is laid out. No script reads its
// pixels, so it keeps no CPU copy once on the device. Without the font (or a face for one of
// its characters) the bar shows without its words, and that is logged.
struct WordPicture
{
    const char* name;
    const char* words;
    uint8_t colour[3];
};
VirelEngine::Sprite* MakeWordPicture(SceneMaker& maker, const WordPicture& picture);

// The result banner's pictures, in banner order (strike, spare, two and three strikes in a row,
// gutter ball), a word or two each, as the animator's sprites.
void AddBannerSprites(SceneMaker& maker, PanelAnimator* animator);
} // namespace Bowling
