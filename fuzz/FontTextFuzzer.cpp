// Fonts and text from outside data. Rich text laid out with a font: the first four bytes of the
// input choose the layout (size, style, width limit, alignment and anchor, the rich-text and
// best-fit flags, the pixel scale), the rest is the text, UTF-8 with whatever markup it holds. It
// is laid out through the script text generator's populate and into a cached text mesh with a
// dynamic font of DejaVu Sans (fonts-dejavu-core), whose atlas lives on a recording device.
// Every record the layout hands out must stay inside the arrays it was given: the vertex count
// within the vertices, one character record per laid-out character plus the line end.

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Strings/UTF16String.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Text/CachedTextMesh.h"
#include "Runtime/Text/FontGlyphSource.h"
#include "Runtime/Text/Testing/FontTestSupport.h"
#include "Runtime/Text/TextGeneratorData.h"
#include "Runtime/Text/TextMeshGenerator.h"
#include "fuzz/FuzzSupport.h"

#include <cmath>
#include <memory>
#include <vector>

namespace
{
std::unique_ptr<fonttest::FontTestScope> s_Scope;
fonttest::TestFont s_Font;

void LayRichTextOut(const uint8_t* data, size_t size)
{
    if (size < 4)
        return;
    const uint8_t sizeByte = data[0];
    const uint8_t flags = data[1];
    const float width = float(data[2]) * 2.0f;
    const int32_t anchor = data[3] % 10;
    const char* text = reinterpret_cast<const char*>(data + 4);
    const size_t length = size - 4;

    const core::string utf8(text, length, kMemTempAlloc);
    TextGeneratorData generated;
    FontGlyphSource glyphs(s_Font.Impl());
    int32_t errorBits = 0;
    const int32_t fontSize = sizeByte % 64;
    generated.Populate(utf8, &glyphs, ColorRGBA32(255, 255, 255, 255), fontSize, flags & 3, (flags & 4) != 0,
                       (flags & 8) != 0, 1.0f, 1.0f, 4, 40, (flags & 16) != 0 ? 1 : 0, (flags & 32) != 0 ? 1 : 0,
                       (flags & 64) != 0, anchor, Vector2f(width, width), Vector2f(0.5f, 0.5f), false,
                       (flags & 128) != 0, false, errorBits);
    FuzzCheck(generated.populated);
    FuzzCheck(generated.vertexCount >= 0 && size_t(generated.vertexCount) == generated.vertices.size());
    FuzzCheck(generated.characters.size() <= length + 1);
    FuzzCheck(generated.lines.size() <= generated.characters.size() + 1);

    // The same text as the immediate-mode GUI lays it out, at an odd pixel scale now and then.
    const UTF16String utf16(text, length, kMemTempAlloc);
    const float pixelScale = (sizeByte & 0x80) != 0 ? std::nanf("") : 1.0f + float(sizeByte & 3);
    CachedTextMesh& entry = GetCachedTextMesh(
        utf16.GetData(), utf16.GetLength(), &s_Font.Impl(), anchor, kCachedTextMeshAlignmentFromAnchor,
        (flags & 4) != 0, true, ColorRGBA32(255, 255, 255, 255), fontSize, flags & 3, width, 16.0f, 1.0f, pixelScale);
    FuzzCheck(entry.cursorPositions.size() <= size_t(utf16.GetLength()) + 1);
    const Rectf rect(0.0f, 0.0f, width, width);
    entry.GetCursorPosition(rect, int32_t(length));
    entry.GetCharacterIndexAtPosition(rect, Vector2f(width / 2.0f, width / 3.0f));
    // A few entries at most live across inputs.
    if (GetCachedTextMeshCount() > 8)
        ReleaseAllTextMeshes();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngine(argc, argv);
    FuzzCheck(InitializeEngine());
    s_Scope = std::make_unique<fonttest::FontTestScope>();
    // Uploaded records go back to their owners as on a real device.
    s_Scope->device.SetPassThroughAll(true);
    const std::vector<uint8_t> dejaVu = fonttest::DejaVuSans();
    FuzzCheck(!dejaVu.empty());
    s_Font = fonttest::MakeDynamicFont(dejaVu, 16, "DejaVu Sans");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LayRichTextOut(data, size);
    return 0;
}
