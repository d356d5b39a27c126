// Fonts and text generators as scripts use them: a font's material, its characters, whether it is
// dynamic and its size; a generator's native record (made by Init, freed by Dispose_cpp, on the
// main thread when the finalizer frees it), the populate call that lays a text out into it, its
// extents and counts, and the copies of its vertices, characters and lines into script lists.
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/ScriptComponents/Coroutine.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Text/Font.h"
#include "Runtime/Text/FontGlyphSource.h"
#include "Runtime/Text/TextGeneratorData.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"

namespace
{
using Bindings::GetNative;
using Bindings::GetRecord;
using TextRendering::Font;

// Font.

ScriptingObjectPtr FontGetMaterial(ScriptingObjectPtr self)
{
    Font* font = GetNative<Font>(self);
    return font != nullptr ? Bindings::ObjectOut(font->GetDefaultMaterial().Get()) : nullptr;
}

bool FontHasCharacter(ScriptingObjectPtr self, uint16_t character)
{
    // The character is a single 16-bit unit, so a code point above 0xFFFF cannot be asked for in
    // one call. Without a native font the answer is false.
    Font* font = GetNative<Font>(self);
    return font != nullptr && font->GetImpl().HasCharacter(character);
}

bool FontGetDynamic(ScriptingObjectPtr self)
{
    Font* font = GetNative<Font>(self);
    return font != nullptr && font->GetImpl().IsDynamic();
}

int32_t FontGetFontSize(ScriptingObjectPtr self)
{
    // Zero stands for a missing native font here, not for a real size.
    Font* font = GetNative<Font>(self);
    return font != nullptr ? font->GetFontSize() : 0;
}

// TextGenerator.

void DeleteGenerator(void* record)
{
    // Takes a void pointer because ReleaseOnMainThread gets it as a callback with an untyped
    // argument. The type and the memory label have to match the VIREL_NEW in GeneratorInit.
    VIREL_DELETE(static_cast<TextGeneratorData*>(record), kMemNewDelete);
}

void GeneratorInit(ScriptingObjectPtr self)
{
    // Self is checked before the allocation, since a record made for a null object would have no
    // owner to free it.
    if (Bindings::CheckNotNull(self) == nullptr)
        return;
    Bindings::SetRecord(self, VIREL_NEW(TextGeneratorData, kMemNewDelete)());
}

// Detached at once, so a second disposal (or the finalizer after Dispose) finds nothing.
void GeneratorDispose(ScriptingObjectPtr self)
{
    // The pointer is copied out before the slot is cleared, because the release below still needs
    // it. A generator without a record, never initialised or already disposed, simply returns.
    TextGeneratorData* record = Bindings::PeekRecord<TextGeneratorData>(self);
    if (record == nullptr)
        return;
    Bindings::SetRecord(self, nullptr);
    ReleaseOnMainThread(&DeleteGenerator, record);
}

// Lays the text out into the generator's own record, which the extents, counts and list copies
// read afterwards. Scripts therefore have to populate before those give a meaningful answer. The
// error slot is written only once the layout has run: a missing record or font returns false and
// leaves it as it was.
bool GeneratorPopulate(ScriptingObjectPtr self, ScriptingStringPtr text, ScriptingObjectPtr managedFont,
                       const Bindings::ManagedColor* color, int32_t fontSize, float scaleFactor, float lineSpacing,
                       int32_t fontStyle, bool richText, bool bestFit, int32_t bestFitMinSize, int32_t bestFitMaxSize,
                       int32_t verticalOverflow, int32_t horizontalOverflow, bool updateBounds, int32_t anchor,
                       float extentsX, float extentsY, float pivotX, float pivotY, bool generateOutOfBounds,
                       bool alignByGeometry, uint32_t* error)
{
    TextGeneratorData* record = GetRecord<TextGeneratorData>(self);
    if (record == nullptr)
        return false;
    const core::string utf8 = Bindings::StringIn(text);
    Font* font = GetNative<Font>(managedFont);
    if (font == nullptr)
        return false;
    // Lives on the stack and is passed by address, so it serves this one layout and is gone when
    // the call returns.
    FontGlyphSource glyphs(font->GetImpl());
    int32_t errorBits = 0;
    record->Populate(utf8, &glyphs, ColorRGBA32::FromFloatColor(Bindings::FromManaged(*color)), fontSize, fontStyle,
                     richText, bestFit, scaleFactor, lineSpacing, bestFitMinSize, bestFitMaxSize, verticalOverflow,
                     horizontalOverflow, updateBounds, anchor, Vector2f(extentsX, extentsY), Vector2f(pivotX, pivotY),
                     false, generateOutOfBounds, alignByGeometry, errorBits);
    *error = static_cast<uint32_t>(errorBits);
    // The result is the record's own flag; the error bits travel separately through the slot.
    return record->populated;
}

void GeneratorGetRectExtents(ScriptingObjectPtr self, Bindings::ManagedRect* extents)
{
    // Without a record the caller's rectangle is left untouched. Otherwise its origin is always
    // zero, and only width and height come from the last layout.
    if (const TextGeneratorData* record = GetRecord<TextGeneratorData>(self))
        *extents = Bindings::ManagedRect{0.0f, 0.0f, record->reportedWidth, record->reportedHeight};
}

int32_t GeneratorGetCharacterCount(ScriptingObjectPtr self)
{
    const TextGeneratorData* record = GetRecord<TextGeneratorData>(self);
    // The flag is tested along with the record, so a layout that did not succeed reports zero even
    // if its array holds entries. The list copy below makes no such test, so the two can differ.
    return record != nullptr && record->populated ? int32_t(record->characters.size()) : 0;
}

int32_t GeneratorGetLineCount(ScriptingObjectPtr self)
{
    const TextGeneratorData* record = GetRecord<TextGeneratorData>(self);
    return record != nullptr && record->populated ? int32_t(record->lines.size()) : 0;
}

// The whole array goes to the list, populated or not; the list is checked before the generator.
template <typename Record, dynamic_array<Record> TextGeneratorData::*Array,
          ScriptingClassPtr TextRenderingModuleClassCache::*Element>
void GeneratorGetRecords(ScriptingObjectPtr self, ScriptingObjectPtr list)
{
    if (list == nullptr)
    {
        // The message goes in as an argument to "%s", so its text is never read as a format
        // string.
        ManagedRuntime::RaiseException(kManagedExceptionArgument, "%s", "The results list cannot be null");
        return;
    }
    const TextGeneratorData* record = GetRecord<TextGeneratorData>(self);
    if (record == nullptr)
        return;
    // A reference, so the array is not copied here; it stays owned by the generator's record.
    const dynamic_array<Record>& records = record->*Array;
    // The element size comes from the native struct while the list's element class comes from the
    // cache, so a change to one of these layouts has to be made in the other too.
    Bindings::FillValueList(list, GetTextRenderingModuleClassCache()->*Element, records.data(), int32_t(records.size()),
                            int32_t(sizeof(Record)));
}

// Each list getter names a record type, its array and its managed class. The compiler ties the
// first two together, but every cache member has the same pointer type, so a wrong class would
// still compile. Signatures in the function pointers have to match the script declarations.
const Bindings::InternalCallBinding kCalls[] = {
    VIREL_BINDING("VirelEngine.Font::get_material", FontGetMaterial),
    VIREL_BINDING("VirelEngine.Font::HasCharacter", FontHasCharacter),
    VIREL_BINDING("VirelEngine.Font::get_dynamic", FontGetDynamic),
    VIREL_BINDING("VirelEngine.Font::get_fontSize", FontGetFontSize),
    VIREL_BINDING("VirelEngine.TextGenerator::Init", GeneratorInit),
    VIREL_BINDING("VirelEngine.TextGenerator::Dispose_cpp", GeneratorDispose),
    VIREL_BINDING("VirelEngine.TextGenerator::INTERNAL_CALL_Populate_Internal_cpp", GeneratorPopulate),
    VIREL_BINDING("VirelEngine.TextGenerator::INTERNAL_get_rectExtents", GeneratorGetRectExtents),
    VIREL_BINDING(
        "VirelEngine.TextGenerator::GetVerticesInternal",
        GeneratorGetRecords<UIVertex, &TextGeneratorData::vertices, &TextRenderingModuleClassCache::m_UIVertex>),
    VIREL_BINDING("VirelEngine.TextGenerator::get_characterCount", GeneratorGetCharacterCount),
    VIREL_BINDING(
        "VirelEngine.TextGenerator::GetCharactersInternal",
        GeneratorGetRecords<UICharInfo, &TextGeneratorData::characters, &TextRenderingModuleClassCache::m_UICharInfo>),
    VIREL_BINDING("VirelEngine.TextGenerator::get_lineCount", GeneratorGetLineCount),
    VIREL_BINDING(
        "VirelEngine.TextGenerator::GetLinesInternal",
        GeneratorGetRecords<UILineInfo, &TextGeneratorData::lines, &TextRenderingModuleClassCache::m_UILineInfo>),
};
} // namespace

// The only name here with external linkage: the bindings themselves stay in the unnamed namespace
// and are reached through the table, so a new one needs an entry in kCalls.
void RegisterTextBindings()
{
    Bindings::RegisterInternalCalls(kCalls);
}
