// Fonts and text from outside data: a font read from a mutated stored form, whose font file is
// mutated too, and mutated rich text laid out with it.
//
// Input: byte 0 picks the font: bit 0 reads the stored form through the tree the running font
// describes (the checked read) instead of the streamed read; bit 1 lays the text out with the
// font read, else with a dynamic font of DejaVu Sans (fonts-dejavu-core) made at start. Bytes 1-4
// are the stored form's length S, then S bytes of it. A stored font without font bytes gets
// DejaVu Sans instead, changed by the edits that follow: one byte E, then E groups of an offset
// into the file (4 bytes) and the byte written there. The font read is used as a loaded one is:
// after-load (faces opened from the data, metrics, the atlas reset over the target's own
// texture), a fixed text's characters requested at two sizes and styles, and its glyph lookups.
//
// What is left is the layout: four bytes choose it (size, style, width limit, alignment and
// anchor, the rich-text and best-fit flags, the pixel scale), the rest is the text, UTF-8 with
// whatever markup it holds. It is laid out through the script text generator's populate and
// into a cached text mesh; atlases live on a recording device. Every record the layout hands out
// must stay inside the arrays it was given: the vertex count within the vertices, one character
// record per laid-out character plus the line end. Nothing may crash, leak, hang, touch memory
// outside its buffers or allocate what the input does not hold; reads may log.
//
// Speed: 18 inputs a second before the test device mirrored the atlas uploads row by row
// instead of texel by texel, 88 after; 276 before the edited font file was kept for the run
// instead of copied whole for every input, 346 after. (Inputs a second over 15 s from
// the seed corpus, leak check off, on a machine shared with other builds at load 40 to 70.)

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Strings/UTF16String.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Persistent/ObjectReading.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/MemoryCacherReadBlocks.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Text/CachedTextMesh.h"
#include "Runtime/Text/FontGlyphSource.h"
#include "Runtime/Text/Testing/FontTestSupport.h"
#include "Runtime/Text/TextGeneratorData.h"
#include "Runtime/Text/TextMeshGenerator.h"
#include "fuzz/FuzzSupport.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using TextRendering::Font;
using TextRendering::FontImpl;

namespace
{
std::unique_ptr<fonttest::FontTestScope> s_Scope;
fonttest::TestFont s_Font;
std::vector<uint8_t> s_DejaVu;
TypeTree* s_FontTree = nullptr;
Texture2D* s_Texture = nullptr;

void LayRichTextOut(FontImpl& font, const uint8_t* data, size_t size)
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
    FontGlyphSource glyphs(font);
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
        utf16.GetData(), utf16.GetLength(), &font, anchor, kCachedTextMeshAlignmentFromAnchor, (flags & 4) != 0, true,
        ColorRGBA32(255, 255, 255, 255), fontSize, flags & 3, width, 16.0f, 1.0f, pixelScale);
    FuzzCheck(entry.cursorPositions.size() <= size_t(utf16.GetLength()) + 1);
    const Rectf rect(0.0f, 0.0f, width, width);
    entry.GetCursorPosition(rect, int32_t(length));
    entry.GetCharacterIndexAtPosition(rect, Vector2f(width / 2.0f, width / 3.0f));
    // A few entries at most live across inputs.
    if (GetCachedTextMeshCount() > 8)
        ReleaseAllTextMeshes();
}

uint32_t ReadWord(const uint8_t* bytes)
{
    uint32_t word = 0;
    std::memcpy(&word, bytes, sizeof(word));
    return word;
}

void ReadStoredFont(const uint8_t* data, size_t size, bool checked, Font& font)
{
    const uint8_t* block = data;
    MemoryCacherReadBlocks reader(&block, size, size == 0 ? 1 : size);
    if (checked)
    {
        CheckedReadTransfer transfer(0);
        transfer.SetupRead(reader, 0, size, *s_FontTree);
        TransferObjectCheckedRead(font, transfer);
        transfer.EndRead();
        return;
    }
    BinaryReadTransfer transfer(0);
    transfer.GetCursor().Open(reader, 0, size);
    font.VirtualTransferRead(transfer);
    transfer.GetCursor().Close();
}

// The stored font of the input, loaded; data and size move past what it took.
Font* LoadStoredFont(const uint8_t*& data, size_t& size, bool checked)
{
    const size_t storedSize = ReadWord(data) <= size - 4 ? ReadWord(data) : size - 4;
    const uint8_t* stored = data + 4;
    data += 4 + storedSize;
    size -= 4 + storedSize;
    size_t edits = 0;
    if (size > 0)
    {
        edits = data[0];
        data += 1;
        size -= 1;
    }
    const uint8_t* editBytes = data;
    edits = edits * 5 <= size ? edits : size / 5;
    data += edits * 5;
    size -= edits * 5;

    Font* font = Object::Produce<Font>();
    FuzzCheck(font != nullptr);
    font->Reset();
    ReadStoredFont(stored, storedSize, checked, *font);
    FontImpl& impl = font->GetImpl();
    if (impl.GetFontData().empty())
    {
        // The edits go into a copy kept for the run and are taken out again once the font has
        // its own bytes, so no input pays for a fresh copy of the whole file.
        static std::vector<uint8_t> s_Mutated = s_DejaVu;
        for (size_t i = 0; i < edits; ++i)
            s_Mutated[ReadWord(editBytes + 5 * i) % s_Mutated.size()] = editBytes[5 * i + 4];
        impl.SetFontData(s_Mutated.data(), s_Mutated.size());
        for (size_t i = 0; i < edits; ++i)
        {
            const size_t at = ReadWord(editBytes + 5 * i) % s_Mutated.size();
            s_Mutated[at] = s_DejaVu[at];
        }
    }
    // References of the stored form name nothing here; the target's texture takes the atlas.
    font->SetDefaultMaterial(PPtr<Material>());
    font->SetTexture(PPtr<Texture>(s_Texture));
    impl.GetFallbackFonts().clear();
    font->AwakeFromLoad(kDidLoadFromDisk);

    static const uint16_t kText[] = {'H', 'e', 'l', 'l', 'o', ' ', 0xC4, 0x3A9, 0x2014, '\t', 0x4E00, 'W'};
    const int32_t count = int32_t(sizeof(kText) / sizeof(kText[0]));
    impl.RequestCharacters(kText, count, 0, 0, nullptr, 1.0f);
    impl.RequestCharacters(kText, count, 31, TextRendering::kFontStyleBold | TextRendering::kFontStyleItalic, nullptr,
                           2.0f);
    for (uint16_t c : kText)
    {
        Rectf uv, vert;
        bool flipped = false;
        int32_t errors = 0;
        impl.GetCharacterInfo(c, 0, 0, uv, vert, flipped, errors, 1.0f);
        impl.GetCharacterAdvance(c, 31, 3, errors, 2.0f);
        impl.HasCharacter(c);
    }
    impl.GetCharactersThatFit(kText, count, 0, 0, 50.0f);
    return font;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngine(argc, argv);
    FuzzCheck(InitializeEngine());
    s_Scope = std::make_unique<fonttest::FontTestScope>();
    // Uploaded records go back to their owners as on a real device.
    s_Scope->device.SetPassThroughAll(true);
    s_DejaVu = fonttest::DejaVuSans();
    FuzzCheck(!s_DejaVu.empty());
    s_Font = fonttest::MakeDynamicFont(s_DejaVu, 16, "DejaVu Sans");
    s_FontTree = new TypeTree();
    GenerateObjectTypeTree(*s_Font.font, *s_FontTree, 0);
    s_Texture = CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture);
    FuzzCheck(s_Texture != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    const uint8_t mode = data[0];
    const uint8_t* rest = data + 1;
    size_t restSize = size - 1;
    Font* read = LoadStoredFont(rest, restSize, (mode & 1) != 0);
    if ((mode & 2) != 0)
    {
        LayRichTextOut(read->GetImpl(), rest, restSize);
        // Entries name their font by instance id; none outlives the font read.
        ReleaseAllTextMeshes();
    }
    else
        LayRichTextOut(s_Font.Impl(), rest, restSize);
    Object::Delete(read);
    // The recording device keeps what it was sent; one input's records are enough.
    s_Scope->device.Clear();
    s_Scope->device.subUploads.clear();
    return 0;
}
