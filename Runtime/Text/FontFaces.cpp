/*
 * Finds the FreeType face for a family and style, and owns the FreeType library those faces belong
 * to. A lookup tries the font's own cache, then the caches of its fallback fonts, then a table of
 * operating-system font files filled on demand by system queries and by scanning the files they
 * name. Misses are remembered as well as hits, as empty paths in the table and null faces in the
 * caches. The library, its memory manager and the table are shared by all caches, so
 * InitializeFreeType has to run before faces can be opened, and a generation number tells a cache
 * whether its faces still belong to the live library.
 */
#include "Runtime/Text/FontFaces.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Text/Font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H

#include <cstring>

namespace TextRendering
{
namespace
{
const size_t kFreeTypeAlignment = 16;
// FreeType's "Out_Of_Memory".
const FT_Error kFreeTypeOutOfMemory = 7;

struct OSFontLocation
{
    core::string path;
    int32_t faceIndex = 0;
};

// The operating system's font files by family and style; an empty path marks a family and style
// known to be absent. Entries are never replaced.
struct OSFontTable
{
    core::map<FontFaceKey, OSFontLocation, std::less<FontFaceKey>, kMemFont> fonts;
    // Paths already passed to ScanOSFontFile, so that later requests resolving to the same file
    // don't open its faces again.
    core::set<core::string, std::less<core::string>, kMemFont> scannedFiles;
};

FT_Library s_Library = nullptr;
// Counts the libraries made, so that faces outliving theirs are told apart.
uint32_t s_LibraryGeneration = 0;
// The library allocates and frees through this record, so it has to outlive s_Library.
FT_Memory s_Memory = nullptr;
OSFontTable* s_OSFonts = nullptr;
dynamic_array<core::string>* s_FallbackFamilies = nullptr;
SystemFontQueries s_Queries = {nullptr, nullptr};

const char* const kFixedFallbackFamilies[] = {
    "Arial", "Arial Unicode MS", "Helvetica Neue", "Microsoft Sans Serif", "Microsoft YaHei",
    "Gulim", "Malgun Gothic",    "MS Gothic",      "Nirmala UI",
};

void* FreeTypeAlloc(FT_Memory, long size)
{
    return AllocateWithLabel(size_t(size), kFreeTypeAlignment, kMemFont, 0, __FILE__, __LINE__);
}

void FreeTypeFree(FT_Memory, void* block)
{
    FreeWithLabel(block, kMemFont);
}

void* FreeTypeRealloc(FT_Memory, long, long newSize, void* block)
{
    return ReallocateWithLabel(block, size_t(newSize), kFreeTypeAlignment, kMemFont, 0, __FILE__, __LINE__);
}

FT_Error InitFreeTypeLibrary(FT_Library* library)
{
    s_Memory = static_cast<FT_Memory>(AllocateWithLabel(sizeof(*s_Memory), alignof(FT_MemoryRec_), kMemFont));
    if (s_Memory == nullptr)
    {
        ErrorString("FT_Init_FreeType: cannot allocate memory manager");
        return kFreeTypeOutOfMemory;
    }
    s_Memory->user = nullptr;
    s_Memory->alloc = &FreeTypeAlloc;
    s_Memory->free = &FreeTypeFree;
    s_Memory->realloc = &FreeTypeRealloc;
    // FT_New_Library uses the caller's memory manager but registers no modules. Without the
    // FT_Add_Default_Modules call below, the library would have no font drivers and could open no
    // face.
    const FT_Error error = FT_New_Library(s_Memory, library);
    if (error != 0)
    {
        FreeWithLabel(s_Memory, kMemFont);
        s_Memory = nullptr;
        return error;
    }
    FT_Add_Default_Modules(*library);
    return 0;
}

OSFontTable& GetOSFontTable()
{
    if (s_OSFonts == nullptr)
        s_OSFonts = VIREL_NEW(OSFontTable, kMemFont)();
    return *s_OSFonts;
}

const OSFontLocation* FindOSFont(const FontFaceKey& key)
{
    OSFontTable& table = GetOSFontTable();
    auto found = table.fonts.find(key);
    return found != table.fonts.end() ? &found->second : nullptr;
}

// Adds the entry unless the key is known.
const OSFontLocation& RecordOSFont(const FontFaceKey& key, const OSFontLocation& location)
{
    return GetOSFontTable().fonts.emplace(key, location).first->second;
}

// Records every scalable, named face of a file under the face's own family and style. When two
// faces share a key, the first one recorded stays.
void ScanOSFontFile(const char* path)
{
    if (s_Library == nullptr)
        return;
    // The real count is known only once a face is open. For a collection of three faces, opening
    // face 0 raises the count to 3 and the loop goes on to 1 and 2; if face 0 fails to open, the
    // loop ends there.
    FT_Long count = 1;
    for (FT_Long i = 0; i < count; ++i)
    {
        FT_Face face = nullptr;
        if (FT_New_Face(s_Library, path, i, &face) != 0)
            continue;
        count = face->num_faces;
        if (face->family_name != nullptr && (face->face_flags & FT_FACE_FLAG_SCALABLE) != 0)
        {
            OSFontLocation location;
            location.path = core::string(path, kMemFont);
            location.faceIndex = int32_t(i);
            RecordOSFont(FontFaceKey(face->family_name, GetFaceStyle(face)), location);
        }
        FT_Done_Face(face);
    }
}

// The file and face index of an operating-system font for the key; an empty path when none.
OSFontLocation LocateOSFont(const FontFaceKey& key)
{
    if (const OSFontLocation* known = FindOSFont(key))
        return *known;
    const OSFontLocation absent;
    SystemFontDescription found;
    if (s_Queries.findSystemFont != nullptr)
        found = s_Queries.findSystemFont(key.familyName.c_str(), (key.style & kFontStyleBold) != 0,
                                         (key.style & kFontStyleItalic) != 0);
    // Recording the miss spares later requests for this key another system query.
    if (found.path.empty())
        return RecordOSFont(key, absent);

    OSFontTable& table = GetOSFontTable();
    const bool sameFamily = std::strcmp(found.familyName.c_str(), key.familyName.c_str()) == 0;
    const bool scanned = table.scannedFiles.count(found.path) != 0;
    if (!scanned)
    {
        ScanOSFontFile(found.path.c_str());
        table.scannedFiles.insert(core::string(found.path.c_str(), kMemFont));
    }
    if (sameFamily)
    {
        // If the file had been scanned before, its faces were already in the table when the lookup
        // at the top missed, so a second lookup could find nothing new.
        if (!scanned)
            if (const OSFontLocation* known = FindOSFont(key))
                return *known;
        return RecordOSFont(key, absent);
    }
    // A substitute family: the request stands for the substitute's own entry, when its file had it.
    const int32_t substituteStyle = (found.bold ? kFontStyleBold : 0) | (found.italic ? kFontStyleItalic : 0);
    // Asking for bold "A" when the system answers with bold "B" looks up the key ("B", bold). If
    // that entry exists, "A" gets a copy of its path and face index, and the next request for "A"
    // stops at the first lookup.
    const FontFaceKey substitute(found.familyName.c_str(), substituteStyle);
    if (const OSFontLocation* known = FindOSFont(substitute))
        return RecordOSFont(key, OSFontLocation(*known));
    RecordOSFont(substitute, absent);
    return RecordOSFont(key, absent);
}
} // namespace

FontFaceKey::FontFaceKey(const char* family, int32_t styleBits) : familyName(family, kMemFont), style(styleBits) {}

// Orders by family bytes, then length, then style, so names are case-sensitive. "Arial" and "Arial
// Black" agree over the 5 common bytes, so the shorter "Arial" comes first.
bool operator<(const FontFaceKey& a, const FontFaceKey& b)
{
    const size_t common = a.familyName.size() < b.familyName.size() ? a.familyName.size() : b.familyName.size();
    const int order = std::memcmp(a.familyName.data(), b.familyName.data(), common);
    if (order != 0)
        return order < 0;
    if (a.familyName.size() != b.familyName.size())
        return a.familyName.size() < b.familyName.size();
    return a.style < b.style;
}

FontFaceCache::FontFaceCache(FontImpl& owner) : m_Owner(owner), m_LibraryGeneration(s_LibraryGeneration) {}

FontFaceCache::~FontFaceCache()
{
    // FT_Done_Library closed the faces of its own.
    if (s_Library == nullptr || m_LibraryGeneration != s_LibraryGeneration)
        return;
    for (auto& entry : m_Faces)
        if (entry.second != nullptr)
            FT_Done_Face(entry.second);
}

bool FontFaceCache::Contains(const FontFaceKey& key) const
{
    return m_Faces.count(key) != 0;
}

FT_Face FontFaceCache::Find(const FontFaceKey& key) const
{
    auto found = m_Faces.find(key);
    return found != m_Faces.end() ? found->second : nullptr;
}

// Takes ownership of the face. When the key is already present the old entry stays and the new
// face is closed, unless it is the very face already stored.
void FontFaceCache::Insert(const FontFaceKey& key, FT_Face face)
{
    m_LibraryGeneration = s_LibraryGeneration;
    auto inserted = m_Faces.emplace(key, face);
    if (!inserted.second && face != nullptr && inserted.first->second != face)
        FT_Done_Face(face);
}

// A null entry counts as an answer and ends the search, here or in a fallback's cache. A face
// found in a fallback stays owned by that fallback's cache and isn't copied into this one.
// Fallbacks are searched one level deep, through their caches only, so fonts that name each other
// can't cause endless recursion.
FT_Face FontFaceCache::GetFace(const FontFaceKey& key)
{
    auto own = m_Faces.find(key);
    if (own != m_Faces.end())
        return own->second;
    for (const PPtr<Font>& reference : m_Owner.GetFallbackFonts())
    {
        Font* fallback = reference.Get();
        if (fallback == nullptr || &fallback->GetImpl() == &m_Owner)
            continue;
        FontFaceCache& cache = fallback->GetImpl().GetFaceCache();
        if (cache.Contains(key))
            return cache.Find(key);
    }
    return OpenSystemFace(key);
}

FT_Face FontFaceCache::OpenSystemFace(const FontFaceKey& key)
{
    const OSFontLocation location = LocateOSFont(key);
    // Nothing is cached here for an absent font, so a later GetFace looks through the fallback
    // fonts again before it reaches the table's remembered miss.
    if (location.path.empty())
        return nullptr;
    FT_Face face = nullptr;
    if (s_Library == nullptr || FT_New_Face(s_Library, location.path.c_str(), location.faceIndex, &face) != 0)
        face = nullptr;
    m_LibraryGeneration = s_LibraryGeneration;
    // A failed open is stored as null too, which keeps GetFace from retrying the file.
    m_Faces.emplace(key, face);
    return face;
}

FT_Face FontFaceCache::GetFaceWithGlyph(const FontFaceKey& key, uint32_t code)
{
    FT_Face face = GetFace(key);
    // FreeType returns glyph index 0 when the face has no glyph for the character.
    if (face != nullptr && FT_Get_Char_Index(face, code) != 0)
        return face;
    // A styled request falls back to the plain style of the same family. The recursion goes one
    // step at most, because the second call has style 0.
    if (key.style != 0)
        return GetFaceWithGlyph(FontFaceKey(key.familyName.c_str(), 0), code);
    return nullptr;
}

// Copies the queries; null clears both. Table entries and a fallback family list that already
// exist are kept as they are.
void SetSystemFontQueries(const SystemFontQueries* queries)
{
    s_Queries = queries != nullptr ? *queries : SystemFontQueries{nullptr, nullptr};
}

FT_Library GetFreeTypeLibrary()
{
    return s_Library;
}

void InitializeFreeType()
{
    if (s_Library != nullptr)
        return;
    // Raised before the library is made, so caches filled under an earlier library no longer match
    // and their destructors leave those faces alone.
    ++s_LibraryGeneration;
    if (InitFreeTypeLibrary(&s_Library) != 0)
    {
        s_Library = nullptr;
        ErrorString("Could not initialize FreeType");
    }
}

void CleanupFreeType()
{
    ReleaseGlyphConversionBitmap();
    // The library goes before s_Memory because FT_Done_Library releases its blocks through that
    // record.
    if (s_Library != nullptr)
        FT_Done_Library(s_Library);
    s_Library = nullptr;
    if (s_Memory != nullptr)
        FreeWithLabel(s_Memory, kMemFont);
    s_Memory = nullptr;
    VIREL_DELETE(s_OSFonts, kMemFont);
    s_OSFonts = nullptr;
    VIREL_DELETE(s_FallbackFamilies, kMemFont);
    s_FallbackFamilies = nullptr;
}

// Built on first use and kept until CleanupFreeType, which also invalidates the returned
// reference. The order is the fixed names, the system's null-terminated list, then "LastResort";
// two system names give 9 + 2 + 1 = 12 entries.
const dynamic_array<core::string>& GetFallbackFontFamilies()
{
    if (s_FallbackFamilies != nullptr)
        return *s_FallbackFamilies;
    s_FallbackFamilies = VIREL_NEW(dynamic_array<core::string>, kMemFont)(kMemFont);
    for (const char* family : kFixedFallbackFamilies)
        s_FallbackFamilies->push_back(core::string(family, kMemFont));
    if (s_Queries.getFallbackFontNames != nullptr)
        if (const char* const* names = s_Queries.getFallbackFontNames())
            for (; *names != nullptr; ++names)
                s_FallbackFamilies->push_back(core::string(*names, kMemFont));
    s_FallbackFamilies->push_back(core::string("LastResort", kMemFont));
    return *s_FallbackFamilies;
}

int32_t GetFontLoadFlags(int32_t renderingMode)
{
    switch (renderingMode)
    {
    case 0:
    case 3:
        return FT_LOAD_NO_HINTING;
    case 1:
        return FT_LOAD_DEFAULT;
    case 2:
        return FT_LOAD_TARGET_MONO;
    // An unknown mode is logged and treated like modes 0 and 3, so callers still get usable flags.
    default:
        ErrorString("Unknown font rendering mode.");
        return FT_LOAD_NO_HINTING;
    }
}

int32_t GetFaceStyle(FT_Face face)
{
    int32_t style = 0;
    if ((face->style_flags & FT_STYLE_FLAG_BOLD) != 0)
        style |= kFontStyleBold;
    if ((face->style_flags & FT_STYLE_FLAG_ITALIC) != 0)
        style |= kFontStyleItalic;
    return style;
}
} // namespace TextRendering
