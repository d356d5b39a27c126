// Writes the seed corpus of fuzz_fonttext: a dynamic font and a bitmap font with glyph records
// and kerning, each for the streamed and the checked read and laid out with the font read or the
// target's own, stored without font bytes (so the target takes DejaVu Sans) and with a few edits
// of the font file, each followed by a rich text with bold, colour and size tags.

#include "Runtime/Materials/Material.h"
#include "Runtime/Objects/ObjectRuntime.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/BlockMemoryCacheWriter.h"
#include "Runtime/Text/Font.h"
#include "Runtime/Textures/Texture2D.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/SeedWriter.h"

#include <cstring>
#include <string>
#include <vector>

using TextRendering::Font;

namespace
{
void AppendWord(std::vector<uint8_t>& bytes, uint32_t word)
{
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&word);
    bytes.insert(bytes.end(), raw, raw + sizeof(word));
}

std::vector<uint8_t> Seed(Font& font, uint8_t mode, const std::vector<std::pair<uint32_t, uint8_t>>& edits)
{
    BlockMemoryCacheWriter writer(kMemTempAlloc);
    BinaryWriteTransfer transfer(0);
    transfer.GetCursor().Open(writer);
    font.VirtualTransferWrite(transfer);
    transfer.GetCursor().Finish();
    std::vector<uint8_t> stored(static_cast<size_t>(writer.GetFileLength()));
    if (!stored.empty())
        writer.CopyTo(stored.data());
    std::vector<uint8_t> bytes;
    bytes.push_back(mode);
    AppendWord(bytes, uint32_t(stored.size()));
    bytes.insert(bytes.end(), stored.begin(), stored.end());
    bytes.push_back(uint8_t(edits.size()));
    for (const auto& edit : edits)
    {
        AppendWord(bytes, edit.first);
        bytes.push_back(edit.second);
    }
    // The layout: size 16, rich text on, a width of 200, anchor 4; then the text.
    const char layout[] = {16, 4, 100, 4};
    const char text[] = "<b>Strike</b> 7/<color=#F00>10</color>\tSpare <size=30>X</size>";
    bytes.insert(bytes.end(), layout, layout + sizeof(layout));
    bytes.insert(bytes.end(), text, text + sizeof(text) - 1);
    return bytes;
}
} // namespace

int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (folder == nullptr)
        return 2;
    StartFuzzedEngineWithClasses(&argc, &argv,
                                 {&RegisterObjectModelClasses, &RegisterTextureClasses, &RegisterMaterialClasses,
                                  &TextRendering::RegisterFontClass});

    Font* dynamic = Object::Produce<Font>();
    dynamic->Reset();
    dynamic->SetFontSize(16);
    dynamic->GetImpl().SetConvertCase(TextRendering::FontImpl::kDynamicFont);
    dynamic->GetImpl().GetFontNames().push_back(core::string("DejaVu Sans", kMemFont));

    Font* bitmap = Object::Produce<Font>();
    bitmap->Reset();
    bitmap->SetFontSize(12);
    TextRendering::CharacterInfo glyph;
    glyph.index = 'H';
    glyph.uv = Rectf(0.0f, 1.0f, 0.25f, -0.25f);
    glyph.vert = Rectf(0.0f, 10.0f, 8.0f, -10.0f);
    glyph.advance = 9.0f;
    bitmap->GetImpl().GetCharacterRects().push_back(glyph);
    TextRendering::KerningValue kerning;
    kerning.characters.first = 'H';
    kerning.characters.second = 'e';
    kerning.amount = -1.0f;
    bitmap->GetImpl().GetKerningValues().push_back(kerning);

    // Edits in the font's table directory and in its glyph data.
    const std::vector<std::pair<uint32_t, uint8_t>> none;
    const std::vector<std::pair<uint32_t, uint8_t>> edits = {{4, 0xFF}, {12, 0}, {20, 7}, {40000, 0x80}};
    bool ok = true;
    for (uint8_t mode = 0; mode < 4; ++mode)
    {
        ok = WriteSeed(folder, "dynamic-" + std::to_string(mode), Seed(*dynamic, mode, none)) && ok;
        ok = WriteSeed(folder, "dynamic-edited-" + std::to_string(mode), Seed(*dynamic, mode, edits)) && ok;
        ok = WriteSeed(folder, "bitmap-" + std::to_string(mode), Seed(*bitmap, mode, none)) && ok;
    }
    Object::Delete(dynamic);
    Object::Delete(bitmap);
    return ok ? 0 : 1;
}
