/*
 * Keeps a map from fonts to the texts drawn with them, as two parallel managed arrays and a count
 * in the class's static data, and passes a font's atlas rebuild on to its texts. Track files a
 * text under its live font and Untrack takes it out; both find the font by a linear search. The
 * single event delegate is attached while the map goes from empty to one font and detached when it
 * empties again. That delegate calls RebuildTextsFor, so the declaration at the end has to store
 * its method before the first Track can subscribe.
 */
#include "Managed/VirelEngine.UI/CoreGraphics/FontRebuildWatcher.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/CoreGraphics/TextStyleData.h"
#include "Managed/VirelEngine.UI/ImagesAndText/Text.h"
#include "Managed/VirelEngine.UI/ListBackedSet.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/TextRenderingModule.h"

#include <cstddef>

namespace VirelEngineUI
{
namespace
{
using VirelEngine::Font;

constexpr int32_t kFirstCapacity = 4;

// The first count slots of the two arrays belong together: a font and its texts.
struct Statics
{
    // DeclareFontRebuildWatcher registers these members as static fields by their offsets, so a
    // member added here needs a matching AddField there.
    OzmirtArray* fonts;
    OzmirtArray* texts;
    int32_t count;
    OzmirtObject* handler;
};

Statics& GetStatics()
{
    ozmirt::EnsureClassInitialized(FontRebuildWatcher::s_Class);
    return *static_cast<Statics*>(ozmirt_class_get_static_data(FontRebuildWatcher::s_Class));
}

template <typename T> T& Slot(OzmirtArray* array, int32_t index)
{
    return *static_cast<T*>(ozmirt_array_addr(array, int32_t(sizeof(T)), uint32_t(index)));
}

// Compares references only. With a count of 0 the loop never touches the arrays, which are null
// until the first Grow.
int32_t Find(const Statics& statics, Font* font)
{
    for (int32_t i = 0; i < statics.count; ++i)
        if (Slot<Font*>(statics.fonts, i) == font)
            return i;
    return -1;
}

// Makes room for one more entry. Both new arrays must exist before either is stored, so a failed
// allocation leaves the old pair in use and the two never differ in length.
bool Grow(Statics& statics)
{
    const int32_t capacity = statics.fonts == nullptr ? 0 : int32_t(ozmirt_array_length(statics.fonts));
    if (statics.count < capacity)
        return true;
    // Capacity runs 4, 8, 16 and so on: the fifth font finds count 4 and capacity 4, gets arrays
    // of 8 and has the four old pairs copied over.
    const int32_t grown = capacity == 0 ? kFirstCapacity : capacity * 2;
    OzmirtArray* fonts = ozmirt_array_new(Font::s_Class, uint32_t(grown));
    OzmirtArray* texts = ozmirt_array_new(ozmirt::CorlibClass("System", "Object"), uint32_t(grown));
    if (fonts == nullptr || texts == nullptr)
        return false;
    for (int32_t i = 0; i < statics.count; ++i)
    {
        Slot<Font*>(fonts, i) = Slot<Font*>(statics.fonts, i);
        Slot<ListBackedSet*>(texts, i) = Slot<ListBackedSet*>(statics.texts, i);
    }
    statics.fonts = fonts;
    statics.texts = texts;
    return true;
}

// Set at the end of DeclareFontRebuildWatcher; until then Handler makes no delegate and returns
// null.
OzmirtMethod* s_RebuildTextsFor = nullptr;

// The one handler, made on first use; removing it needs an equal one, and it is that one.
OzmirtObject* Handler(Statics& statics)
{
    if (statics.handler == nullptr && Font::s_RebuiltHandlerClass != nullptr && s_RebuildTextsFor != nullptr)
        statics.handler = ozmirt::CreateDelegate(Font::s_RebuiltHandlerClass, nullptr, s_RebuildTextsFor);
    return statics.handler;
}

// The text's font when it is a live one.
Font* LiveFontOf(Text* text)
{
    // A text without font data counts as having no font, so Track and Untrack leave it alone.
    if (text == nullptr || text->m_FontData == nullptr)
        return nullptr;
    Font* font = text->m_FontData->m_Font;
    return VirelEngine::Object::IsTrue(font) ? font : nullptr;
}
} // namespace

void FontRebuildWatcher::Track(Text* text)
{
    Font* font = LiveFontOf(text);
    if (font == nullptr)
        return;
    Statics& statics = GetStatics();
    const int32_t at = Find(statics, font);
    if (at >= 0)
    {
        // The set drops duplicates, so tracking the same text again changes nothing.
        ListBackedSet::AddIfAbsent(Slot<ListBackedSet*>(statics.texts, at), &text->header);
        return;
    }
    ListBackedSet* set = ListBackedSet::New(Text::s_Class);
    // Everything that can fail happens before the count is raised, so an early return here leaves
    // the map's entries as they were.
    if (set == nullptr || !Grow(statics) || !ListBackedSet::AddIfAbsent(set, &text->header))
        return;
    // The count is still 0 for the first font, which is what marks the moment to subscribe;
    // raising it earlier would break this test.
    if (statics.count == 0)
        if (OzmirtObject* handler = Handler(statics))
            Font::AddAtlasRebuilt(handler);
    const int32_t slot = statics.count++;
    Slot<Font*>(statics.fonts, slot) = font;
    Slot<ListBackedSet*>(statics.texts, slot) = set;
}

void FontRebuildWatcher::Untrack(Text* text)
{
    Font* font = LiveFontOf(text);
    if (font == nullptr)
        return;
    Statics& statics = GetStatics();
    const int32_t at = Find(statics, font);
    if (at < 0)
        return;
    ListBackedSet* set = Slot<ListBackedSet*>(statics.texts, at);
    ListBackedSet::Remove(set, &text->header);
    // Other texts still use the font, so its entry and the subscription stay.
    if (ListBackedSet::GetCount(set) > 0)
        return;
    // The last entry fills the hole, which keeps the used slots contiguous. With fonts A, B, C and
    // A removed, last is 2, C moves to slot 0, slot 2 is cleared and the count is 2. When the
    // removed entry is itself the last, it is copied onto itself and then cleared.
    const int32_t last = --statics.count;
    Slot<Font*>(statics.fonts, at) = Slot<Font*>(statics.fonts, last);
    Slot<ListBackedSet*>(statics.texts, at) = Slot<ListBackedSet*>(statics.texts, last);
    // Slots past the count are nulled so that the arrays do not keep a dropped font or its set
    // reachable.
    Slot<Font*>(statics.fonts, last) = nullptr;
    Slot<ListBackedSet*>(statics.texts, last) = nullptr;
    if (statics.count == 0)
        if (OzmirtObject* handler = Handler(statics))
            Font::RemoveAtlasRebuilt(handler);
}

void FontRebuildWatcher::RebuildTextsFor(Font* font)
{
    Statics& statics = GetStatics();
    const int32_t at = Find(statics, font);
    if (at < 0)
        return;
    // The set is held in a local because a handler that untracks texts can move or remove map
    // entries during the walk, which would make the index stale.
    ListBackedSet* set = Slot<ListBackedSet*>(statics.texts, at);
    // Walked by index with the count read each time, so a handler that leaves the set ends the
    // walk early instead of reading past it.
    for (int32_t i = 0; i < ListBackedSet::GetCount(set); ++i)
        Text::OnFontAtlasRebuilt(reinterpret_cast<Text*>(ListBackedSet::GetItem(set, i)));
}

int32_t FontRebuildWatcher::FontCount()
{
    return GetStatics().count;
}

int32_t FontRebuildWatcher::TextCountFor(Font* font)
{
    Statics& statics = GetStatics();
    const int32_t at = Find(statics, font);
    return at >= 0 ? ListBackedSet::GetCount(Slot<ListBackedSet*>(statics.texts, at)) : 0;
}

void DeclareFontRebuildWatcher(OzmirtImage* image)
{
    using namespace ozmirt;
    // The field and method types below come from these classes, so they must be declared first;
    // otherwise the watcher is left undeclared.
    if (Font::s_Class == nullptr || Text::s_Class == nullptr || ListBackedSet::s_Definition == nullptr)
        return;
    // Abstract and sealed together are how the runtime's metadata expresses a static class.
    OzmirtClass* k = FontRebuildWatcher::s_Class =
        DeclareClass(image, kNamespace, "FontRebuildWatcher", CorlibClass("System", "Object"), sizeof(OzmirtObject),
                     kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract | kOzmirtTypeAttrSealed);
    if (k == nullptr)
        return;
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* objectType = TypeOf(CorlibClass("System", "Object"));
    OzmirtType* textType = TypeOf(Text::s_Class);
    OzmirtType* fontType = TypeOf(Font::s_Class);
    SetStaticDataSize(k, int32_t(sizeof(Statics)));
    const uint32_t kStatic = kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic;
    AddField(k, "s_Fonts", objectType, int32_t(offsetof(Statics, fonts)), kStatic);
    AddField(k, "s_Texts", objectType, int32_t(offsetof(Statics, texts)), kStatic);
    AddField(k, "s_Count", TypeOf(CorlibClass("System", "Int32")), int32_t(offsetof(Statics, count)), kStatic);
    AddField(k, "s_Handler", objectType, int32_t(offsetof(Statics, handler)), kStatic);
    AddStaticMethodTyped<&FontRebuildWatcher::Track>(k, "Track", voidType, {textType});
    AddStaticMethodTyped<&FontRebuildWatcher::Untrack>(k, "Untrack", voidType, {textType});
    // The returned method is kept because Handler builds the event delegate from it.
    s_RebuildTextsFor =
        AddStaticMethodTyped<&FontRebuildWatcher::RebuildTextsFor>(k, "RebuildTextsFor", voidType, {fontType});
}
} // namespace VirelEngineUI
