#pragma once
// The image "VirelEngine.TextRenderingModule.dll": fonts and the text generator for scripts,
// declared when the managed runtime starts (the start-up record adds DeclareTextRenderingModule to
// the runtime's image declarations), after the core module, whose Object and value types they use.
// The native side finds Font, TextGenerator, UIVertex, UICharInfo, UILineInfo and CharacterInfo
// here by name and writes the three records byte for byte.
//
// TextGenerator keeps what it needs to skip work: a populate with the text and settings of the
// last one (settings compared approximately, generateOutsideExtents ignored) answers the last
// result without a native call, and the vertex, character and line lists are fetched from the
// native generator at most once per generation, when first read. Size, style and best-fit
// requests that a font which is not dynamic cannot honour are stripped, with a warning, before
// generation. Without a live font the generation fails with MissingFont and the native generator
// is replaced by an empty one, so nothing of an earlier text is read back.
//
// Threads: the main thread, as every script, except the generator's finalizer (the collector's
// finalizer thread; the native side frees the record on the main thread) and atlasRebuilt, whose
// handlers are added and removed lock-free from any thread and called on the thread that rebuilt
// the atlas.

#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/Color.h"
#include "Managed/VirelEngine/Object.h"
#include "Managed/VirelEngine/Rect.h"
#include "Managed/VirelEngine/Vector3.h"

#include <cstdint>

namespace VirelEngine
{
struct UIVertex
{
    Vector3 position;
    Vector3 normal;
    Color32 color;
    Vector2 uv0;
    Vector2 uv1;
    Vector2 uv2;
    Vector2 uv3;
    Vector4 tangent;

    static inline OzmirtClass* s_Class = nullptr;
};
static_assert(sizeof(UIVertex) == 76, "the native side writes 76-byte vertices");

struct UICharInfo
{
    Vector2 cursorPosition;
    float width;

    static inline OzmirtClass* s_Class = nullptr;
};
static_assert(sizeof(UICharInfo) == 12, "the native side writes 12-byte character records");

struct UILineInfo
{
    int32_t firstCharIndex;
    int32_t height;
    float topY;
    float leading;

    static inline OzmirtClass* s_Class = nullptr;
};
static_assert(sizeof(UILineInfo) == 16, "the native side writes 16-byte line records");

// One glyph of a font as scripts see it.
struct CharacterInfo
{
    int32_t index;
    Rect uv;
    Rect vert;
    float width;
    int32_t size;
    int32_t style;
    bool flipped;

    static inline OzmirtClass* s_Class = nullptr;
};

// TextBuildError: bit flags.
enum : uint32_t
{
    kTextBuildNone = 0,
    kTextBuildCustomSizeOnStaticFont = 1,
    kTextBuildCustomStyleOnStaticFont = 2,
    kTextBuildMissingFont = 4,
};

struct Font : Object
{
    OzmirtObject* m_AtlasRebuiltCallback;

    static OzmirtClass* s_Class;
    // Action<Font>, the type of atlasRebuilt's handlers.
    static OzmirtClass* s_RebuiltHandlerClass;

    static Object* GetMaterial(Font* self);
    static bool HasCharacter(Font* self, uint16_t character);
    static bool GetDynamic(Font* self);
    static int32_t GetFontSize(Font* self);
    static void AddAtlasRebuilt(OzmirtObject* handler);
    static void RemoveAtlasRebuilt(OzmirtObject* handler);
    static void InvokeTextureRebuilt(Font* font);
};

struct TextGenerationSettings
{
    Font* font;
    Color color;
    int32_t fontSize;
    float lineSpacing;
    bool richText;
    float scaleFactor;
    int32_t fontStyle;
    int32_t anchor;
    bool geometryAlignment;
    bool bestFit;
    int32_t bestFitMinSize;
    int32_t bestFitMaxSize;
    bool updateExtents;
    int32_t verticalOverflow;
    int32_t horizontalOverflow;
    Vector2 extents;
    Vector2 pivot;
    bool generateOutsideExtents;

    static inline OzmirtClass* s_Class = nullptr;

    static bool Equals(const TextGenerationSettings* self, TextGenerationSettings other);
};

struct TextGenerator
{
    OzmirtObject header;
    // The native generator's record; the native side reads it as the first field.
    void* m_NativeGenerator;
    OzmirtString* m_LastText;
    TextGenerationSettings m_LastSettings;
    bool m_HasResult;
    uint32_t m_LastError;
    OzmirtObject* m_Vertices;
    OzmirtObject* m_CharacterInfos;
    OzmirtObject* m_LineInfos;
    bool m_VerticesFetched;
    bool m_CharactersFetched;
    bool m_LinesFetched;

    static OzmirtClass* s_Class;

    static void Construct(TextGenerator* self);
    static void ConstructWithCapacity(TextGenerator* self, int32_t capacity);
    static void Dispose(TextGenerator* self);
    static bool Populate(TextGenerator* self, OzmirtString* text, TextGenerationSettings settings);
    static bool PopulateOrLog(TextGenerator* self, OzmirtString* text, TextGenerationSettings settings,
                              Object* context);
    static uint32_t PopulateCached(TextGenerator* self, OzmirtString* text, const TextGenerationSettings& settings);
    static float MeasureWidth(TextGenerator* self, OzmirtString* text, TextGenerationSettings settings);
    static float MeasureHeight(TextGenerator* self, OzmirtString* text, TextGenerationSettings settings);
    static void MarkStale(TextGenerator* self);
    static OzmirtObject* GetVertexList(TextGenerator* self);
    static OzmirtObject* GetCharacterList(TextGenerator* self);
    static OzmirtObject* GetLineList(TextGenerator* self);
    static int32_t GetCharacterCount(TextGenerator* self);
    static int32_t GetVisibleCharacterCount(TextGenerator* self);
    static int32_t GetLineCount(TextGenerator* self);
    static Rect GetRectExtents(TextGenerator* self);
};
} // namespace VirelEngine

void DeclareTextRenderingModule();
void RegisterTextRenderingModuleRecords();
