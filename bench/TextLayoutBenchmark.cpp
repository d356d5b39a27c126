// A paragraph of 2,000 characters in words of two to nine letters laid out through the script
// text generator's populate (wrapped at 400 pixels, DejaVu Sans at 16 pixels) on a font whose
// atlas already holds every glyph, against FreeType's own loop over the same text: the glyph
// index, FT_Load_Glyph with the font's load flags and the advance, per character. The layout
// reads rendered glyphs from the atlas's sorted lookup instead of loading outlines, so it
// should take no longer than the loop that only loads them.

#include "bench/BenchmarkMain.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Text/FontGlyphSource.h"
#include "Runtime/Text/Testing/FontTestSupport.h"
#include "Runtime/Text/TextGeneratorData.h"

#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
const int kFontSize = 16;
const size_t kParagraphLength = 2000;

std::vector<uint8_t> s_FontBytes;
std::unique_ptr<fonttest::FontTestScope> s_Scope;
fonttest::TestFont s_Font;
std::string s_Paragraph;

std::string MakeParagraph()
{
    const char* const words[] = {"lane",  "pins",   "strike", "spare", "gutter", "frame", "bowling",
                                 "ten",   "roll",   "hook",   "alley", "score",  "at",    "perfect",
                                 "split", "pocket", "throw",  "ball",  "of",     "turkey"};
    std::string text;
    uint32_t pick = 7;
    while (text.size() < kParagraphLength)
    {
        pick = pick * 1103515245u + 12345u;
        text += words[(pick >> 16) % (sizeof(words) / sizeof(words[0]))];
        text += (pick & 0x300) == 0 ? ", " : " ";
    }
    text.resize(kParagraphLength);
    return text;
}

void Layout(TextGeneratorData& data)
{
    FontGlyphSource glyphs(s_Font.Impl());
    int32_t errorBits = 0;
    data.Populate(core::string(s_Paragraph.c_str()), &glyphs, ColorRGBA32(255, 255, 255, 255), kFontSize, 0, false,
                  false, 1.0f, 1.0f, 0, 0, 1, 0, false, 0, Vector2f(400.0f, 2000.0f), Vector2f(0.5f, 0.5f), false,
                  false, false, errorBits);
}

void ParagraphThroughGenerator(benchmark::State& state)
{
    TextGeneratorData data;
    Layout(data); // the atlas holds every glyph from here on
    for (auto _ : state)
    {
        Layout(data);
        benchmark::DoNotOptimize(data.vertices.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kParagraphLength));
}

void ParagraphFreeTypeLoop(benchmark::State& state)
{
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0 ||
        FT_New_Memory_Face(library, s_FontBytes.data(), FT_Long(s_FontBytes.size()), 0, &face) != 0 ||
        FT_Set_Pixel_Sizes(face, 0, kFontSize) != 0)
    {
        state.SkipWithError("FreeType could not open DejaVu Sans");
        return;
    }
    for (auto _ : state)
    {
        FT_Pos advance = 0;
        for (char c : s_Paragraph)
        {
            const FT_UInt index = FT_Get_Char_Index(face, FT_ULong(static_cast<unsigned char>(c)));
            if (FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING) == 0)
                advance += face->glyph->advance.x;
        }
        benchmark::DoNotOptimize(advance);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kParagraphLength));
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

void SetUp()
{
    InitializeEngine();
    s_FontBytes = fonttest::DejaVuSans();
    s_Paragraph = MakeParagraph();
    s_Scope = std::make_unique<fonttest::FontTestScope>();
    // The recording device gives uploaded mesh and texture records back as a real device does.
    s_Scope->device.SetPassThroughAll(true);
    if (s_FontBytes.empty())
    {
        std::fprintf(stderr, "the text layout benchmark needs fonts-dejavu-core (DejaVuSans.ttf)\n");
        std::abort();
    }
    s_Font = fonttest::MakeDynamicFont(s_FontBytes, kFontSize, "DejaVu Sans");
    // The comparison only means something when the layout really places the glyphs.
    TextGeneratorData data;
    Layout(data);
    if (!data.populated || data.vertexCount != int32_t(kParagraphLength * 4 + 4) || data.lines.size() < 10 ||
        !(data.characters[0].charWidth > 0.0f))
    {
        std::fprintf(stderr, "the text layout benchmark could not lay its paragraph out\n");
        std::abort();
    }
}

void TearDown()
{
    s_Font = fonttest::TestFont();
    s_Scope.reset();
    CleanupEngine();
}
} // namespace

BENCHMARK(ParagraphThroughGenerator)->Unit(benchmark::kMicrosecond);
BENCHMARK(ParagraphFreeTypeLoop)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"2,000-character paragraph laid out through the text generator on a warm atlas, time relative to FreeType "
         "loading each glyph and its advance",
         "ParagraphThroughGenerator", "ParagraphFreeTypeLoop", kAtMost, 1.0},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
