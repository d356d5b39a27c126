/*
 * Implements the script font and text generator classes on top of native calls and declares them
 * to the managed runtime. A text request goes through PopulateCached, which answers from the
 * remembered result when text and settings compare equal to the last ones; otherwise the request
 * is stored, its settings are adjusted to the font and the native generator runs. Vertices,
 * characters and lines are fetched afterwards, on first use. The static class pointers are filled
 * by the declaration at the end, which needs the core classes such as Object, Vector2 and Rect to
 * be declared before it.
 */
#include "Managed/VirelEngine/TextRenderingModule.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/HandleFinalizer.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Managed/VirelEngine/Mathf.h"
#include "Managed/VirelEngine/ScriptLogging.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ModuleClassCaches.h"

#include <cstddef>
#include <cstring>

namespace VirelEngine
{
// Null until DeclareTextRenderingModule has run; the static event storage is looked up through it.
OzmirtClass* Font::s_Class = nullptr;
// The declaration places m_AtlasRebuiltCallback at offset sizeof(Object), which is right only
// while neither padding nor another member comes between.
static_assert(sizeof(Font) == sizeof(Object) + sizeof(OzmirtObject*), "Font's field follows Object's");
// The delegate class handed along whenever a handler is added to or removed from the static event.
OzmirtClass* Font::s_RebuiltHandlerClass = nullptr;
OzmirtClass* TextGenerator::s_Class = nullptr;

namespace
{
using Events::ManagedList;
using Events::ManagedListClassOf;
using Events::NewManagedList;
using Events::RequireReceiver;

// Each of these objects ties a C++ signature to the managed name of a native function. The name is
// only a string, so the compiler cannot notice when it and the template arguments drift apart;
// change both together.
const InternalCall<Object*(Font*)> s_FontGetMaterial("VirelEngine.Font::get_material()");
const InternalCall<bool(Font*, uint16_t)> s_FontHasCharacter("VirelEngine.Font::HasCharacter(System.Char)");
const InternalCall<bool(Font*)> s_FontGetDynamic("VirelEngine.Font::get_dynamic()");
const InternalCall<int32_t(Font*)> s_FontGetFontSize("VirelEngine.Font::get_fontSize()");

const InternalCall<void(TextGenerator*)> s_Init("VirelEngine.TextGenerator::Init()");
const InternalCall<void(TextGenerator*)> s_DisposeNative("VirelEngine.TextGenerator::Dispose_cpp()");
// The colour travels by address, and the error bits come back through the last pointer while the
// bool is the call's own result. Enumerations are passed as int32_t.
const InternalCall<bool(TextGenerator*, OzmirtString*, Font*, Color*, int32_t, float, float, int32_t, bool, bool,
                        int32_t, int32_t, int32_t, int32_t, bool, int32_t, float, float, float, float, bool, bool,
                        uint32_t*)>
    s_PopulateInternal(
        "VirelEngine.TextGenerator::INTERNAL_CALL_Populate_Internal_cpp(VirelEngine.TextGenerator,System.String,"
        "VirelEngine.Font,VirelEngine.Color&,System.Int32,System.Single,System.Single,VirelEngine.FontStyle,"
        "System.Boolean,System.Boolean,System.Int32,System.Int32,System.Int32,System.Int32,System.Boolean,"
        "VirelEngine.TextAnchor,System.Single,System.Single,System.Single,System.Single,System.Boolean,"
        "System.Boolean,System.UInt32&)");
const InternalCall<void(TextGenerator*, Rect*)>
    s_GetRectExtents("VirelEngine.TextGenerator::INTERNAL_get_rectExtents(VirelEngine.Rect&)");
const InternalCall<void(TextGenerator*, OzmirtObject*)>
    s_GetVertices("VirelEngine.TextGenerator::GetVerticesInternal(System.Object)");
const InternalCall<void(TextGenerator*, OzmirtObject*)>
    s_GetCharacters("VirelEngine.TextGenerator::GetCharactersInternal(System.Object)");
const InternalCall<void(TextGenerator*, OzmirtObject*)>
    s_GetLines("VirelEngine.TextGenerator::GetLinesInternal(System.Object)");
const InternalCall<int32_t(TextGenerator*)> s_GetCharacterCount("VirelEngine.TextGenerator::get_characterCount()");
const InternalCall<int32_t(TextGenerator*)> s_GetLineCount("VirelEngine.TextGenerator::get_lineCount()");

// Script literals of the font checks; {0} is the font (its name for the warnings).
const char kSizeStyleNeedsDynamicFont[] =
    "Font size and style overrides are only supported for dynamic fonts; font '{0}' is not dynamic.";
const char kBestFitNeedsDynamicFont[] = "Best fit is only supported for dynamic fonts; font '{0}' is not dynamic.";
const char kSizeOverrideOnStaticFont[] = "The font {0} is not dynamic, which a font size override requires.";
const char kStyleOverrideOnStaticFont[] = "The font {0} is not dynamic, which a font style override requires.";

// Layout of the static data block of UIVertex. The declaration takes the block's size and the
// field offsets from this struct, so members can move without further edits, but a new one also
// needs its own AddField.
struct UIVertexStatics
{
    Color32 defaultColor;
    Vector4 defaultTangent;
    UIVertex defaultVertex;
};

// Runs as the static constructor of UIVertex. The default vertex copies its tangent and colour
// from the two other statics, so those have to be assigned first.
void InitializeUIVertexStatics()
{
    UIVertexStatics* statics = static_cast<UIVertexStatics*>(ozmirt_class_get_static_data(UIVertex::s_Class));
    statics->defaultColor = Color32(255, 255, 255, 255);
    statics->defaultTangent = Vector4(1.0f, 0.0f, 0.0f, -1.0f);
    UIVertex& vertex = statics->defaultVertex;
    vertex.position = Vector3(0.0f, 0.0f, 0.0f);
    vertex.normal = Vector3(0.0f, 0.0f, -1.0f);
    vertex.tangent = statics->defaultTangent;
    vertex.color = statics->defaultColor;
    vertex.uv0 = vertex.uv1 = vertex.uv2 = vertex.uv3 = Vector2(0.0f, 0.0f);
}

// Static data block of Font. The declaration places atlasRebuilt at offset 0 by a literal, so it
// has to stay the first member.
struct FontStatics
{
    OzmirtObject* atlasRebuilt;
};

// Returns the address of the static field and not its value, because adding or removing a handler
// replaces the delegate stored there. The class is initialised before its static storage is asked
// for.
OzmirtObject** AtlasRebuiltField()
{
    ozmirt::EnsureClassInitialized(Font::s_Class);
    return &static_cast<FontStatics*>(ozmirt_class_get_static_data(Font::s_Class))->atlasRebuilt;
}

// Ordinal comparison by UTF-16 units, with no culture or case rules. Null equals only null, so a
// null text and an empty one count as different requests.
bool StringsEqual(OzmirtString* a, OzmirtString* b)
{
    // Covers the same string object and also two nulls, so below this point at most one side is
    // null.
    if (a == b)
        return true;
    if (a == nullptr || b == nullptr)
        return false;
    const int32_t length = ozmirt_string_length(a);
    // Lengths are compared first, so memcmp cannot read past the shorter string. It counts bytes:
    // three characters are six bytes.
    return length == ozmirt_string_length(b) &&
           std::memcmp(ozmirt_string_chars(a), ozmirt_string_chars(b), size_t(length) * sizeof(uint16_t)) == 0;
}

// Tolerant per channel, alpha included, so rounding noise in an animated colour does not by itself
// force a new generation.
bool CompareColors(const Color& a, const Color& b)
{
    return Mathf::NearlyEqual(a.r, b.r) && Mathf::NearlyEqual(a.g, b.g) && Mathf::NearlyEqual(a.b, b.b) &&
           Mathf::NearlyEqual(a.a, b.a);
}

bool CompareVector2(const Vector2& a, const Vector2& b)
{
    return Mathf::NearlyEqual(a.x, b.x) && Mathf::NearlyEqual(a.y, b.y);
}

// A System.Object[] holding the one argument, for the formatted logs.
OzmirtArray* OneArgument(OzmirtObject* argument)
{
    // The array has exactly one element, which serves {0} in the format strings; a message that
    // used {1} would need a longer array.
    OzmirtArray* arguments = ozmirt_array_new(ozmirt::CorlibClass("System", "Object"), 1);
    *static_cast<OzmirtObject**>(ozmirt_array_addr(arguments, int32_t(sizeof(OzmirtObject*)), 0)) = argument;
    return arguments;
}

// Works on its own copy and returns it, so the caller's settings keep the values the script
// passed. Dynamic fonts get the settings back unchanged. For a font that is not dynamic, a size of
// 14 becomes 0, a style override becomes 0 and best fit is switched off, with a warning for each
// group that had to change.
TextGenerationSettings SanitizeSettings(TextGenerationSettings settings)
{
    Font* font = settings.font;
    // Decides whether the font can be asked for its dynamic flag and its name. Without a live font
    // the overrides are still reset, but silently, as there is no name to put into a warning.
    const bool live = Object::IsTrue(font);
    if (live && Font::GetDynamic(font))
        return settings;
    // Size and style share one message, so overriding both logs a single warning.
    if (settings.fontSize != 0 || settings.fontStyle != 0)
    {
        if (live)
            ScriptLog::WarningFormat(font, ozmirt_string_new(kSizeStyleNeedsDynamicFont),
                                     OneArgument(&Object::GetName(font)->header));
        settings.fontSize = 0;
        settings.fontStyle = 0;
    }
    // Checked separately from size and style, so one request can log both warnings. The best-fit
    // size limits stay as they are.
    if (settings.bestFit)
    {
        if (live)
            ScriptLog::WarningFormat(font, ozmirt_string_new(kBestFitNeedsDynamicFont),
                                     OneArgument(&Object::GetName(font)->header));
        settings.bestFit = false;
    }
    return settings;
}

// Runs the native generator with settings that are already sanitised and returns its error bits. A
// missing font is handled here, before the native call, so that call is made only with a live
// font.
uint32_t PopulateNative(TextGenerator* self, OzmirtString* text, const TextGenerationSettings& s)
{
    if (!Object::IsTrue(s.font))
    {
        // Nothing of an earlier text may be read back after a failed generation: the native
        // generator is replaced by an empty one.
        s_DisposeNative(self);
        // Must follow the dispose call: the generator has to be usable again for the next request.
        s_Init(self);
        return kTextBuildMissingFont;
    }
    // The native call takes a pointer to a mutable Color while the settings are const, so it gets
    // a local copy.
    Color color = s.color;
    // Preset to success, so the result is defined even if the call leaves it alone.
    uint32_t error = kTextBuildNone;
    // The vertical overflow goes before the horizontal one. Both are int32_t, so swapping them
    // would compile and only show up as wrong layout.
    s_PopulateInternal(self, text, s.font, &color, s.fontSize, s.scaleFactor, s.lineSpacing, s.fontStyle, s.richText,
                       s.bestFit, s.bestFitMinSize, s.bestFitMaxSize, s.verticalOverflow, s.horizontalOverflow,
                       s.updateExtents, s.anchor, s.extents.x, s.extents.y, s.pivot.x, s.pivot.y,
                       s.generateOutsideExtents, s.geometryAlignment, &error);
    return error;
}

// Records the request and then generates. Everything PopulateCached later compares against is
// written here, so a new input to the generation has to be stored here too.
uint32_t PopulateUncached(TextGenerator* self, OzmirtString* text, const TextGenerationSettings& settings)
{
    self->m_LastText = text;
    self->m_HasResult = true;
    // The lists still hold the previous text; clearing the flags makes each getter fetch again
    // when it is next called.
    self->m_VerticesFetched = self->m_CharactersFetched = self->m_LinesFetched = false;
    // Stores the settings as requested and not the sanitised copy. With a static font and size 14,
    // the next identical request again carries 14 and matches; a stored 0 would miss on each call.
    self->m_LastSettings = settings;
    // Sanitising happens only on this path, so its warnings appear once per generation and not on
    // requests answered from the remembered result.
    const uint32_t error = PopulateNative(self, text, SanitizeSettings(settings));
    // Failures are remembered as well: repeating a failed request returns the same bits without
    // another attempt, until the text or settings change or MarkStale is called.
    self->m_LastError = error;
    return error;
}

// The generator's own list, fetched through the call once per generation.
OzmirtObject* FetchedList(TextGenerator* self, OzmirtObject* list, bool& fetched,
                          const InternalCall<void(TextGenerator*, OzmirtObject*)>& fetch)
{
    // The flag is a reference to the generator's own member, so setting it below lasts until
    // PopulateUncached clears it.
    if (!fetched)
    {
        fetch(self, list);
        fetched = true;
    }
    return list;
}

// Creates a managed list with its backing array allocated in advance. Only the array is set; the
// element count is not touched, so capacity here does not mean elements. Returns null when the
// list cannot be created, and a capacity of zero or less keeps the list's initial array.
OzmirtObject* NewList(OzmirtClass* element, int32_t capacity)
{
    ManagedList* list = NewManagedList(ManagedListClassOf(element));
    if (list != nullptr && capacity > 0)
        list->items = ozmirt_array_new(element, uint32_t(capacity));
    return list != nullptr ? &list->header : nullptr;
}

// Passes Dispose on as the release step, so collection and an explicit Dispose free the native
// generator by the same path.
void GeneratorFinalize(TextGenerator* self)
{
    FinalizeHandle(&self->header, TextGenerator::s_Class, [self] { TextGenerator::Dispose(self); });
}

// Fills a list supplied by the script. Unlike the get_vertices property it neither reads nor sets
// the fetched flag, so each call goes to the native side; the character and line versions below
// work the same way.
void GetVertices(TextGenerator* self, OzmirtObject* list)
{
    s_GetVertices(self, list);
}
void GetCharacters(TextGenerator* self, OzmirtObject* list)
{
    s_GetCharacters(self, list);
}
void GetLines(TextGenerator* self, OzmirtObject* list)
{
    s_GetLines(self, list);
}

// Gives the declaration a receiver that is not const; the comparison itself stays in
// TextGenerationSettings::Equals.
bool SettingsEquals(TextGenerationSettings* self, TextGenerationSettings other)
{
    return TextGenerationSettings::Equals(self, other);
}
} // namespace

// Font.

Object* Font::GetMaterial(Font* self)
{
    return s_FontGetMaterial(self);
}

// Takes a single UTF-16 unit, so a character that needs a surrogate pair cannot be asked for in
// one call.
bool Font::HasCharacter(Font* self, uint16_t character)
{
    return s_FontHasCharacter(self, character);
}

bool Font::GetDynamic(Font* self)
{
    return s_FontGetDynamic(self);
}

int32_t Font::GetFontSize(Font* self)
{
    return s_FontGetFontSize(self);
}

// The event is static: a handler added here is called for any font's rebuild and gets that font as
// its argument.
void Font::AddAtlasRebuilt(OzmirtObject* handler)
{
    ozmirt::AddToDelegateField(AtlasRebuiltField(), handler, s_RebuiltHandlerClass);
}

void Font::RemoveAtlasRebuilt(OzmirtObject* handler)
{
    ozmirt::RemoveFromDelegateField(AtlasRebuiltField(), handler, s_RebuiltHandlerClass);
}

// Raises the static event first, with the font as argument, and then the font's own callback,
// which takes none. For a null font the static handlers still run and receive null.
void Font::InvokeTextureRebuilt(Font* font)
{
    // The field is null while nobody has subscribed, and then there is nothing to invoke.
    if (OzmirtObject* handlers = *AtlasRebuiltField())
    {
        // A reference argument goes into the array as the object pointer itself, not as the
        // address of a variable holding it.
        void* arguments[] = {font};
        ozmirt::InvokeDelegate(handlers, arguments);
    }
    // The native text module makes this call for fonts that may have no script object: raising
    // for one would end the program, so the font's own callback is simply not there to call.
    if (font != nullptr && font->m_AtlasRebuiltCallback != nullptr)
        ozmirt::InvokeDelegate(font->m_AtlasRebuiltCallback, nullptr);
}

// TextGenerationSettings.

bool TextGenerationSettings::Equals(const TextGenerationSettings* self, TextGenerationSettings other)
{
    // Floats, colours and vectors are compared with a tolerance, integers, enumerations and flags
    // exactly, and fonts through Object::Equal and not by raw pointer. The chain stops at the
    // first difference, which leaves the font comparison for last. PopulateCached relies on this
    // to decide whether the native generator has to run.
    return CompareColors(self->color, other.color) && self->fontSize == other.fontSize &&
           Mathf::NearlyEqual(self->scaleFactor, other.scaleFactor) && self->bestFitMinSize == other.bestFitMinSize &&
           self->bestFitMaxSize == other.bestFitMaxSize && Mathf::NearlyEqual(self->lineSpacing, other.lineSpacing) &&
           self->fontStyle == other.fontStyle && self->anchor == other.anchor && self->richText == other.richText &&
           self->geometryAlignment == other.geometryAlignment && self->bestFit == other.bestFit &&
           self->updateExtents == other.updateExtents && self->horizontalOverflow == other.horizontalOverflow &&
           self->verticalOverflow == other.verticalOverflow && CompareVector2(self->extents, other.extents) &&
           CompareVector2(self->pivot, other.pivot) && Object::Equal(self->font, other.font);
}

// TextGenerator.

void TextGenerator::Construct(TextGenerator* self)
{
    // A default of 50 characters reserves room for 51 character entries and 204 vertices.
    ConstructWithCapacity(self, 50);
}

// The three lists are created before the native generator. They stay the same objects from then
// on; later generations refill them.
void TextGenerator::ConstructWithCapacity(TextGenerator* self, int32_t capacity)
{
    if (!RequireReceiver(self))
        return;
    // Four vertices per character, with room for one character more than asked: a capacity of 50
    // gives (50 + 1) * 4 = 204.
    self->m_Vertices = NewList(UIVertex::s_Class, (capacity + 1) * 4);
    self->m_CharacterInfos = NewList(UICharInfo::s_Class, capacity + 1);
    // The line list starts at 20 entries whatever the character capacity is.
    self->m_LineInfos = NewList(UILineInfo::s_Class, 20);
    s_Init(self);
}

// Releases the native side only; the managed lists are left to the garbage collector.
void TextGenerator::Dispose(TextGenerator* self)
{
    s_DisposeNative(self);
}

// Reduces the error bits to success or failure. A caller that needs to tell the reasons apart has
// to use PopulateCached, or PopulateOrLog for messages.
bool TextGenerator::Populate(TextGenerator* self, OzmirtString* text, TextGenerationSettings settings)
{
    return PopulateCached(self, text, settings) == kTextBuildNone;
}

// The common entry for populating and measuring. Since all of them share one remembered result,
// alternating between two texts on one generator regenerates each time, while repeating one text
// is answered without a native call.
uint32_t TextGenerator::PopulateCached(TextGenerator* self, OzmirtString* text, const TextGenerationSettings& settings)
{
    if (!RequireReceiver(self))
        return kTextBuildNone;
    // The flag is tested first, because before the first generation the remembered text and
    // settings mean nothing: a null text could otherwise match a generator that has produced none.
    if (self->m_HasResult && StringsEqual(text, self->m_LastText) &&
        TextGenerationSettings::Equals(&settings, self->m_LastSettings))
        return self->m_LastError;
    return PopulateUncached(self, text, settings);
}

// Like Populate, but names the font in the log for size and style errors, with the context object
// attached to the message. Other errors, such as a missing font, only make it return false.
bool TextGenerator::PopulateOrLog(TextGenerator* self, OzmirtString* text, TextGenerationSettings settings,
                                  Object* context)
{
    const uint32_t error = PopulateCached(self, text, settings);
    if (error == kTextBuildNone)
        return true;
    // The errors are separate bits, so one failed call can log both messages.
    if ((error & kTextBuildCustomSizeOnStaticFont) != 0)
        ScriptLog::ErrorFormat(context, ozmirt_string_new(kSizeOverrideOnStaticFont),
                               OneArgument(&settings.font->header));
    if ((error & kTextBuildCustomStyleOnStaticFont) != 0)
        ScriptLog::ErrorFormat(context, ozmirt_string_new(kStyleOverrideOnStaticFont),
                               OneArgument(&settings.font->header));
    return false;
}

// Lays the text out with both overflow modes set to 1 and the extents updated, then reads the
// width of the resulting rectangle. The settings are a copy, so the caller's stay as they were,
// but the generator's result is replaced: vertices read afterwards belong to the measured layout,
// and the script has to populate again before drawing with its own settings.
float TextGenerator::MeasureWidth(TextGenerator* self, OzmirtString* text, TextGenerationSettings settings)
{
    settings.horizontalOverflow = 1;
    settings.verticalOverflow = 1;
    settings.updateExtents = true;
    // The error is dropped. With a missing font the extents below are read from the freshly
    // initialised generator and not from an earlier text.
    PopulateCached(self, text, settings);
    return GetRectExtents(self).m_Width;
}

// Forces only the vertical mode; the caller's horizontal overflow and extents still shape the
// lines and so the height. Measuring width and then height therefore generates twice, unless the
// horizontal mode was 1 already, in which case the second call finds equal settings.
float TextGenerator::MeasureHeight(TextGenerator* self, OzmirtString* text, TextGenerationSettings settings)
{
    settings.verticalOverflow = 1;
    settings.updateExtents = true;
    PopulateCached(self, text, settings);
    return GetRectExtents(self).m_Height;
}

// Makes the next request generate even if text and settings are unchanged. Nothing is released or
// cleared now: until that request, the list getters go on serving the present result.
void TextGenerator::MarkStale(TextGenerator* self)
{
    if (RequireReceiver(self))
        self->m_HasResult = false;
}

// Hands out the generator's own list and not a copy, so a list kept by a script changes when the
// getter is called after a later generation.
OzmirtObject* TextGenerator::GetVertexList(TextGenerator* self)
{
    return RequireReceiver(self) ? FetchedList(self, self->m_Vertices, self->m_VerticesFetched, s_GetVertices)
                                 : nullptr;
}

// Each list has its own flag, so a script that reads only the characters does not pay for copying
// the vertices.
OzmirtObject* TextGenerator::GetCharacterList(TextGenerator* self)
{
    return RequireReceiver(self) ? FetchedList(self, self->m_CharacterInfos, self->m_CharactersFetched, s_GetCharacters)
                                 : nullptr;
}

OzmirtObject* TextGenerator::GetLineList(TextGenerator* self)
{
    return RequireReceiver(self) ? FetchedList(self, self->m_LineInfos, self->m_LinesFetched, s_GetLines) : nullptr;
}

int32_t TextGenerator::GetCharacterCount(TextGenerator* self)
{
    return s_GetCharacterCount(self);
}

// One less than the native count: 6 characters reported there give 5 here.
int32_t TextGenerator::GetVisibleCharacterCount(TextGenerator* self)
{
    return s_GetCharacterCount(self) - 1;
}

int32_t TextGenerator::GetLineCount(TextGenerator* self)
{
    return s_GetLineCount(self);
}

// Goes to the native side on each call; the rectangle is zeroed first, so it is defined whatever
// the call writes.
Rect TextGenerator::GetRectExtents(TextGenerator* self)
{
    Rect extents(0.0f, 0.0f, 0.0f, 0.0f);
    s_GetRectExtents(self, &extents);
    return extents;
}
} // namespace VirelEngine

namespace
{
// Hands over the declaring function for the runtime to call later; no class is declared at this
// point.
void AddTextRenderingModuleDeclaration(void*)
{
    ManagedRuntime::AddImageDeclaration(&DeclareTextRenderingModule);
}

void RemoveTextRenderingModuleDeclaration(void*)
{
    // Has to name the same function as the add above, since the pointer identifies the entry.
    ManagedRuntime::RemoveImageDeclaration(&DeclareTextRenderingModule);
}

// Declares the plain value types. Their instance offsets are the C++ offset plus the object
// header, because the C++ structs describe the bare value without the header: a member at C++
// offset 0 is declared at the header size. Names and types must agree with the structs, as native
// code and scripts share the same memory.
void DeclareRecords(OzmirtImage* image)
{
    using namespace ozmirt;
    using namespace VirelEngine;
    OzmirtType* single = TypeOf(CorlibClass("System", "Single"));
    OzmirtType* int32 = TypeOf(CorlibClass("System", "Int32"));
    OzmirtType* boolean = TypeOf(CorlibClass("System", "Boolean"));
    OzmirtType* vector2 = TypeOf(Vector2::s_Class);
    OzmirtType* vector3 = TypeOf(Vector3::s_Class);
    OzmirtType* rect = TypeOf(Rect::s_Class);

    // The class pointer must be set before any generator is constructed, because the vertex list
    // takes its element class from it.
    UIVertex::s_Class = DeclareValueType(image, "VirelEngine", "UIVertex", int32_t(sizeof(UIVertex)));
    OzmirtClass* vertex = UIVertex::s_Class;
    const int32_t header = int32_t(kOzmirtObjectHeaderSize);
    AddField(vertex, "position", vector3, header + int32_t(offsetof(UIVertex, position)));
    AddField(vertex, "normal", vector3, header + int32_t(offsetof(UIVertex, normal)));
    AddField(vertex, "color", TypeOf(Color32::s_Class), header + int32_t(offsetof(UIVertex, color)));
    AddField(vertex, "uv0", vector2, header + int32_t(offsetof(UIVertex, uv0)));
    AddField(vertex, "uv1", vector2, header + int32_t(offsetof(UIVertex, uv1)));
    AddField(vertex, "uv2", vector2, header + int32_t(offsetof(UIVertex, uv2)));
    AddField(vertex, "uv3", vector2, header + int32_t(offsetof(UIVertex, uv3)));
    AddField(vertex, "tangent", TypeOf(Vector4::s_Class), header + int32_t(offsetof(UIVertex, tangent)));
    // Reserves the static block that the next three fields lie in. Their offsets count from the
    // start of that block, so no header size is added.
    SetStaticDataSize(vertex, int32_t(sizeof(UIVertexStatics)));
    AddField(vertex, "defaultColor", TypeOf(Color32::s_Class), int32_t(offsetof(UIVertexStatics, defaultColor)),
             kOzmirtFieldAttrStatic | kOzmirtFieldAttrPrivate);
    AddField(vertex, "defaultTangent", TypeOf(Vector4::s_Class), int32_t(offsetof(UIVertexStatics, defaultTangent)),
             kOzmirtFieldAttrStatic | kOzmirtFieldAttrPrivate);
    // A field of the type being declared is possible only because it is static and lies outside
    // the instance.
    AddField(vertex, "defaultVertex", TypeOf(vertex), int32_t(offsetof(UIVertexStatics, defaultVertex)),
             kOzmirtFieldAttrStatic | kOzmirtFieldAttrPublic);
    // The name .cctor makes this the type's static constructor, which fills the three static
    // fields.
    AddStaticMethod<&InitializeUIVertexStatics>(vertex, ".cctor", kOzmirtMethodAttrPrivate);

    UICharInfo::s_Class = DeclareValueType(image, "VirelEngine", "UICharInfo", int32_t(sizeof(UICharInfo)));
    AddField(UICharInfo::s_Class, "cursorPosition", vector2, header + int32_t(offsetof(UICharInfo, cursorPosition)));
    AddField(UICharInfo::s_Class, "width", single, header + int32_t(offsetof(UICharInfo, width)));

    UILineInfo::s_Class = DeclareValueType(image, "VirelEngine", "UILineInfo", int32_t(sizeof(UILineInfo)));
    AddField(UILineInfo::s_Class, "firstCharIndex", int32, header + int32_t(offsetof(UILineInfo, firstCharIndex)));
    AddField(UILineInfo::s_Class, "height", int32, header + int32_t(offsetof(UILineInfo, height)));
    AddField(UILineInfo::s_Class, "topY", single, header + int32_t(offsetof(UILineInfo, topY)));
    AddField(UILineInfo::s_Class, "leading", single, header + int32_t(offsetof(UILineInfo, leading)));

    CharacterInfo::s_Class = DeclareValueType(image, "VirelEngine", "CharacterInfo", int32_t(sizeof(CharacterInfo)));
    OzmirtClass* character = CharacterInfo::s_Class;
    AddField(character, "index", int32, header + int32_t(offsetof(CharacterInfo, index)));
    AddField(character, "uv", rect, header + int32_t(offsetof(CharacterInfo, uv)));
    AddField(character, "vert", rect, header + int32_t(offsetof(CharacterInfo, vert)));
    AddField(character, "width", single, header + int32_t(offsetof(CharacterInfo, width)));
    AddField(character, "size", int32, header + int32_t(offsetof(CharacterInfo, size)));
    // An Int32 and not the enumeration: FontStyle is declared only after this function has
    // returned.
    AddField(character, "style", int32, header + int32_t(offsetof(CharacterInfo, style)));
    AddField(character, "flipped", boolean, header + int32_t(offsetof(CharacterInfo, flipped)));
}
} // namespace

// Declares the module in dependency order: records, enumerations, Font with its delegates, the
// settings that hold a Font, and last the generator that holds the settings. Moving a block up
// would use a class pointer that is still null.
void DeclareTextRenderingModule()
{
    using namespace ozmirt;
    using namespace VirelEngine;
    // A second declaration is refused with a message, before any class pointer has been
    // overwritten.
    if (ozmirt_image_loaded(kTextRenderingModuleAssembly) != nullptr)
    {
        ErrorStringMsg("The image '%s' exists already; the text script classes are not declared.",
                       kTextRenderingModuleAssembly);
        return;
    }
    // These core classes serve as base class or field types below. If one is missing the function
    // returns quietly, before the image is created.
    if (Object::s_Class == nullptr || Vector2::s_Class == nullptr || Color::s_Class == nullptr ||
        Color32::s_Class == nullptr || Rect::s_Class == nullptr)
        return;
    OzmirtImage* image = ozmirt_image_create(kTextRenderingModuleAssembly);
    if (image == nullptr)
        return;
    constexpr const char ns[] = "VirelEngine";
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* int32 = TypeOf(CorlibClass("System", "Int32"));
    OzmirtType* single = TypeOf(CorlibClass("System", "Single"));
    OzmirtType* boolean = TypeOf(CorlibClass("System", "Boolean"));
    OzmirtType* string = TypeOf(CorlibClass("System", "String"));
    OzmirtType* object = TypeOf(CorlibClass("System", "Object"));
    DeclareRecords(image);

    // The enumerations are declared by name and underlying type, and their class pointers are not
    // kept. Fields further down use the plain integer types instead.
    DeclareEnum(image, ns, "FontStyle", CorlibClass("System", "Int32"));
    DeclareEnum(image, ns, "TextAnchor", CorlibClass("System", "Int32"));
    DeclareEnum(image, ns, "VerticalOverflowMode", CorlibClass("System", "Int32"));
    DeclareEnum(image, ns, "HorizontalOverflowMode", CorlibClass("System", "Int32"));
    // Unsigned, to match the uint32_t error bits that the generator stores and returns.
    DeclareEnum(image, ns, "TextBuildError", CorlibClass("System", "UInt32"));

    Font::s_Class = DeclareClass(image, ns, "Font", Object::s_Class, int32_t(sizeof(Font)),
                                 kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    OzmirtClass* font = Font::s_Class;
    OzmirtType* fontType = TypeOf(font);
    // The handler takes a Font, so the Font class has to exist first. The callback declared next
    // takes nothing, which is why InvokeTextureRebuilt passes it no arguments.
    Font::s_RebuiltHandlerClass = DeclareDelegate(image, ns, "AtlasRebuiltHandler", voidType, {fontType}, font);
    OzmirtClass* callback = DeclareDelegate(image, ns, "AtlasRebuiltCallback", voidType, {}, font);
    // Stops before any member of Font is added; the settings and the generator then stay
    // undeclared too.
    if (Font::s_RebuiltHandlerClass == nullptr || callback == nullptr)
        return;
    OzmirtType* handler = TypeOf(Font::s_RebuiltHandlerClass);
    // No header size is added here, unlike for the value types: Font is a reference type whose C++
    // struct begins with the header already.
    AddField(font, "m_AtlasRebuiltCallback", TypeOf(callback), int32_t(sizeof(Object)), kOzmirtFieldAttrPrivate);
    SetStaticDataSize(font, int32_t(sizeof(FontStatics)));
    AddField(font, "atlasRebuilt", handler, 0, kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic);
    // The typed form spells out the managed signature where the C++ types do not settle it: a
    // uint16_t stands for System.Char and a bare object pointer for a delegate.
    AddInstanceMethodTyped<&Font::GetMaterial>(font, "get_material", TypeOf(Object::s_Class), {});
    AddInstanceMethodTyped<&Font::HasCharacter>(font, "HasCharacter", boolean, {TypeOf(CorlibClass("System", "Char"))});
    AddInstanceMethod<&Font::GetDynamic>(font, "get_dynamic");
    AddInstanceMethod<&Font::GetFontSize>(font, "get_fontSize");
    AddStaticMethodTyped<&Font::AddAtlasRebuilt>(font, "add_atlasRebuilt", voidType, {handler});
    AddStaticMethodTyped<&Font::RemoveAtlasRebuilt>(font, "remove_atlasRebuilt", voidType, {handler});
    AddStaticMethodTyped<&Font::InvokeTextureRebuilt>(font, "InvokeTextureRebuilt_Internal", voidType, {fontType},
                                                      kOzmirtMethodAttrPrivate);

    TextGenerationSettings::s_Class =
        DeclareValueType(image, ns, "TextGenerationSettings", int32_t(sizeof(TextGenerationSettings)));
    OzmirtClass* settings = TextGenerationSettings::s_Class;
    const int32_t header = int32_t(kOzmirtObjectHeaderSize);
// Uses one name both as the managed field name and as the C++ member, so the two cannot differ.
// The type is still given by hand and has to match the member's size.
#define VIREL_SETTINGS_FIELD(name, type)                                                                               \
    AddField(settings, #name, type, header + int32_t(offsetof(TextGenerationSettings, name)))
    VIREL_SETTINGS_FIELD(font, fontType);
    VIREL_SETTINGS_FIELD(color, TypeOf(Color::s_Class));
    VIREL_SETTINGS_FIELD(fontSize, int32);
    VIREL_SETTINGS_FIELD(lineSpacing, single);
    VIREL_SETTINGS_FIELD(richText, boolean);
    VIREL_SETTINGS_FIELD(scaleFactor, single);
    VIREL_SETTINGS_FIELD(fontStyle, int32);
    VIREL_SETTINGS_FIELD(anchor, int32);
    VIREL_SETTINGS_FIELD(geometryAlignment, boolean);
    VIREL_SETTINGS_FIELD(bestFit, boolean);
    VIREL_SETTINGS_FIELD(bestFitMinSize, int32);
    VIREL_SETTINGS_FIELD(bestFitMaxSize, int32);
    VIREL_SETTINGS_FIELD(updateExtents, boolean);
    VIREL_SETTINGS_FIELD(verticalOverflow, int32);
    VIREL_SETTINGS_FIELD(horizontalOverflow, int32);
    VIREL_SETTINGS_FIELD(extents, TypeOf(Vector2::s_Class));
    VIREL_SETTINGS_FIELD(pivot, TypeOf(Vector2::s_Class));
    VIREL_SETTINGS_FIELD(generateOutsideExtents, boolean);
#undef VIREL_SETTINGS_FIELD
    OzmirtType* settingsType = TypeOf(settings);
    AddInstanceMethodTyped<&SettingsEquals>(settings, "Equals", boolean, {settingsType});

    // The instance size is that of the C++ struct, and the offsets below are plain offsetof
    // values, since the struct includes the object header.
    TextGenerator::s_Class =
        DeclareClass(image, ns, "TextGenerator", CorlibClass("System", "Object"), int32_t(sizeof(TextGenerator)),
                     kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    OzmirtClass* generator = TextGenerator::s_Class;
    AddInterface(generator, CorlibClass("System", "IDisposable"));
    AddField(generator, "m_NativeGenerator", TypeOf(CorlibClass("System", "IntPtr")),
             int32_t(offsetof(TextGenerator, m_NativeGenerator)), kOzmirtFieldAttrPrivate);
    AddField(generator, "m_LastText", string, int32_t(offsetof(TextGenerator, m_LastText)), kOzmirtFieldAttrPrivate);
    AddField(generator, "m_LastSettings", settingsType, int32_t(offsetof(TextGenerator, m_LastSettings)),
             kOzmirtFieldAttrPrivate);
    AddField(generator, "m_HasResult", boolean, int32_t(offsetof(TextGenerator, m_HasResult)), kOzmirtFieldAttrPrivate);
    AddField(generator, "m_LastError", TypeOf(CorlibClass("System", "UInt32")),
             int32_t(offsetof(TextGenerator, m_LastError)), kOzmirtFieldAttrPrivate);
    // The lists are declared as System.Object and not as typed lists, and so are the properties
    // that return them.
    AddField(generator, "m_Vertices", object, int32_t(offsetof(TextGenerator, m_Vertices)), kOzmirtFieldAttrPrivate);
    AddField(generator, "m_CharacterInfos", object, int32_t(offsetof(TextGenerator, m_CharacterInfos)),
             kOzmirtFieldAttrPrivate);
    AddField(generator, "m_LineInfos", object, int32_t(offsetof(TextGenerator, m_LineInfos)), kOzmirtFieldAttrPrivate);
    AddField(generator, "m_VerticesFetched", boolean, int32_t(offsetof(TextGenerator, m_VerticesFetched)),
             kOzmirtFieldAttrPrivate);
    AddField(generator, "m_CharactersFetched", boolean, int32_t(offsetof(TextGenerator, m_CharactersFetched)),
             kOzmirtFieldAttrPrivate);
    AddField(generator, "m_LinesFetched", boolean, int32_t(offsetof(TextGenerator, m_LinesFetched)),
             kOzmirtFieldAttrPrivate);
    // Two constructors share the name and are told apart by their parameters: none here, the
    // capacity in the next.
    AddInstanceMethod<&TextGenerator::Construct>(generator, ".ctor");
    AddInstanceMethod<&TextGenerator::ConstructWithCapacity>(generator, ".ctor");
    // Virtual, so that it can implement IDisposable.Dispose, the interface added above.
    AddInstanceMethod<&TextGenerator::Dispose>(generator, "Dispose",
                                               kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual);
    // Virtual and protected like System.Object's Finalize, so it takes that method's place.
    AddInstanceMethod<&GeneratorFinalize>(generator, "Finalize", kOzmirtMethodAttrFamily | kOzmirtMethodAttrVirtual);
    AddInstanceMethodTyped<&TextGenerator::Populate>(generator, "Populate", boolean, {string, settingsType});
    AddInstanceMethodTyped<&TextGenerator::PopulateOrLog>(generator, "PopulateOrLog", boolean,
                                                          {string, settingsType, TypeOf(Object::s_Class)});
    AddInstanceMethodTyped<&TextGenerator::MeasureWidth>(generator, "MeasureWidth", single, {string, settingsType});
    AddInstanceMethodTyped<&TextGenerator::MeasureHeight>(generator, "MeasureHeight", single, {string, settingsType});
    AddInstanceMethod<&TextGenerator::MarkStale>(generator, "MarkStale");
    AddInstanceMethodTyped<&GetVertices>(generator, "GetVertices", voidType, {object});
    AddInstanceMethodTyped<&GetCharacters>(generator, "GetCharacters", voidType, {object});
    AddInstanceMethodTyped<&GetLines>(generator, "GetLines", voidType, {object});
    AddInstanceMethodTyped<&TextGenerator::GetVertexList>(generator, "get_vertices", object, {});
    AddInstanceMethodTyped<&TextGenerator::GetCharacterList>(generator, "get_characters", object, {});
    AddInstanceMethodTyped<&TextGenerator::GetLineList>(generator, "get_lines", object, {});
    AddInstanceMethod<&TextGenerator::GetCharacterCount>(generator, "get_characterCount");
    AddInstanceMethod<&TextGenerator::GetVisibleCharacterCount>(generator, "get_visibleCharacterCount");
    AddInstanceMethod<&TextGenerator::GetLineCount>(generator, "get_lineCount");
    AddInstanceMethodTyped<&TextGenerator::GetRectExtents>(generator, "get_rectExtents", TypeOf(Rect::s_Class), {});
}

// Only registers the pair of callbacks. The classes appear when the start-up callback has run and
// the runtime calls the declaring function.
void RegisterTextRenderingModuleRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(AddTextRenderingModuleDeclaration,
                                                  RemoveTextRenderingModuleDeclaration, 0);
}
