#pragma once
// Font faces over FreeType: the process-wide FreeType library (allocating through the Font
// memory label), each font's cache of opened faces by family and style, the table of the
// operating system's font files, and the fixed list of fallback families.
//
// A face key is (family name, style bits: bit 0 bold, bit 1 italic). A font's cache maps keys to
// faces, keeping a failed open as a null entry, so a face is opened at most once per font. The
// operating system's fonts are found through two slots that the platform layer fills at its
// registration (SetSystemFontQueries); without them every system query answers "no such font",
// which leaves a font's own data, its fallback fonts and the fallback families that happen to be
// known as the sources. The table remembers absent families too, so the platform is asked at most
// once per family and style.
//
// Main thread only; nothing here locks. Faces opened for a font belong to that font and are
// closed when its cache is destroyed. Failures are logged where this says so and otherwise
// answered with null faces.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Containers/String.h"

#include <cstdint>

typedef struct FT_LibraryRec_* FT_Library;
typedef struct FT_FaceRec_* FT_Face;

namespace TextRendering
{
class FontImpl;

// Style bits of faces and glyph requests.
constexpr int32_t kFontStyleBold = 1 << 0;
constexpr int32_t kFontStyleItalic = 1 << 1;

struct FontFaceKey
{
    core::string familyName;
    int32_t style = 0;

    FontFaceKey() = default;
    FontFaceKey(const char* family, int32_t styleBits);
};
// By the name compared byte by byte (shorter first on a common prefix), then by style.
bool operator<(const FontFaceKey& a, const FontFaceKey& b);

class FontFaceCache
{
public:
    explicit FontFaceCache(FontImpl& owner);
    ~FontFaceCache();
    FontFaceCache(const FontFaceCache&) = delete;
    FontFaceCache& operator=(const FontFaceCache&) = delete;

    // The face of the key: from this cache (a remembered failure answers null), else from the
    // cache of the first fallback font holding the key, else an operating-system face opened into
    // this cache. Null when none.
    FT_Face GetFace(const FontFaceKey& key);
    // GetFace when that face has a glyph for the code; otherwise, for a styled key, the same with
    // style 0. Null when none.
    FT_Face GetFaceWithGlyph(const FontFaceKey& key, uint32_t code);

    bool IsEmpty() const { return m_Faces.empty(); }
    size_t GetCount() const { return m_Faces.size(); }
    // Whether the key has an entry (possibly null).
    bool Contains(const FontFaceKey& key) const;
    // The entry of the key (null when absent or failed); no fallback, no system lookup.
    FT_Face Find(const FontFaceKey& key) const;
    // Stores a face under the key, unless it holds one already (the new face is then closed).
    void Insert(const FontFaceKey& key, FT_Face face);

private:
    FT_Face OpenSystemFace(const FontFaceKey& key);

    FontImpl& m_Owner;
    core::map<FontFaceKey, FT_Face, std::less<FontFaceKey>, kMemFont> m_Faces;
    // The library the faces belong to: faces of a library already done with are not closed again.
    uint32_t m_LibraryGeneration;
};

// What the platform answers for a family name and style; an empty path when nothing matches.
struct SystemFontDescription
{
    core::string fontName;
    core::string familyName;
    core::string styleName;
    core::string path;
    bool bold = false;
    bool italic = false;
};

// The platform layer's answers, installed at its registration (main thread). Either may be null.
struct SystemFontQueries
{
    SystemFontDescription (*findSystemFont)(const char* familyName, bool bold, bool italic);
    // A null-terminated list of family names, or null.
    const char* const* (*getFallbackFontNames)();
};
// Kept by value; null removes both.
void SetSystemFontQueries(const SystemFontQueries* queries);

// The library, created by the Font class initialiser; null before or when its creation failed.
FT_Library GetFreeTypeLibrary();
// The Font class initialiser's and cleanup's share: the library, the system font table and the
// fallback family list.
void InitializeFreeType();
void CleanupFreeType();

// The fixed fallback families, then the platform's fallback names, then "LastResort"; built on
// first use and kept until the Font class cleanup.
const dynamic_array<core::string>& GetFallbackFontFamilies();

// FreeType load flags of a font rendering mode: 0 and 3 no hinting, 1 default, 2 monochrome;
// any other logs "Unknown font rendering mode." and answers no hinting.
int32_t GetFontLoadFlags(int32_t renderingMode);

// Releases the bitmap the atlas converts non-8-bit glyphs into (Font class cleanup).
void ReleaseGlyphConversionBitmap();

// The style bits of a face's own FreeType style flags.
int32_t GetFaceStyle(FT_Face face);

} // namespace TextRendering
