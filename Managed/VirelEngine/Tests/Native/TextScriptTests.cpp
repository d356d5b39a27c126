// Text generation as scripts drive it, through the script classes into the native bindings: the
// cache that skips a populate with equal text and settings, the lists fetched once per
// generation, the warnings for a font that is not dynamic, a populate without a font, the
// measures, and the atlas-rebuilt handlers.
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/Testing/NativeBindingsTestSupport.h"
#include "Managed/VirelEngine/TextRenderingModule.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/ScriptComponents/Coroutine.h"
#include "Runtime/Text/Testing/FontTestSupport.h"
#include "Runtime/Text/TextGeneratorData.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using VirelEngine::Font;
using VirelEngine::TextGenerationSettings;
using VirelEngine::TextGenerator;
using VirelEngine::Events::ManagedList;
using virelenginetest::Call;
using virelenginetest::CallResult;

// Shared fixture: builds two fonts that differ in one setting, hands out script-side generators,
// and calls the script methods by name through Call, so each test passes through the bindings
// rather than calling C++ members directly.
class TextScriptTest : public virelenginetest::NativeBindingsTest
{
protected:
    void SetUp() override
    {
        NativeBindingsTest::SetUp();
        // Each class is registered only when its persistent id is not found, so the callback also
        // works on a registry that already holds them.
        ASSERT_NE(nullptr, ObjectTestSupport::PrepareTypeRegistry(
                               [](TypeRegistry& registry)
                               {
                                   if (registry.FindByPersistentId(Texture2D::kPersistentTypeID) == nullptr)
                                       RegisterTextureClasses(registry);
                                   if (registry.FindByPersistentId(TextRendering::Font::kPersistentTypeID) == nullptr)
                                       TextRendering::RegisterFontClass(registry);
                               }));
        TextRendering::Font::InitializeClass();
        ASSERT_NE(nullptr, TextGenerator::s_Class);
        m_Dynamic = fonttest::MakeDynamicFont(fonttest::DejaVuSans(), 16, "Sans");
        // Made exactly like m_Dynamic. Setting the convert case to 0 on the next line is what
        // turns it into the font that is not dynamic, and its name, Pixel, is what the warning
        // test searches for.
        m_Static = fonttest::MakeDynamicFont(fonttest::DejaVuSans(), 16, "Pixel");
        m_Static.Impl().SetConvertCase(0);
    }
    void TearDown() override
    {
        // Order matters here: generators are disposed while both fonts still exist, the pending
        // releases are run, then the fonts are dropped, and the base fixture is torn down last.
        for (OzmirtObject* generator : m_Generators)
            Call(TextGenerator::s_Class, "Dispose", generator);
        RunPendingMainThreadReleases();
        m_Dynamic = fonttest::TestFont();
        m_Static = fonttest::TestFont();
        NativeBindingsTest::TearDown();
    }

    // Creates the script object, runs its constructor as a separate call, and records the object
    // so that TearDown disposes it; tests must not dispose it themselves. The cast lets tests read
    // fields such as m_NativeGenerator and m_LastError straight from the script object.
    TextGenerator* NewGenerator()
    {
        OzmirtObject* generator = ozmirt_object_new(TextGenerator::s_Class);
        EXPECT_EQ(nullptr, Call(TextGenerator::s_Class, ".ctor", generator).exception);
        m_Generators.push_back(generator);
        return reinterpret_cast<TextGenerator*>(generator);
    }

    // Settings a label uses: white, the font's size, overflowing both ways in 200 x 50.
    TextGenerationSettings SettingsWith(fonttest::TestFont& font)
    {
        // Zeroing first matters: size, style, best fit and anchor stay 0 unless a test sets them,
        // so the default request carries no override that a font which is not dynamic would have
        // to refuse.
        TextGenerationSettings settings = {};
        settings.font = reinterpret_cast<Font*>(Managed(font.font.get()));
        settings.color = VirelEngine::Color(1.0f, 1.0f, 1.0f, 1.0f);
        settings.lineSpacing = 1.0f;
        settings.scaleFactor = 1.0f;
        settings.verticalOverflow = 1;
        settings.horizontalOverflow = 1;
        settings.extents = VirelEngine::Vector2(200.0f, 50.0f);
        settings.pivot = VirelEngine::Vector2(0.0f, 1.0f);
        return settings;
    }

    // The settings are taken by value because the call receives their address: the script side
    // works on this copy, and the caller's settings stay as they were for the next comparison.
    static bool Populate(TextGenerator* generator, const char* text, TextGenerationSettings settings)
    {
        const CallResult result =
            Call(TextGenerator::s_Class, "Populate", generator, {ozmirt_string_new(text), &settings});
        EXPECT_EQ(nullptr, result.exception);
        return result.AsBool();
    }
    // The generator's own vertex list, as the script property reads it.
    static ManagedList* Vertices(TextGenerator* generator)
    {
        return reinterpret_cast<ManagedList*>(Call(TextGenerator::s_Class, "get_vertices", generator).reference);
    }
    // The property is given as the full getter name, for example get_lineCount, since it is looked
    // up as a method.
    static int32_t Count(TextGenerator* generator, const char* property)
    {
        return Call(TextGenerator::s_Class, property, generator).AsInt32();
    }

    std::vector<OzmirtObject*> m_Generators;
    // Declared before the fonts, so it is constructed before them and destroyed after them.
    fonttest::FontTestScope m_Scope;
    fonttest::TestFont m_Dynamic;
    fonttest::TestFont m_Static;
};

TEST_F(TextScriptTest, EqualTextAndSettingsReuseTheGenerationAndItsFetchedLists)
{
    TextGenerator* generator = NewGenerator();
    // The visible count is the character count less one, so a generator that has produced nothing
    // reports 0 - 1 = -1.
    EXPECT_EQ(-1, Count(generator, "get_visibleCharacterCount"));
    const TextGenerationSettings settings = SettingsWith(m_Dynamic);
    ASSERT_TRUE(Populate(generator, "Hill", settings));
    ManagedList* vertices = Vertices(generator);
    ASSERT_NE(nullptr, vertices);
    EXPECT_EQ(int32_t(static_cast<TextGeneratorData*>(generator->m_NativeGenerator)->vertices.size()), vertices->size);
    EXPECT_GT(vertices->size, 0);
    // The native list holds one entry more than the visible characters. For the four letters of
    // Hill the visible count must therefore be at least 4.
    EXPECT_EQ(int32_t(static_cast<TextGeneratorData*>(generator->m_NativeGenerator)->characters.size()) - 1,
              Count(generator, "get_visibleCharacterCount"));
    EXPECT_GE(Count(generator, "get_visibleCharacterCount"), 4);
    // The list's version serves as a fetch counter: it rises by one when a read copies a new
    // generation into the list and stays put when the list is already current.
    const int32_t fetched = vertices->version;
    EXPECT_EQ(fetched, Vertices(generator)->version); // read again: not fetched again

    // Each populate says whether it generated anew: a new generation is fetched on the next read.
    struct Case
    {
        const char* what;
        const char* text;
        void (*change)(TextGenerationSettings&);
        bool regenerates;
    };
    // The third and fourth rows bracket the scale tolerance. As a float, 1.0000001 is the next
    // value above 1, so it differs from the base yet still counts as equal, while 1.00001 is far
    // enough away to generate again. The second row shows that generateOutsideExtents takes no
    // part in the comparison.
    const Case cases[] = {
        {"same inputs", "Hill", [](TextGenerationSettings&) {}, false},
        {"generateOutsideExtents", "Hill", [](TextGenerationSettings& s) { s.generateOutsideExtents = true; }, false},
        {"scale within the tolerance", "Hill", [](TextGenerationSettings& s) { s.scaleFactor = 1.0000001f; }, false},
        {"scale beyond it", "Hill", [](TextGenerationSettings& s) { s.scaleFactor = 1.00001f; }, true},
        {"other text", "Hall", [](TextGenerationSettings&) {}, true},
        {"other anchor", "Hill", [](TextGenerationSettings& s) { s.anchor = 4; }, true},
    };
    for (const Case& c : cases)
    {
        // Start from the base generation each time.
        Populate(generator, "Hill", settings);
        // This read also fetches the base generation. Without it, the fetch for the base text
        // would be put off and the count below could not tell a reused generation from a new one.
        const int32_t before = Vertices(generator)->version;
        TextGenerationSettings changed = settings;
        c.change(changed);
        // Populate returns true for a reused generation as well, so the result alone does not show
        // whether the cache was hit; the version does.
        EXPECT_TRUE(Populate(generator, c.text, changed)) << c.what;
        EXPECT_EQ(c.regenerates ? before + 1 : before, Vertices(generator)->version) << c.what;
    }

    // MarkStale: the same inputs generate again.
    Populate(generator, "Hill", settings);
    // Read before MarkStale, so that the base generation is already fetched and the single step in
    // the version comes from the populate after it.
    const int32_t before = Vertices(generator)->version;
    Call(TextGenerator::s_Class, "MarkStale", generator);
    Populate(generator, "Hill", settings);
    EXPECT_EQ(before + 1, Vertices(generator)->version);
}

TEST_F(TextScriptTest, AFontThatIsNotDynamicLosesSizeStyleAndBestFitWithAWarningEach)
{
    TextGenerator* generator = NewGenerator();
    TextGenerationSettings settings = SettingsWith(m_Static);
    // Size and style are both overridden, yet they share one warning, so the first populate adds
    // one and not two.
    settings.fontSize = 14;
    settings.fontStyle = 1;
    std::vector<std::string> warnings;
    {
        ConsoleCapture console;
        Populate(generator, "Hi", settings);
        settings.bestFit = true;
        // Forces the second populate to generate. It repeats the size and style warning and adds
        // the one for best fit: 1 + 2 = 3.
        Call(TextGenerator::s_Class, "MarkStale", generator);
        Populate(generator, "Hi", settings);
        // Only messages that mention dynamic are kept, so unrelated console output cannot upset
        // the count.
        for (const ConsoleCapture::Write& write : console.Writes())
            if (write.text.find("dynamic") != std::string::npos)
                warnings.push_back(write.text);
    }
    // One for size and style together, then that one again and one for best fit.
    ASSERT_EQ(3u, warnings.size());
    for (const std::string& warning : warnings)
        EXPECT_NE(std::string::npos, warning.find("'Pixel'")) << warning;
    // Best fit is reported after size and style within one populate, which puts it at index 2.
    EXPECT_NE(std::string::npos, warnings[2].find("Best fit")) << warnings[2];
    // The stripped request reached the generator, which had no override to refuse.
    EXPECT_EQ(0u, generator->m_LastError);
}

TEST_F(TextScriptTest, WithoutAFontNothingOfTheEarlierTextIsReadBack)
{
    TextGenerator* generator = NewGenerator();
    TextGenerationSettings settings = SettingsWith(m_Dynamic);
    // Fills the lists first, so that the zero counts checked later prove that old content was
    // dropped and not merely that nothing was ever generated.
    ASSERT_TRUE(Populate(generator, "Hill", settings));
    ASSERT_GT(Vertices(generator)->size, 0);

    // Two ways to lack a font: a null reference, and a script object that is not null but whose
    // native font is gone.
    for (bool destroyed : {false, true})
    {
        fonttest::TestFont other = fonttest::MakeDynamicFont(fonttest::DejaVuSans(), 12, "Other");
        // The script object must be obtained while the native font is alive. The next line then
        // drops that font, leaving the settings with a reference to a destroyed one.
        settings.font = destroyed ? reinterpret_cast<Font*>(Managed(other.font.get())) : nullptr;
        other = fonttest::TestFont();
        ConsoleCapture console;
        const CallResult result = Call(TextGenerator::s_Class, "PopulateOrLog", generator,
                                       {ozmirt_string_new(destroyed ? "Gone" : "None"), &settings, nullptr});
        ASSERT_EQ(nullptr, result.exception);
        EXPECT_FALSE(result.AsBool());
        EXPECT_EQ(uint32_t(VirelEngine::kTextBuildMissingFont), generator->m_LastError);
        // A missing font is reported through the result and m_LastError alone, even by
        // PopulateOrLog. Indexing the first write is fine because the message is evaluated only
        // when the check fails, that is, when there is at least one write.
        EXPECT_TRUE(console.Writes().empty()) << console.Writes()[0].text;
        EXPECT_EQ(0, Vertices(generator)->size) << destroyed;
        EXPECT_EQ(0, Count(generator, "get_characterCount")) << destroyed;
        EXPECT_EQ(0, Count(generator, "get_lineCount")) << destroyed;
        // Restores a generation with content, so the second pass again starts from lists that are
        // not empty.
        ASSERT_TRUE(Populate(generator, "Hill", SettingsWith(m_Dynamic)));
    }
}

TEST_F(TextScriptTest, MeasuringLeavesTheMeasuringGenerationSoTheRealSettingsGenerateAgain)
{
    TextGenerator* generator = NewGenerator();
    TextGenerationSettings settings = SettingsWith(m_Dynamic);
    settings.horizontalOverflow = 0;
    settings.verticalOverflow = 0;
    // A box narrower than the text and with overflow off in both directions, so the width measure
    // and the height measure must lay the text out differently.
    settings.extents = VirelEngine::Vector2(30.0f, 10.0f);
    const std::string text = "Wide words wrap";
    const CallResult width =
        Call(TextGenerator::s_Class, "MeasureWidth", generator, {ozmirt_string_new(text.c_str()), &settings});
    const CallResult height =
        Call(TextGenerator::s_Class, "MeasureHeight", generator, {ozmirt_string_new(text.c_str()), &settings});
    ASSERT_EQ(nullptr, width.exception);
    ASSERT_EQ(nullptr, height.exception);
    float measuredWidth = 0.0f, measuredHeight = 0.0f;
    // The result holds the raw bits of the returned float, so they are copied; a numeric
    // conversion would give a different value.
    std::memcpy(&measuredWidth, &width.value, sizeof(float));
    std::memcpy(&measuredHeight, &height.value, sizeof(float));
    // Unwrapped, the text is wider than the box; wrapped to 30 it takes several lines.
    EXPECT_GT(measuredWidth, 30.0f);
    EXPECT_GT(measuredHeight, 10.0f);
    // Reads the generation that the last measure left behind. MeasureHeight has to be the later
    // call, since it is the one that wraps the text.
    EXPECT_GT(Count(generator, "get_lineCount"), 1);
    // Fetches the measuring generation, so the step of one below can only come from Populate. Text
    // and font are the same as in the measures; reusing their result here would show a layout made
    // for other settings.
    const int32_t before = Vertices(generator)->version;
    Populate(generator, text.c_str(), settings);
    EXPECT_EQ(before + 1, Vertices(generator)->version);
}

// Kept at file scope because the handlers are plain functions without access to the fixture. The
// test clears it before each invocation so that every expectation covers one call.
std::vector<std::string> s_Rebuilt;
void RebuiltFirst(Font* font)
{
    // A null font is recorded under its own label, which lets the test tell a call with null from
    // a call that did not happen.
    s_Rebuilt.push_back(font != nullptr ? "first" : "first null");
}
void RebuiltSecond(Font*)
{
    s_Rebuilt.push_back("second");
}

TEST_F(TextScriptTest, AtlasRebuiltHandlersAreCalledInOrderAndRemovable)
{
    using namespace ozmirt;
    OzmirtImage* image = ozmirt_image_loaded("VirelEngine.TextRenderingModule.dll");
    ASSERT_NE(nullptr, image);
    OzmirtClass* handlerClass = ozmirt_class_from_name(image, "VirelEngine", "Font/AtlasRebuiltHandler");
    // Falls back to the handler class that Font itself holds when the nested name is not found in
    // the image.
    if (handlerClass == nullptr)
        handlerClass = Font::s_RebuiltHandlerClass;
    OzmirtClass* listener = ozmirt_class_from_name(image, "VirelEngine", "TextScriptTestListener");
    // Declared only when the lookup fails, so running the test again in the same process can use
    // the class already there.
    if (listener == nullptr)
    {
        // The instance size is just the object header: the class has no fields and serves only to
        // carry two static methods.
        listener = DeclareClass(image, "VirelEngine", "TextScriptTestListener", CorlibClass("System", "Object"),
                                int32_t(kOzmirtObjectHeaderSize));
        OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
        AddStaticMethodTyped<&RebuiltFirst>(listener, "First", voidType, {TypeOf(Font::s_Class)});
        AddStaticMethodTyped<&RebuiltSecond>(listener, "Second", voidType, {TypeOf(Font::s_Class)});
    }
    // The target is null because the method is static; the 1 selects the overload with one
    // parameter.
    OzmirtObject* first = CreateDelegate(handlerClass, nullptr, virelenginetest::FindMethod(listener, "First", 1));
    OzmirtObject* second = CreateDelegate(handlerClass, nullptr, virelenginetest::FindMethod(listener, "Second", 1));
    ASSERT_TRUE(first != nullptr && second != nullptr);
    EXPECT_EQ(nullptr, Call(Font::s_Class, "add_atlasRebuilt", nullptr, {first}).exception);
    EXPECT_EQ(nullptr, Call(Font::s_Class, "add_atlasRebuilt", nullptr, {second}).exception);

    s_Rebuilt.clear();
    OzmirtObject* font = Managed(m_Dynamic.font.get());
    EXPECT_EQ(nullptr, Call(Font::s_Class, "InvokeTextureRebuilt_Internal", nullptr, {font}).exception);
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), s_Rebuilt);

    // A font without a script object still reaches the handlers, and nothing is raised: the
    // engine makes this call from native code, where an escaping exception ends the program.
    s_Rebuilt.clear();
    const CallResult withoutFont = Call(Font::s_Class, "InvokeTextureRebuilt_Internal", nullptr, {nullptr});
    EXPECT_EQ(nullptr, withoutFont.exception);
    EXPECT_EQ((std::vector<std::string>{"first null", "second"}), s_Rebuilt);

    // Removes by the same delegate object that was added; the other handler must stay subscribed.
    EXPECT_EQ(nullptr, Call(Font::s_Class, "remove_atlasRebuilt", nullptr, {first}).exception);
    s_Rebuilt.clear();
    Call(Font::s_Class, "InvokeTextureRebuilt_Internal", nullptr, {font});
    EXPECT_EQ((std::vector<std::string>{"second"}), s_Rebuilt);
    // The event is static and would outlast this test, so the last handler is removed too.
    // Invoking with no handlers left must then record nothing.
    Call(Font::s_Class, "remove_atlasRebuilt", nullptr, {second});
    s_Rebuilt.clear();
    Call(Font::s_Class, "InvokeTextureRebuilt_Internal", nullptr, {font});
    EXPECT_TRUE(s_Rebuilt.empty());
}
} // namespace
