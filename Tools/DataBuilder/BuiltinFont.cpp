/*
 * Turns an installed system font into three linked objects of a data file: a font, its glyph
 * texture and its material. The font file is found, read whole into memory and measured with
 * FreeType before an object is added, so a failure in those steps leaves the data file as it was.
 * The metrics and family name taken from the face then go into the font with the file's bytes, and
 * both the font and the material point at the one texture.
 */
#include "Tools/DataBuilder/BuiltinFont.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Text/Font.h"
#include "Runtime/Text/FontFaces.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/iOS/PlatformQueries.h"
#include "Tools/DataBuilder/DataFileBuilder.h"

#include <ft2build.h>
#include FT_FREETYPE_H

namespace
{
const char kBuiltinFontFamily[] = "DejaVu Sans";

// An empty file counts as a failure, and so does a read that returns fewer bytes than the length
// asked for, so true means the array holds the whole file.
bool ReadWholeFile(const char* path, dynamic_array<char>& bytes)
{
    const uint64_t length = GetFileLength(path);
    if (length == 0 || !bytes.resize_uninitialized(size_t(length)))
        return false;
    return ReadFileRange(path, bytes.data(), 0, length) == length;
}
} // namespace

bool AddBuiltinFont(DataFileBuilder& file)
{
    const SystemFontInfo found = FindSystemFont(kBuiltinFontFamily, false, false);
    if (found.path.empty())
    {
        ErrorStringMsg("The built-in font needs the font family \"%s\" (the Debian package fonts-dejavu-core), "
                       "which fontconfig does not find.",
                       kBuiltinFontFamily);
        return false;
    }
    dynamic_array<char> data(kMemFont);
    if (!ReadWholeFile(found.path.c_str(), data))
    {
        ErrorStringMsg("The built-in font's file %s cannot be read.", found.path.c_str());
        return false;
    }

    // The size's metrics, as the font would measure them.
    FT_Face face = nullptr;
    // FreeType does not copy a memory face's bytes, so data has to stay alive and unchanged until
    // FT_Done_Face below.
    if (TextRendering::GetFreeTypeLibrary() == nullptr ||
        FT_New_Memory_Face(TextRendering::GetFreeTypeLibrary(), reinterpret_cast<const FT_Byte*>(data.data()),
                           FT_Long(data.size()), 0, &face) != 0)
    {
        ErrorStringMsg("The built-in font's file %s is not a font FreeType reads.", found.path.c_str());
        return false;
    }
    // A height of 0 tells FreeType to use the width for both.
    FT_Set_Pixel_Sizes(face, kBuiltinFontSize, 0);
    const float ppem = float(face->size->metrics.y_ppem);
    const float unitsPerEM = face->units_per_EM != 0 ? float(face->units_per_EM) : 1.0f;
    // The face gives its metrics in font units, and pixels are units * ppem / unitsPerEM. With
    // 2048 units to the em, an ascender of 1536 at 16 pixels gives 1536 * 16 / 2048 = 12.
    // FreeType's descender is normally negative, and the sign is kept.
    const float ascent = float(face->ascender) * ppem / unitsPerEM;
    const float descent = float(face->descender) * ppem / unitsPerEM;
    const float lineSpacing = float(face->height) * ppem / unitsPerEM;
    // The name belongs to the face, so it is copied before the face is released.
    const core::string family(face->family_name != nullptr ? face->family_name : kBuiltinFontFamily, kMemFont);
    FT_Done_Face(face);

    Texture2D* texture = file.Add<Texture2D>(kBuiltinFontTextureLocalId);
    TextRendering::Font* font = file.Add<TextRendering::Font>(kBuiltinFontLocalId);
    Material* material = file.Add<Material>(kBuiltinFontMaterialLocalId);
    if (texture == nullptr || font == nullptr || material == nullptr)
        return false;
    // The atlas is made at its own size when the font loads; what is stored is a placeholder.
    texture->Reset();
    texture->SetName("Font Texture");
    if (!texture->InitTexture(4, 4, kTexFormatAlpha8, 0, 1, 1))
        return false;
    // The placeholder's bytes are set to zero so that what is stored does not depend on what the
    // memory held.
    if (uint8_t* pixels = texture->GetRawImageDataForWrite())
        std::memset(pixels, 0, texture->GetRawImageDataSize());

    font->Reset();
    font->SetName("Arial");
    font->SetFontSize(kBuiltinFontSize);
    font->SetLineSpacing(lineSpacing);
    font->SetTexture(PPtr<Texture>(texture));
    // The font's material shows its atlas; a text graphic draws the atlas it names.
    material->Reset();
    material->SetName("Font Material");
    material->m_SavedProperties.GetOrAddTexEnv(FastPropertyName::FromName("_MainTex")).m_Texture =
        PPtr<Texture>(texture);
    font->SetDefaultMaterial(PPtr<Material>(material));
    TextRendering::FontImpl& impl = font->GetImpl();
    impl.SetConvertCase(TextRendering::FontImpl::kDynamicFont);
    impl.SetFontData(data.data(), data.size());
    // The list is emptied first so that the family read from the file is its only entry; the
    // object's own name stays "Arial".
    impl.GetFontNames().clear();
    impl.GetFontNames().push_back(family);
    impl.SetAscent(ascent);
    impl.SetDescent(descent);
    return true;
}
