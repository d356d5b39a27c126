// Fonts and text generators as scripts reach them: a dynamic font's answers, a generator's record
// from Init to Dispose_cpp, a populate with a DejaVu font and without one, and the copies of the
// generated records into script lists (backing array kept or replaced, version raised, a list of
// other records refused). The receiver checks of every call are walked by ReceiverRulesTests.
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/ScriptComponents/Coroutine.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestSupport.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Text/Testing/FontTestSupport.h"
#include "Runtime/Text/TextGeneratorData.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"
#include "artifacts/generated/common/runtime/Tests/BindingTestSupport.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using bindingstest::Raised;
using bindingstest::Resolve;
using bindingstest::RunAsManaged;

typedef OzmirtObject* Ref;

// The parameters follow kPopulate one for one: the font style and the text anchor travel as 32-bit
// integers, the colour and the error as pointers. A change to either list needs the same change in
// the other, as the compiler cannot compare them.
typedef bool (*Populate)(Ref, OzmirtString*, Ref, const Bindings::ManagedColor*, int32_t, float, float, int32_t, bool,
                         bool, int32_t, int32_t, int32_t, int32_t, bool, int32_t, float, float, float, float, bool,
                         bool, uint32_t*);
typedef void (*GetRecords)(Ref, Ref);
typedef int32_t (*GetCount)(Ref);

// This is the key under which the binding is looked up, so it has to match the registered name to
// the letter, spacing included.
const char kPopulate[] =
    "VirelEngine.TextGenerator::INTERNAL_CALL_Populate_Internal_cpp(VirelEngine.TextGenerator,System.String,"
    "VirelEngine.Font,VirelEngine.Color&,System.Int32,System.Single,System.Single,VirelEngine.FontStyle,"
    "System.Boolean,System.Boolean,System.Int32,System.Int32,System.Int32,System.Int32,System.Boolean,"
    "VirelEngine.TextAnchor,System.Single,System.Single,System.Single,System.Single,System.Boolean,System.Boolean,"
    "System.UInt32&)";

// A script list's fields, as the runtime lays them out.
struct ListFields
{
    // Must stay the first member: a list reference is cast straight to this struct, and the field
    // offsets declared in NewList are taken from it.
    OzmirtObject header;
    OzmirtArray* items;
    // The number of elements in use. The capacity is the length of the items array and can be
    // larger.
    int32_t size;
    // Raised when the contents change, which is how a List<T> enumerator notices that the list was
    // modified under it.
    int32_t version;
};

// The fixture makes a dynamic font and declares the managed classes that the bindings work on. A
// test creates a generator with NewGenerator, fills its native record with PopulateWith, and reads
// that record through the bindings and directly through RecordOf, to compare the two.
class TextBindingsTest : public bindingstest::BindingTest
{
protected:
    void SetUp() override
    {
        BindingTest::SetUp();
        // Each class is registered only when the registry does not have it yet, so this can run
        // again for every test.
        ASSERT_NE(nullptr, ObjectTestSupport::PrepareTypeRegistry(
                               [](TypeRegistry& registry)
                               {
                                   if (registry.FindByPersistentId(Texture2D::kPersistentTypeID) == nullptr)
                                       RegisterTextureClasses(registry);
                                   if (registry.FindByPersistentId(TextRendering::Font::kPersistentTypeID) == nullptr)
                                       TextRendering::RegisterFontClass(registry);
                               }));
        // Comes after the registration above, since it sets up the class that was just made known.
        TextRendering::Font::InitializeClass();
        OzmirtImage* core = scriptstest::Get().core.image;
        m_FontClass = scriptstest::EnsureCoreClass("Font", scriptstest::Get().core.object,
                                                   int32_t(sizeof(scriptstest::ManagedObject)));
        // The generator is a plain object, not a VirelEngine one: a header and a single pointer,
        // which holds the native record between Init and Dispose_cpp.
        m_GeneratorClass = scriptstest::EnsureCoreClass("TextGenerator", ozmirt::CorlibClass("System", "Object"),
                                                        int32_t(kOzmirtObjectHeaderSize + sizeof(void*)));
        // The sizes are in bytes and must equal those of the native records, because whole arrays
        // are copied and compared as raw memory; 76 and 12 appear again in the comparisons below.
        const struct
        {
            const char* name;
            int32_t size;
        } records[] = {{"UIVertex", 76}, {"UICharInfo", 12}, {"UILineInfo", 16}};
        // Declared classes outlast a single test, so one that is already there is left as it is.
        for (const auto& record : records)
            if (ozmirt_class_from_name(core, "VirelEngine", record.name) == nullptr)
                ozmirt::DeclareValueType(core, "VirelEngine", record.name, record.size);
        ConsoleCapture quiet; // the script side's atlas notification is not declared here
        // Made at size 16, which the font test reads back through get_fontSize.
        m_Font = fonttest::MakeDynamicFont(fonttest::DejaVuSans(), 16, "Sans");
    }
    void TearDown() override
    {
        // Every generator is disposed, including any that a test has disposed itself; a second
        // dispose finds nothing to free.
        for (Ref generator : m_Generators)
            RunAsManaged([&] { Resolve<void (*)(Ref)>("VirelEngine.TextGenerator::Dispose_cpp()")(generator); });
        // Runs whatever releases were queued for the main thread, so none is carried over into the
        // next test.
        RunPendingMainThreadReleases();
        // Assigning an empty font drops the real one now, before the base class takes down what
        // the font may depend on.
        m_Font = fonttest::TestFont();
        BindingTest::TearDown();
    }

    // Gives a generator whose Init has run, so its record exists. It is also listed for TearDown,
    // and tests need not dispose of it themselves.
    Ref NewGenerator()
    {
        Ref generator = ozmirt_object_new(m_GeneratorClass);
        m_Generators.push_back(generator);
        EXPECT_EQ(Raised{},
                  RunAsManaged([&] { Resolve<void (*)(Ref)>("VirelEngine.TextGenerator::Init()")(generator); }));
        return generator;
    }
    // Reads the native record behind the managed object without raising; null once the generator
    // has been disposed.
    static TextGeneratorData* RecordOf(Ref generator) { return Bindings::PeekRecord<TextGeneratorData>(generator); }

    // Populates text with the font (null for none), 16 pixels, overflowing both ways.
    Raised PopulateWith(Ref generator, const char* text, Ref font, bool& populated, uint32_t& error)
    {
        // The binding takes the colour by address, so it has to be a variable that lives until the
        // call returns.
        const Bindings::ManagedColor white{1.0f, 1.0f, 1.0f, 1.0f};
        return RunAsManaged(
            [&]
            {
                // populated takes the return value and so keeps its old value when the call
                // raises. error is written through the pointer.
                populated = Resolve<Populate>(kPopulate)(generator, ozmirt_string_new(text), font, &white, 0, 1.0f,
                                                         1.0f, 0, false, false, 0, 0, 1, 1, false, 0, 200.0f, 50.0f,
                                                         0.0f, 1.0f, false, false, &error);
            });
    }

    // A List<T> of the record class with a backing array of the capacity.
    static Ref NewList(const char* recordClass, uint32_t capacity)
    {
        // The record classes live in the VirelEngine namespace. A name not found there, such as
        // Int32, is looked up in System instead, which lets a test build a list of the wrong
        // element type.
        OzmirtClass* element = ozmirt_class_from_name(scriptstest::Get().core.image, "VirelEngine", recordClass);
        if (element == nullptr)
            element = ozmirt::CorlibClass("System", recordClass);
        OzmirtClass* definition = ozmirt::CorlibClass("System.Collections.Generic", "List`1");
        // Gives null when the runtime has no such list class; the block below then declares it by
        // hand. Otherwise the existing class is used unchanged.
        OzmirtClass* listClass = ozmirt_class_make_generic(definition, &element, 1);
        if (listClass == nullptr)
        {
            // A list of a value type is declared with its own fields.
            using namespace ozmirt;
            listClass = DeclareGenericInstance(definition, {element}, int32_t(sizeof(ListFields)));
            OzmirtType* int32 = TypeOf(CorlibClass("System", "Int32"));
            // Reserves room for the static field added next, whose offset 0 counts within this
            // static data and not within an instance.
            SetStaticDataSize(listClass, 8);
            AddField(listClass, "_defaultCapacity", int32, 0, kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic);
            // The offsets come from ListFields, so the declared class and the cast in Fields
            // cannot drift apart.
            AddField(listClass, "_items", TypeOf(ozmirt_array_class_get(element, 1)), offsetof(ListFields, items),
                     kOzmirtFieldAttrPrivate);
            AddField(listClass, "_size", int32, offsetof(ListFields, size), kOzmirtFieldAttrPrivate);
            AddField(listClass, "_version", int32, offsetof(ListFields, version), kOzmirtFieldAttrPrivate);
        }
        // A new list has size 0 and version 0, which the refusal test relies on to show that
        // nothing was written.
        Ref list = ozmirt_object_new(listClass);
        // Even a capacity of 0 gives a real, empty array and not null.
        reinterpret_cast<ListFields*>(list)->items = ozmirt_array_new(element, capacity);
        return list;
    }
    // A view of the list's own memory: writing through it changes the list itself.
    static ListFields& Fields(Ref list) { return *reinterpret_cast<ListFields*>(list); }

    std::vector<Ref> m_Generators;
    OzmirtClass* m_FontClass = nullptr;
    OzmirtClass* m_GeneratorClass = nullptr;
    // Declared before m_Font, so it is destroyed after it: members go in reverse order of
    // declaration.
    fonttest::FontTestScope m_Scope;
    fonttest::TestFont m_Font;
};

TEST_F(TextBindingsTest, ADynamicFontAnswersItsSizeAndEveryPrintableCharacter)
{
    Ref font = Managed(m_Font.font.get());
    ASSERT_NE(nullptr, font);
    // Each flag starts as the opposite of the expected answer, so none passes without having been
    // assigned.
    bool dynamic = false, space = false, control = true;
    int32_t size = 0;
    // Starts as a non-null object, so the null expected below must come from the call.
    Ref material = font;
    EXPECT_EQ(Raised{}, RunAsManaged(
                            [&]
                            {
                                dynamic = Resolve<bool (*)(Ref)>("VirelEngine.Font::get_dynamic()")(font);
                                size = Resolve<int32_t (*)(Ref)>("VirelEngine.Font::get_fontSize()")(font);
                                typedef bool (*Has)(Ref, uint16_t);
                                Has has = Resolve<Has>("VirelEngine.Font::HasCharacter(System.Char)");
                                // Character 32 is the space, the first printable one; 31 is the
                                // last control character before it. The pair checks the boundary
                                // from both sides.
                                space = has(font, 32);
                                control = has(font, 31);
                                material = Resolve<Ref (*)(Ref)>("VirelEngine.Font::get_material()")(font);
                            }));
    EXPECT_TRUE(dynamic);
    EXPECT_EQ(16, size);
    EXPECT_TRUE(space);
    EXPECT_FALSE(control);
    EXPECT_EQ(nullptr, material); // the test font has no default material
}

TEST_F(TextBindingsTest, AGeneratorHoldsItsRecordFromInitToDisposeAndRaisesGetRefAfter)
{
    Ref generator = NewGenerator();
    ASSERT_NE(nullptr, RecordOf(generator));
    typedef void (*Dispose)(Ref);
    Dispose dispose = Resolve<Dispose>("VirelEngine.TextGenerator::Dispose_cpp()");
    EXPECT_EQ(Raised{}, RunAsManaged(
                            [&]
                            {
                                dispose(generator);
                                // The first call has cleared the pointer, so the second must
                                // neither raise nor free the record again.
                                dispose(generator); // nothing left to free
                            }));
    // The link is gone as soon as dispose returns, before the queued releases are run.
    EXPECT_EQ(nullptr, RecordOf(generator));
    RunPendingMainThreadReleases();
    bool populated = true;
    uint32_t error = 0;
    // The font is still alive here, so the exception can come only from the missing record of the
    // generator.
    EXPECT_EQ((Raised{"System.NullReferenceException", "GetRef", ""}),
              PopulateWith(generator, "A", Managed(m_Font.font.get()), populated, error));
}

TEST_F(TextBindingsTest, PopulatingLaysTheTextOutAndTheCountsFollowTheRecord)
{
    Ref generator = NewGenerator();
    GetCount characters = Resolve<GetCount>("VirelEngine.TextGenerator::get_characterCount()");
    GetCount lines = Resolve<GetCount>("VirelEngine.TextGenerator::get_lineCount()");
    // Not zero, so that the 0 expected from a generator that was never populated is a real answer.
    int32_t before = -1;
    RunAsManaged([&] { before = characters(generator); });
    EXPECT_EQ(0, before);

    bool populated = false;
    // A value the call must overwrite: 0 afterwards shows that the error was written and not just
    // left alone.
    uint32_t error = 99;
    ASSERT_EQ(Raised{}, PopulateWith(generator, "Hill\nok", Managed(m_Font.font.get()), populated, error));
    EXPECT_TRUE(populated);
    EXPECT_EQ(0u, error);
    int32_t characterCount = 0, lineCount = 0;
    // The position starts at -1 because 0 is expected, and the size at 0 because a positive width
    // is expected, so an output that is not written fails either way.
    Bindings::ManagedRect extents{-1.0f, -1.0f, 0.0f, 0.0f};
    RunAsManaged(
        [&]
        {
            characterCount = characters(generator);
            lineCount = lines(generator);
            Resolve<void (*)(Ref, Bindings::ManagedRect*)>(
                "VirelEngine.TextGenerator::INTERNAL_get_rectExtents(VirelEngine.Rect&)")(generator, &extents);
        });
    // A reference into the generator's own record, valid as long as the generator is not disposed.
    const TextGeneratorData& record = *RecordOf(generator);
    EXPECT_EQ(int32_t(record.characters.size()), characterCount);
    // "Hill\nok" has seven characters with the line break counted: four, one and two. The record
    // may hold more than that, so this is a lower limit.
    EXPECT_GE(characterCount, 7);
    // One line break makes two lines.
    EXPECT_EQ(2, lineCount);
    EXPECT_EQ(0.0f, extents.x);
    EXPECT_EQ(0.0f, extents.y);
    EXPECT_EQ(record.reportedWidth, extents.width);
    EXPECT_EQ(record.reportedHeight, extents.height);
    EXPECT_GT(extents.width, 0.0f);

    // A populate with a destroyed font raises before it reaches the record, which keeps its text.
    Ref gone = Managed(m_Font.font.get());
    // Destroys the font while gone still refers to it; the managed object was taken first for that
    // reason.
    m_Font = fonttest::TestFont();
    EXPECT_EQ(bindingstest::kNullReference, PopulateWith(generator, "x", gone, populated, error));
    RunAsManaged([&] { characterCount = characters(generator); });
    // The failed call left the earlier text in place; an emptied record would give a smaller
    // count.
    EXPECT_GE(characterCount, 7);
}

TEST_F(TextBindingsTest, TheRecordsGoIntoAScriptListKeepingOrReplacingItsArray)
{
    Ref generator = NewGenerator();
    bool populated = false;
    uint32_t error = 0;
    ASSERT_EQ(Raised{}, PopulateWith(generator, "Hill", Managed(m_Font.font.get()), populated, error));
    const TextGeneratorData& record = *RecordOf(generator);
    const int32_t vertexCount = int32_t(record.vertices.size());
    // The case with room for 10 below needs more vertices than that, otherwise the array would be
    // kept and the case would show nothing.
    ASSERT_GT(vertexCount, 10);

    GetRecords vertices = Resolve<GetRecords>("VirelEngine.TextGenerator::GetVerticesInternal(System.Object)");
    // The array is kept when the vertices fit, an exact fit included. With room for 10 or for none
    // it is replaced by a new one of exactly the needed length. The first row counts on the text
    // needing at most 100 vertices.
    const struct
    {
        uint32_t capacity;
        bool kept;
    } cases[] = {{100, true}, {uint32_t(vertexCount), true}, {10, false}, {0, false}};
    for (const auto& c : cases)
    {
        Ref list = NewList("UIVertex", c.capacity);
        // Remembered before the call, so that keeping the array can be told from replacing it by
        // one of equal length.
        OzmirtArray* backing = Fields(list).items;
        // Any start value would do; one call must raise it by exactly one, to 8, whether or not
        // the array was replaced.
        Fields(list).version = 7;
        EXPECT_EQ(Raised{}, RunAsManaged([&] { vertices(generator, list); })) << c.capacity;
        EXPECT_EQ(c.kept, Fields(list).items == backing) << c.capacity;
        // A kept array keeps its full capacity, so with room for 100 the length stays 100 while
        // the size field holds the vertex count.
        EXPECT_EQ(c.kept ? c.capacity : uint32_t(vertexCount), ozmirt_array_length(Fields(list).items)) << c.capacity;
        EXPECT_EQ(vertexCount, Fields(list).size) << c.capacity;
        EXPECT_EQ(8, Fields(list).version) << c.capacity;
        // Compared byte by byte from element 0. Only the part in use is looked at, since a kept
        // array can be longer than the vertices.
        EXPECT_EQ(0, std::memcmp(ozmirt_array_addr(Fields(list).items, 76, 0), record.vertices.data(),
                                 size_t(vertexCount) * 76))
            << c.capacity;
    }

    // Characters and lines alike; a list that was never populated gets the arrays as they are.
    Ref lines = NewList("UILineInfo", 0);
    // With room for nothing, both lists must be given a new array for their records.
    Ref characters = NewList("UICharInfo", 0);
    RunAsManaged(
        [&]
        {
            Resolve<GetRecords>("VirelEngine.TextGenerator::GetLinesInternal(System.Object)")(generator, lines);
            Resolve<GetRecords>("VirelEngine.TextGenerator::GetCharactersInternal(System.Object)")(generator,
                                                                                                   characters);
        });
    EXPECT_EQ(int32_t(record.lines.size()), Fields(lines).size);
    EXPECT_EQ(int32_t(record.characters.size()), Fields(characters).size);
    EXPECT_EQ(0, std::memcmp(ozmirt_array_addr(Fields(characters).items, 12, 0), record.characters.data(),
                             record.characters.size() * 12));
}

TEST_F(TextBindingsTest, ListsThatCannotTakeTheRecordsAreRefused)
{
    Ref generator = NewGenerator();
    bool populated = false;
    uint32_t error = 0;
    ASSERT_EQ(Raised{}, PopulateWith(generator, "Hill", Managed(m_Font.font.get()), populated, error));
    GetRecords vertices = Resolve<GetRecords>("VirelEngine.TextGenerator::GetVerticesInternal(System.Object)");

    // A null list raises, while the lists of the wrong kind below are only logged.
    EXPECT_EQ((Raised{"System.ArgumentException", "The results list cannot be null", ""}),
              RunAsManaged([&] { vertices(generator, nullptr); }));

    // A list of 4-byte integers with room for 100 of them holds less than the vertices need.
    Ref integers = NewList("Int32", 100);
    // The capacity of 100 integers is 400 bytes. The same text gave more than 10 vertices of 76
    // bytes in the test above, over 760 bytes, so copying them in would run past the end of the
    // array.
    OzmirtArray* backing = Fields(integers).items;
    // Created after the populate, so that the entries counted below belong to the two refused
    // calls.
    bindingstest::LogRecord log;
    EXPECT_EQ(Raised{}, RunAsManaged(
                            [&]
                            {
                                vertices(generator, integers);
                                // The generator is passed as its own list: a live object, but of a
                                // class that is no list.
                                vertices(generator, generator); // not a list at all
                            }));
    // The refusal comes before any write: array, size and version are all as NewList left them.
    EXPECT_EQ(backing, Fields(integers).items);
    EXPECT_EQ(0, Fields(integers).size);
    EXPECT_EQ(0, Fields(integers).version);
    // An assertion and not an expectation, because the lines below index both entries.
    ASSERT_EQ(2u, log.entries.size());
    EXPECT_NE(std::string::npos, log.entries[0].find("whose elements are not 76 bytes")) << log.entries[0];
    EXPECT_NE(std::string::npos, log.entries[1].find("which is not a List")) << log.entries[1];
}
} // namespace
