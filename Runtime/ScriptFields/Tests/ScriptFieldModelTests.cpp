/*
 * Exercises how a managed script class is turned into a flat list of field commands, how that list
 * is run over objects, and how lists, type tables and object references are cached and resolved.
 * Most tests fill a transfer table with recording callbacks, build a list for a test class, and
 * then either render the commands as text or run them and read what the callbacks logged. The
 * cache tests register such recording tables for the transfer kinds, and the reference tests work
 * on native objects with managed wrappers. The trace, the callback log, the registered tables and
 * the object hooks are shared by the whole process, so the fixtures clear or restore them around
 * each test. The test assemblies must be obtained through Get() before class caches or tables are
 * used.
 */
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/PersistentObjectHooks.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/ScriptFields/ScriptFieldKindSupport.h"
#include "Runtime/ScriptFields/ScriptFieldSerialization.h"
#include "Runtime/ScriptFields/Testing/ScriptFieldTestAssembly.h"
#include "Runtime/ScriptFields/Testing/ScriptFieldTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using namespace scriptfieldtest;

// A transfer table whose callbacks record what they are given, one distinct function per
// entry, so that a command list tells which entry each field was given.
constexpr int kEntryCount = 31;

// Process-wide because the transfer callbacks are plain function pointers with no place for a
// test's own state. The fixture's SetUp empties it, and nothing locks it, so commands that trace
// must run on one thread at a time.
std::vector<std::string> g_Trace;

// Appends in call order, so comparing the whole trace also checks the order in which fields were
// visited.
void Trace(const std::string& text)
{
    g_Trace.push_back(text);
}

// Only the instance for row 0 writes to the trace; the others exist for their addresses. Int32
// enums share that row, so they are traced too: a field m_Mode holding 4 gives "m_Mode=4". A
// context without data is skipped, since there is no address to read from.
template <int I> void EntryValue(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    // Int32 fields record their value, which shows that the field's address was right.
    if (I == 0 && context->data != nullptr)
    {
        int32_t value = 0;
        // The address already includes any offset of an enclosing inline struct, so the same
        // callback serves top-level fields, struct members and array elements.
        memcpy(&value, ScriptFieldAddress(descriptor, context), sizeof(value));
        Trace(std::string(descriptor->fieldName) + "=" + std::to_string(value));
    }
}
// Does nothing at run time; the address alone identifies the row when a command list is rendered.
// That is why arrays of Int32 leave no line in the trace although single Int32 fields do.
template <int I> void EntryArray(const ScriptFieldDescriptor*, ScriptFieldContext*) {}
template <int I> void EntryFixed(const ScriptFieldDescriptor*, ScriptFieldContext*) {}

void ObjectValue(const ScriptFieldDescriptor*, ScriptFieldContext*) {}
void ObjectArray(const ScriptFieldDescriptor*, ScriptFieldContext*) {}

// A nested field's sub-commands follow it directly in the flat list. This takes them as a cursor
// of their own and runs them against the nested object or inline struct, which leaves the outer
// run to go on after them. Without taking them first, the inner fields would also be run against
// the outer object.
void NestedValue(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    ScriptCommandCursor sub = TakeNestedCommands(descriptor, *context);
    ScriptFieldContext target = GetNestedTarget(descriptor, *context);
    RunNestedCommands(sub, context->transfer, target);
}

// Called through ArrayField, which sets arrayState; it must not be run with a context where that
// is null. The sub-commands are taken once, before the loop, even when there are no elements, so
// the outer run skips them for an empty array as well.
void NestedArray(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    ScriptCommandCursor sub = TakeNestedCommands(descriptor, *context);
    ScriptArrayState& state = *context->arrayState;
    ScriptArrayElementCursor elements(state, descriptor->valueClass, sub);
    // A missing array has a count of -1, so the loop body does not run for it, just as for an
    // empty one. For a list the count is its size, not the length of its backing array.
    for (int32_t i = 0; i < state.count; ++i)
    {
        ScriptFieldContext target = elements.Element(i, *context);
        // The cursor hands out the sub-commands anew for each element, so the same commands run
        // again with another target.
        RunNestedCommands(elements.SubCommands(), context->transfer, target);
    }
}

// The one command for all array and list fields. It reads the array through an accessor and then
// hands over to the element callback that the builder put in the descriptor, which is how one
// function serves arrays of ints, nested classes and engine objects alike.
void ArrayField(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    ScriptArrayAccessor accessor;
    accessor.Init(*context, descriptor->field);
    ScriptArrayState state = accessor.Get();
    // The state is a local variable, so its address goes into a copy of the context. The caller's
    // context is left without a pointer that would dangle after this call. Nothing is stored back
    // into the field here, since the recording callbacks do not replace the array.
    ScriptFieldContext copy = *context;
    copy.arrayState = &state;
    descriptor->elementTransfer(descriptor, &copy);
}

// The command is found from the address of its descriptor, so the descriptor passed in must be the
// one that sits inside a command, not a copy of it. The command carries runsBeforeWrite, which
// tells the two callbacks apart.
void SerializationCallback(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    InvokeSerializationCallback(CommandOfDescriptor(descriptor), *context);
}

// The rows every kind's table lists, in order, as the scripting API defines the types: the
// expectation the model's row list is checked against.
std::vector<ScriptingClassPtr> ExpectedRowClasses(const CoreModuleClassCache* core)
{
    // The position in this array is the entry number used in the rendered lines of the other
    // tests: Int32 is 0, Vector3 is 4, Int16 is 13 and PropertyName is 22. Changing the order
    // changes all those expectations.
    const ScriptingClassPtr classes[kEntryCount] = {
        Corlib("Int32"),    Corlib("Boolean"), Corlib("Single"),     Corlib("String"),       core->m_Vector3,
        core->m_Vector3Int, core->m_Vector2,   core->m_Vector2Int,   core->m_Quaternion,     core->m_Color,
        core->m_Bounds,     core->m_BoundsInt, Corlib("Byte"),       Corlib("Int16"),        Corlib("Int64"),
        Corlib("Char"),     core->m_Vector4,   core->m_Rect,         core->m_RectInt,        core->m_Matrix4x4,
        core->m_Color32,    core->m_LayerMask, core->m_PropertyName, core->m_AnimationCurve, core->m_Gradient,
        core->m_RectOffset, Corlib("SByte"),   Corlib("UInt16"),     Corlib("UInt32"),       Corlib("UInt64"),
        Corlib("Double"),
    };
    return std::vector<ScriptingClassPtr>(classes, classes + kEntryCount);
}

// Only the primitives can be fixed-buffer elements.
bool ExpectedRowTakesFixedBuffer(int row)
{
    // Rows 0 to 2 are Int32, Boolean and Single, rows 12 to 15 are Byte, Int16, Int64 and Char,
    // and rows 26 to 30 are SByte to Double. That makes 12 rows; String, row 3, is the one core
    // library type in the list that is left out.
    return row <= 2 || (row >= 12 && row <= 15) || row >= 26;
}

// Boolean is row 1 and Char is row 15; the other rows carry no flags.
uint32_t ExpectedRowMetaFlags(int row)
{
    return row == 1 ? kScriptFieldMetaBoolean : (row == 15 ? kScriptFieldMetaChar : 0u);
}

// Gives ScriptRowCallbacksOf one set of callbacks per row. The row number is a template argument,
// so each row has functions of its own and EntryIndexOf can go back from a function to its row.
struct RecordingRows
{
    template <ScriptFieldTypeRow kRow> static constexpr ScriptFieldRowCallbacks Row()
    {
        return {&EntryValue<kRow>, &EntryArray<kRow>, &EntryFixed<kRow>};
    }
};

// Builds the same table contents on each call, with the same function addresses. Lists built from
// one such table can therefore be rendered with another, which the cache tests rely on when they
// render with m_Table.
void FillRecordingTable(ScriptFieldTransferTable& table)
{
    FillScriptFieldTypeEntries(table, GetCoreModuleClassCache(), &ScriptRowCallbacksOf<RecordingRows>);
    table.serializationCallback = &SerializationCallback;
    table.arrayField = &ArrayField;
    // Has no class, because nested classes and structs are not found by looking up a type. It has
    // no fixed-buffer callback either, as a fixed buffer holds primitives.
    table.nestedClassEntry = ScriptFieldTypeEntry{nullptr, &NestedValue, &NestedArray, nullptr, 0, false};
    // Marked as able to hold references, which keeps engine object fields in references-only
    // lists. The lookup also gives this entry for classes derived from the one named here, such as
    // MonoBehaviour.
    table.engineObjectEntry =
        ScriptFieldTypeEntry{GetCoreModuleClassCache()->m_Object, &ObjectValue, &ObjectArray, nullptr, 0, true};
}

// Linear search by function address. The last argument picks the column: 0 for the value callback,
// 1 for the array callback, anything else for the fixed-buffer callback. Gives -1 when no row has
// the function, which Render uses to try the next column.
int EntryIndexOf(const ScriptFieldTransferTable& table, ScriptFieldCallback callback, int which)
{
    for (int i = 0; i < int(table.entries.size()); ++i)
    {
        const ScriptFieldTypeEntry& entry = table.entries[i];
        if ((which == 0   ? entry.transferValue
             : which == 1 ? entry.transferArray
                          : entry.transferFixedBuffer) == callback)
            return i;
    }
    return -1;
}

// One line per command: "m_Name:<entry>", "fixed m_Name:<entry>", "array m_Name of <entry>",
// "array m_Name of nested Class [n]", "nested m_Name [n]", "object m_Name", "array m_Name of
// object", "before" and "after". Sub-commands follow their nested command.
std::vector<std::string> Render(const ScriptFieldTransferTable& table,
                                const dynamic_array<ScriptFieldCommand>& commands)
{
    std::vector<std::string> lines;
    for (const ScriptFieldCommand& command : commands)
    {
        const ScriptFieldDescriptor& d = command.descriptor;
        // Serialization callback commands belong to no field and have no name, so the null must be
        // caught before a string is made from it.
        const std::string name = d.fieldName != nullptr ? d.fieldName : "";
        if (command.execute == table.serializationCallback)
            lines.push_back(command.runsBeforeWrite ? "before" : "after");
        else if (command.execute == table.nestedClassEntry.transferValue)
            lines.push_back("nested " + name + " [" + std::to_string(d.nestedCommandCount) + "]");
        else if (command.execute == table.engineObjectEntry.transferValue)
            lines.push_back("object " + name);
        else if (command.execute == table.arrayField)
        {
            // The command's own function is the same for each array, so the kind of element is
            // read from elementTransfer. The special nested and object entries are tested first
            // because they are not in the rows; EntryIndexOf would give -1 for them.
            std::string element;
            if (d.elementTransfer == table.nestedClassEntry.transferArray)
                element =
                    std::string("nested ") + d.elementTypeName + " [" + std::to_string(d.nestedCommandCount) + "]";
            else if (d.elementTransfer == table.engineObjectEntry.transferArray)
                element = "object";
            else
                element = std::to_string(EntryIndexOf(table, d.elementTransfer, 1));
            lines.push_back("array " + name + " of " + element);
        }
        else if (EntryIndexOf(table, command.execute, 0) >= 0)
            lines.push_back(name + ":" + std::to_string(EntryIndexOf(table, command.execute, 0)));
        else if (EntryIndexOf(table, command.execute, 2) >= 0)
            lines.push_back("fixed " + name + ":" + std::to_string(EntryIndexOf(table, command.execute, 2)));
        else
            lines.push_back("unknown " + name);
    }
    // The number in brackets counts all commands below a nested one, at any depth, not just its
    // direct fields.
    return lines;
}

// Turning the lines into one string makes a failed comparison show both whole lists as a
// line-by-line difference.
std::string Join(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// Gives each test a recording table of its own and empty logs. Build makes a command list,
// Rendered turns it into text and Run applies it to an object.
class ScriptFieldModelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Comes first, since filling the table needs the core module's classes. The tests that use
        // no fixture call Get() for this effect alone.
        m_Assemblies = &Get();
        m_Table = new ScriptFieldTransferTable();
        FillRecordingTable(*m_Table);
        g_Trace.clear();
        CallbackLog().clear();
    }
    void TearDown() override { delete m_Table; }

    // Builds with the recording table and gives back a copy of the commands, so the result
    // outlives the local list. Descriptor pointers taken from the result stay good only while the
    // caller keeps it. Passing a list in `into` lets a test set depthLimitReported beforehand and
    // read it afterwards; without one, each call starts from a fresh list.
    dynamic_array<ScriptFieldCommand> Build(ScriptingClassPtr klass, ScriptCommandListKey key = {kScriptWrite, 0},
                                            ScriptFieldCommandList* into = nullptr)
    {
        ScriptFieldCommandList list;
        ScriptFieldCommandList& target = into != nullptr ? *into : list;
        const ScriptClassWalker walker = {klass, GetCoreModuleClassCache(), 0, key, m_Table};
        BuildScriptFieldCommands(walker, target, false, nullptr);
        return target.commands;
    }
    std::vector<std::string> Rendered(ScriptingClassPtr klass, ScriptCommandListKey key = {kScriptWrite, 0})
    {
        return Render(*m_Table, Build(klass, key));
    }
    // Runs the write list of the class over the object in one pass. With the recording table this
    // both reads values and fills null nested objects, so the object may be changed by it.
    void Run(ScriptingClassPtr klass, OzmirtObject* object)
    {
        dynamic_array<ScriptFieldCommand> commands = Build(klass);
        const ScriptFieldContext context = {1, object, klass, -1, nullptr, nullptr, nullptr};
        // The recording callbacks only pass the transfer pointer on and read nothing through it,
        // so the fixture's own address will do.
        RunScriptFieldCommands(commands.data(), commands.size(), this, context);
    }

    const Assemblies* m_Assemblies = nullptr;
    ScriptFieldTransferTable* m_Table = nullptr;
};

// Each case compares the whole rendered list, so a field that should be skipped fails the test if
// it shows up, and so does a change of order.
TEST_F(ScriptFieldModelTest, FieldSelection)
{
    const ScriptClasses& s = m_Assemblies->scripts;
    struct Case
    {
        const char* what;
        ScriptingClassPtr klass;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // Private needs SerializeField; readonly, NonSerialized, static, dotted names and
        // classes without [Serializable] never take part.
        {"private, static, readonly", s.privateFields, {"m_Shown:0", "m_Public:0"}},
        {"SerializePrivateVariables", s.privateVariables, {"m_Hidden:0", "m_Public:0"}},
        // An engine object may name its own class; a plain class's own-typed field is skipped.
        {"self-typed", s.selfBehaviour, {"object m_Other", "nested m_Node [1]", "m_Value:0"}},
        // Dictionary and delegate fields are skipped; ExposedReference is a nested value.
        {"collections",
         s.collectionsScript,
         {"nested m_Exposed [2]", "exposedName:22", "object defaultValue", "m_Value:0"}},
        {"base class first", s.derivedScript, {"m_BaseValue:0", "m_DerivedValue:0"}},
        {"callbacks first and last",
         s.callbackScript,
         {"before", "m_Value:0", "nested m_Nested [3]", "before", "m_Value:0", "after", "after"}},
        {"callbacks of a nested struct",
         s.callbackStructScript,
         {"nested m_Struct [3]", "before", "m_Value:0", "after"}},
    };
    // The bracketed counts follow from the lines below them: m_Nested [3] covers "before",
    // "m_Value:0" and "after", while m_Node [1] holds a single int because the node's link to its
    // own type was dropped.
    for (const Case& c : cases)
        EXPECT_EQ(Join(c.expected), Join(Rendered(c.klass))) << c.what;
}

TEST_F(ScriptFieldModelTest, EveryFieldKindOfTheAllFieldsScript)
{
    std::vector<std::string> expected;
    // Listed in row order, so the name at index i must render with entry i. For example m_Int16 at
    // index 13 is expected as "m_Int16:13".
    static const char* const kValueNames[kEntryCount] = {
        "m_Int32",      "m_Boolean",      "m_Single",         "m_String",   "m_Vector3",    "m_Vector3Int", "m_Vector2",
        "m_Vector2Int", "m_Quaternion",   "m_Color",          "m_Bounds",   "m_BoundsInt",  "m_Byte",       "m_Int16",
        "m_Int64",      "m_Char",         "m_Vector4",        "m_Rect",     "m_RectInt",    "m_Matrix4x4",  "m_Color32",
        "m_LayerMask",  "m_PropertyName", "m_AnimationCurve", "m_Gradient", "m_RectOffset", "m_SByte",      "m_UInt16",
        "m_UInt32",     "m_UInt64",       "m_Double",
    };
    for (int i = 0; i < kEntryCount; ++i)
        expected.push_back(std::string(kValueNames[i]) + ":" + std::to_string(i));
    // What follows the plain values. Lists render like arrays, and a struct's commands are
    // repeated wherever it is used: NestedStruct has two plain fields and two fixed buffers, hence
    // [4] both for the single field and for the list.
    const std::vector<std::string> rest = {
        "m_Mode:0", // an Int32 enum takes the Int32 entry
        "array m_IntArray of 0",
        "array m_FloatList of 2",
        "array m_StringArray of 3",
        "nested m_Nested [2]",
        "m_Value:0",
        "m_Name:3",
        "nested m_NestedStruct [4]",
        "m_X:2",
        "m_Y:0",
        "fixed m_Buffer:0",
        "fixed m_Shorts:13",
        "array m_NestedArray of nested NestedClass [2]",
        "m_Value:0",
        "m_Name:3",
        "array m_StructList of nested NestedStruct [4]",
        "m_X:2",
        "m_Y:0",
        "fixed m_Buffer:0",
        "fixed m_Shorts:13",
        "object m_Reference",
        "array m_References of object",
    };
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(Join(expected), Join(Rendered(m_Assemblies->scripts.allFields)));
}

TEST_F(ScriptFieldModelTest, DescriptorsCarryOffsetsClassesAndMetaFlags)
{
    const ScriptClasses& s = m_Assemblies->scripts;
    const CoreClasses& core = m_Assemblies->core;
    // Must stay alive to the end of the test, as the lambda below returns pointers into it.
    dynamic_array<ScriptFieldCommand> commands = Build(s.allFields);
    // Returns the first command with the name, including those inside nested types. That is exact
    // for the names asked for here; a name such as m_Value occurs several times.
    auto find = [&](const char* name) -> const ScriptFieldDescriptor*
    {
        for (const ScriptFieldCommand& command : commands)
            if (command.descriptor.fieldName != nullptr && strcmp(command.descriptor.fieldName, name) == 0)
                return &command.descriptor;
        return nullptr;
    };
    const ScriptFieldDescriptor* boolean = find("m_Boolean");
    ASSERT_NE(nullptr, boolean);
    EXPECT_EQ(uint32_t(kScriptFieldMetaBoolean), boolean->metaFlags);
    EXPECT_EQ(int32_t(offsetof(AllFields, m_Boolean)), boolean->fieldOffset);
    EXPECT_STREQ("Boolean", boolean->typeName);
    EXPECT_TRUE(boolean->isValueType);

    const ScriptFieldDescriptor* character = find("m_Char");
    ASSERT_NE(nullptr, character);
    EXPECT_EQ(uint32_t(kScriptFieldMetaChar), character->metaFlags);

    const ScriptFieldDescriptor* list = find("m_FloatList");
    ASSERT_NE(nullptr, list);
    // For an array or list, fieldClass is the container and valueClass and valueKind describe the
    // element. isValueType speaks of the container, so it is false here although the elements are
    // floats.
    EXPECT_EQ(s.floatList, list->fieldClass);
    EXPECT_EQ(Corlib("Single"), list->valueClass);
    EXPECT_EQ(int32_t(kOzmirtTypeR4), list->valueKind);
    EXPECT_FALSE(list->isValueType);

    const ScriptFieldDescriptor* buffer = find("m_Shorts");
    ASSERT_NE(nullptr, buffer);
    EXPECT_EQ(uint32_t(kScriptFieldMetaFixedBuffer), buffer->metaFlags);
    // The field's class is the buffer struct itself, not Int16; the element type shows in which
    // entry's fixed-buffer callback the command got.
    EXPECT_EQ(s.int16Buffer10, buffer->fieldClass);

    const ScriptFieldDescriptor* references = find("m_References");
    ASSERT_NE(nullptr, references);
    EXPECT_EQ(core.object, references->valueClass);
    EXPECT_EQ(m_Table->engineObjectEntry.transferArray, references->elementTransfer);
}

TEST_F(ScriptFieldModelTest, ReferencesOnlyListsKeepWhatCanReachAnEngineObject)
{
    const ScriptClasses& s = m_Assemblies->scripts;
    // A nested class without references disappears; the fixed buffers stay, as do the struct
    // that holds them and the array of such structs.
    const std::vector<std::string> expected = {
        "nested m_NestedStruct [2]", "fixed m_Buffer:0",
        "fixed m_Shorts:13",         "array m_StructList of nested NestedStruct [2]",
        "fixed m_Buffer:0",          "fixed m_Shorts:13",
        "object m_Reference",        "array m_References of object",
    };
    // The second member of the key asks for a references-only list. NestedStruct shrinks from [4]
    // to [2] because its float and int are dropped, and m_Nested goes altogether because nothing
    // in it is left.
    EXPECT_EQ(Join(expected), Join(Rendered(s.allFields, {kScriptRemap, 1})));
    // A class with only plain values gives a list that is empty, which is not an error.
    EXPECT_TRUE(Rendered(s.privateFields, {kScriptRemap, 1}).empty());
    EXPECT_EQ(Join({"object m_Other"}), Join(Rendered(s.selfBehaviour, {kScriptRemap, 1})));
}

TEST_F(ScriptFieldModelTest, DepthLimitWarningNamesTheHierarchyOnce)
{
    ConsoleCapture capture;
    const std::vector<std::string> lines = Rendered(m_Assemblies->scripts.deepScript);
    // The hierarchy is printed from the refused field outwards, one line per level down to the
    // script at level 0. The number is the nesting depth, so 8 is the first one past the limit of
    // 7.
    std::string hierarchy = "8: Level8.m_Next\n";
    for (int level = 7; level >= 1; --level)
        hierarchy += std::to_string(level) + ": Level" + std::to_string(level) + ".m_Next\n";
    hierarchy += "0: Game::DeepScript.m_Level\n";
    const std::string expected = "Serialization depth limit 7 exceeded at 'Level8.m_Next'. There may be an object "
                                 "composition cycle in one or more of your serialized classes.\n\nSerialization "
                                 "hierarchy:\n" +
                                 hierarchy;
    EXPECT_TRUE(capture.Contains(expected)) << capture.Text();
    // Level8's class and array fields are both refused, with one warning between them.
    EXPECT_EQ(1, capture.Count("Serialization depth limit"));

    // Matches by prefix so that nested lines are counted whatever number stands in their brackets,
    // which differs from level to level.
    auto count = [&](const std::string& prefix)
    {
        int n = 0;
        for (const std::string& l : lines)
            n += l.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        return n;
    };
    // Levels 1 to 8 keep their int and vector; only levels 1 to 7 keep the class and array.
    EXPECT_EQ(8, count("m_Value:0"));
    EXPECT_EQ(8, count("m_Position:4"));
    EXPECT_EQ(7, count("nested m_Next ["));
    EXPECT_EQ(7, count("array m_Values of 0"));
    // Level8 has 2 commands, its int and its vector. Each level above adds its int, vector, nested
    // command and array, so Level7 has 6 and Level1 has 2 + 4 * 7 = 30.
    EXPECT_EQ(Join({"nested m_Level [30]"}), Join({lines.front()}));
}

// The limit is what stops the walk on a class that contains itself through others. The flag in the
// list keeps the many refused fields of one walk from each giving a warning.
TEST_F(ScriptFieldModelTest, DepthLimitIsReportedOncePerList)
{
    const ScriptClasses& s = m_Assemblies->scripts;
    {
        ConsoleCapture capture;
        Build(s.cycleScript);
        // Leaves out the field's name, as the test cares that one warning came from a cyclic class
        // and not at which field the walk stopped.
        EXPECT_EQ(1, capture.Count("Serialization depth limit 7 exceeded at 'Game::"));
        EXPECT_TRUE(capture.Contains("0: Game::CycleScript.m_Start\n")) << capture.Text();
    }
    {
        // A list that already reported stays quiet; a fresh list reports again.
        ConsoleCapture capture;
        ScriptFieldCommandList reported;
        reported.depthLimitReported = 1;
        Build(s.cycleScript, {kScriptWrite, 0}, &reported);
        EXPECT_EQ(0, capture.Count("Serialization depth limit"));
        ScriptFieldCommandList fresh;
        Build(s.cycleScript, {kScriptWrite, 0}, &fresh);
        EXPECT_EQ(1, capture.Count("Serialization depth limit"));
        EXPECT_EQ(1, fresh.depthLimitReported);
    }
}

// A global because the hook is a plain function pointer. It is filled by whichever thread builds
// the list and read by the test after that thread has been joined, so it needs no lock.
std::vector<ScriptingClassPtr> g_ScriptLookups;

int32_t RecordScriptLookup(ScriptingClassPtr klass)
{
    g_ScriptLookups.push_back(klass);
    return 88;
}

TEST_F(ScriptFieldModelTest, DepthWarningAsksForTheDeclaringScriptOnlyOnTheMainThread)
{
    const ScriptClasses& s = m_Assemblies->scripts;
    g_ScriptLookups.clear();
    SetScriptInstanceIdForClassFunction(&RecordScriptLookup);
    ConsoleCapture capture;
    Build(s.deepScript);
    // The lookup is made once, for the class that declares the refused field and not for the
    // script the walk began with.
    EXPECT_EQ(std::vector<ScriptingClassPtr>{s.levels[8]}, g_ScriptLookups);

    g_ScriptLookups.clear();
    std::thread worker(
        [&]
        {
            // The walk reads managed classes, so the worker has to be attached to the managed
            // runtime for as long as it builds.
            ManagedThreadAttachScope attach;
            Build(s.deepScript);
        });
    // The join comes before the hook is removed, so the worker runs with the hook in place and an
    // empty record really means that it was not called.
    worker.join();
    SetScriptInstanceIdForClassFunction(nullptr);
    EXPECT_TRUE(g_ScriptLookups.empty());
    EXPECT_EQ(2, capture.Count("Serialization depth limit")) << "the worker's list warns all the same";
}

TEST_F(ScriptFieldModelTest, EnumsMapToTheirUnderlyingEntryAndInt64EnumsAreRefused)
{
    const ScriptClasses& s = m_Assemblies->scripts;
    const CoreModuleClassCache* core = GetCoreModuleClassCache();
    // The field is passed along with the enum class, as the message for a refused enum names the
    // field and its class.
    ScriptingFieldPtr mode = ManagedRuntime::FindField(s.allFields, "m_Mode");
    EXPECT_EQ(&m_Table->entries[0], FindScriptFieldTypeEntry(*m_Table, s.mode, mode, core));
    EXPECT_EQ(&m_Table->engineObjectEntry, FindScriptFieldTypeEntry(*m_Table, core->m_MonoBehaviour, nullptr, core));
    EXPECT_EQ(&m_Table->entries[4], FindScriptFieldTypeEntry(*m_Table, core->m_Vector3, nullptr, core));
    // No entry is the normal answer for a plain serializable class; such a field becomes a nested
    // command instead.
    EXPECT_EQ(nullptr, FindScriptFieldTypeEntry(*m_Table, s.nestedClass, nullptr, core));

    ConsoleCapture capture;
    // Refusing the field does not end the walk: m_Big is left out and m_After, which follows it,
    // is still listed.
    EXPECT_EQ(Join({"m_After:0"}), Join(Rendered(s.bigEnumScript)));
    const std::string message = "Unsupported enum type 'System.Int64' used for field 'm_Big' in class 'BigEnumScript'";
    EXPECT_EQ(1, capture.Count(message)) << capture.Text();
    Rendered(s.bigEnumScript);
    EXPECT_EQ(2, capture.Count(message)) << "logged each time a list is built";
}

// Fills one object so that each way of reaching an int leaves a different number in the trace,
// then checks the numbers and what the run stored into the object.
TEST_F(ScriptFieldModelTest, RunningReachesNestedObjectsStructsAndArrayElements)
{
    const ScriptClasses& s = m_Assemblies->scripts;
    AllFields* object = reinterpret_cast<AllFields*>(NewObject(s.allFields));
    object->m_Int32 = 3;
    object->m_Mode = 4;
    object->m_NestedStruct.m_Y = 21;
    object->m_NestedArray = NewArray(s.nestedClass, 2);
    NestedClass* first = reinterpret_cast<NestedClass*>(NewObject(s.nestedClass));
    // Replaces the value the constructor gave, so that an existing element shows as 5 and one
    // created during the run shows as 7.
    first->m_Value = 5;
    ManagedRuntime::SetArrayElementReference(object->m_NestedArray, 0, &first->header);
    object->m_StructList = reinterpret_cast<ManagedList*>(NewObject(s.structList));
    // The backing array has room for 4 elements while the list's size is 2, so the run must go by
    // the size: 31 and 32 are expected and 99 must not appear.
    object->m_StructList->_items = NewArray(s.nestedStruct, 4);
    object->m_StructList->_size = 2;
    NestedStruct* structs = static_cast<NestedStruct*>(
        ManagedRuntime::GetArrayElementAddress(object->m_StructList->_items, 0, sizeof(NestedStruct)));
    structs[0].m_Y = 31;
    structs[1].m_Y = 32;
    structs[2].m_Y = 99; // beyond the list's size

    Run(s.allFields, &object->base.header);

    // The null nested field and the null array element were created with their constructors
    // (and stored); the struct elements were visited in place.
    const std::vector<std::string> expected = {"m_Int32=3", "m_Mode=4",  "m_Value=7", "m_Y=21",
                                               "m_Value=5", "m_Value=7", "m_Y=31",    "m_Y=32"};
    EXPECT_EQ(Join(expected), Join(g_Trace));
    ASSERT_NE(nullptr, object->m_Nested);
    EXPECT_EQ(kNestedClassConstructedValue, object->m_Nested->m_Value);
    // The elements are references, so the element size is that of a pointer, and what is found at
    // the address must be read once more to get the object.
    OzmirtObject* second =
        *static_cast<OzmirtObject**>(ManagedRuntime::GetArrayElementAddress(object->m_NestedArray, 1, 8));
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(s.nestedClass, ozmirt_object_get_class(second));
}

TEST_F(ScriptFieldModelTest, SerializationCallbacksRunOnObjectsAndInlineStructs)
{
    const ScriptClasses& s = m_Assemblies->scripts;
    CallbackScript* script = reinterpret_cast<CallbackScript*>(NewObject(s.callbackScript));
    script->m_Value = 1;
    Run(s.callbackScript, &script->base.header);
    // The callbacks nest like the objects: the inner pair lies between the outer pair. The inner
    // value is 0 because m_Nested was null and was created during the run. The recording table
    // calls both callbacks in a single pass.
    const std::vector<std::string> expected = {
        "CallbackScript.OnBeforeSerialize(1)", "CallbackNested.OnBeforeSerialize(0)",
        "CallbackNested.OnAfterDeserialize(0)", "CallbackScript.OnAfterDeserialize(1)"};
    EXPECT_EQ(Join(expected), Join(CallbackLog()));

    // The log is shared by the process and would still hold the four lines from above.
    CallbackLog().clear();
    CallbackStructScript* holder = reinterpret_cast<CallbackStructScript*>(NewObject(s.callbackStructScript));
    holder->m_Struct.m_Value = 9;
    Run(s.callbackStructScript, &holder->base.header);
    // The 9 shows that the callback of an inline struct sees the data inside its holder and not an
    // empty value.
    EXPECT_EQ(Join({"CallbackStruct.OnBeforeSerialize(9)", "CallbackStruct.OnAfterDeserialize(9)"}),
              Join(CallbackLog()));
}

TEST_F(ScriptFieldModelTest, NestedTargets)
{
    const ScriptClasses& s = m_Assemblies->scripts;
    AllFields* object = reinterpret_cast<AllFields*>(NewObject(s.allFields));
    dynamic_array<ScriptFieldCommand> commands = Build(s.allFields);
    const ScriptFieldDescriptor* nested = nullptr;
    const ScriptFieldDescriptor* nestedStruct = nullptr;
    const ScriptFieldDescriptor* innerY = nullptr;
    for (const ScriptFieldCommand& command : commands)
    {
        if (command.descriptor.fieldName == nullptr)
            continue;
        if (strcmp(command.descriptor.fieldName, "m_Nested") == 0)
            nested = &command.descriptor;
        if (strcmp(command.descriptor.fieldName, "m_NestedStruct") == 0)
            nestedStruct = &command.descriptor;
        // m_Y also occurs in the struct list, so the first one after m_NestedStruct is taken. This
        // depends on sub-commands following their nested command.
        if (nestedStruct != nullptr && innerY == nullptr && strcmp(command.descriptor.fieldName, "m_Y") == 0)
            innerY = &command.descriptor;
    }
    ASSERT_TRUE(nested != nullptr && nestedStruct != nullptr && innerY != nullptr);

    const ScriptFieldContext top = {1, object, s.allFields, -1, nullptr, nullptr, nullptr};
    ScriptFieldContext inner = GetNestedTarget(nestedStruct, top);
    EXPECT_EQ(0, inner.dataIsObject);
    // A struct has no object of its own. The target stays with the containing object and carries
    // the struct's offset in it, to which an inner field's own offset is added.
    EXPECT_EQ(int32_t(offsetof(AllFields, m_NestedStruct)), inner.inlineOffset);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&object->m_NestedStruct.m_Y), ScriptFieldAddress(innerY, &inner));

    ScriptFieldContext classTarget = GetNestedTarget(nested, top);
    EXPECT_EQ(1, classTarget.dataIsObject);
    // GetNestedTarget had to fill the null field before this line, since the expected address is
    // read from m_Nested itself.
    EXPECT_EQ(&object->m_Nested->header, classTarget.data) << "created and stored";
    EXPECT_EQ(classTarget.data, GetNestedTarget(nested, top).data) << "an existing object is kept";

    // Without data a struct gets a fresh boxed value and a class nothing.
    const ScriptFieldContext empty = {1, nullptr, s.allFields, -1, nullptr, nullptr, nullptr};
    // The boxed value gives the inner commands something to work on when there is no outer object.
    // A class field gives null data instead, which EntryValue checks for.
    ScriptFieldContext boxed = GetNestedTarget(nestedStruct, empty);
    ASSERT_NE(nullptr, boxed.data);
    EXPECT_EQ(s.nestedStruct, ozmirt_object_get_class(static_cast<OzmirtObject*>(boxed.data)));
    EXPECT_EQ(nullptr, GetNestedTarget(nested, empty).data);
}

// Follows the order an accessor needs: Init with the context and field, Get for the state, a
// resize of that state, then Store to write it to the object.
TEST_F(ScriptFieldModelTest, ListAccessorCreatesAMissingListAndStoresItBack)
{
    const ScriptClasses& s = m_Assemblies->scripts;
    AllFields* object = reinterpret_cast<AllFields*>(NewObject(s.allFields));
    ScriptingFieldPtr field = ManagedRuntime::FindField(s.allFields, "m_FloatList");
    const ScriptFieldContext context = {1, object, s.allFields, -1, nullptr, nullptr, nullptr};

    ScriptArrayAccessor accessor;
    accessor.Init(context, field);
    EXPECT_TRUE(accessor.IsList());
    EXPECT_EQ(Corlib("Single"), accessor.GetElementClass());
    ScriptArrayState state = accessor.Get();
    EXPECT_EQ(nullptr, state.array);
    // Tells a missing array or list from an empty one, whose count would be 0.
    EXPECT_EQ(-1, state.count);
    EXPECT_EQ(nullptr, object->m_FloatList) << "the list is created but not stored until Store";

    // Changes only the state; the object sees nothing until Store, which puts the new array and
    // the size into the list and the list into the field.
    ResizeManagedArray(state, accessor.GetElementClass(), 3);
    ASSERT_NE(nullptr, state.array);
    EXPECT_EQ(3, ManagedRuntime::GetArrayLength(state.array));
    accessor.Store(state);
    ASSERT_NE(nullptr, object->m_FloatList);
    EXPECT_EQ(state.array, object->m_FloatList->_items);
    EXPECT_EQ(3, object->m_FloatList->_size);

    // An existing list answers its size, not its capacity; an equal count keeps the array.
    object->m_FloatList->_items = NewArray(Corlib("Single"), 8);
    object->m_FloatList->_size = 2;
    ScriptArrayAccessor again;
    again.Init(context, field);
    ScriptArrayState existing = again.Get();
    EXPECT_EQ(object->m_FloatList->_items, existing.array);
    EXPECT_EQ(2, existing.count);
    ScriptingArrayPtr kept = existing.array;
    ResizeManagedArray(existing, again.GetElementClass(), 2);
    EXPECT_EQ(kept, existing.array);
    ResizeManagedArray(existing, again.GetElementClass(), 5);
    // A new array is made although 5 elements would have fitted into the 8 of the old one: the
    // decision goes by the count and not by the capacity.
    EXPECT_NE(kept, existing.array);
    EXPECT_EQ(5, existing.count);
}

TEST_F(ScriptFieldModelTest, ArrayAccessorOnPlainArrays)
{
    const ScriptClasses& s = m_Assemblies->scripts;
    AllFields* object = reinterpret_cast<AllFields*>(NewObject(s.allFields));
    ScriptingFieldPtr field = ManagedRuntime::FindField(s.allFields, "m_IntArray");
    const ScriptFieldContext context = {1, object, s.allFields, -1, nullptr, nullptr, nullptr};
    ScriptArrayAccessor accessor;
    accessor.Init(context, field);
    EXPECT_FALSE(accessor.IsList());
    // Get reads the field anew on each call, so the same accessor answers -1 while the field is
    // null and 4 once an array has been put there.
    EXPECT_EQ(-1, accessor.Get().count);
    object->m_IntArray = NewArray(Corlib("Int32"), 4);
    EXPECT_EQ(4, accessor.Get().count);
    ScriptArrayState replaced = {NewArray(Corlib("Int32"), 1), 1};
    // With a plain array there is no list object between, so Store puts the array itself into the
    // field.
    accessor.Store(replaced);
    EXPECT_EQ(replaced.array, object->m_IntArray);
}

TEST_F(ScriptFieldModelTest, ElementCursorOutOfRangeGivesNoData)
{
    const ScriptClasses& s = m_Assemblies->scripts;
    // One element whose reference is still null. Asking for index 0 must create the object, while
    // 1 and -1 lie outside the count and must not reach the array.
    ScriptArrayState state = {NewArray(s.nestedClass, 1), 1};
    const ScriptCommandCursor none = {nullptr, nullptr, nullptr, 0, 0};
    ScriptArrayElementCursor cursor(state, s.nestedClass, none);
    // The outer context has no data, which shows that elements are found through the array state
    // and not through the containing object.
    const ScriptFieldContext outer = {1, nullptr, s.allFields, -1, nullptr, nullptr, nullptr};
    EXPECT_EQ(nullptr, cursor.Element(1, outer).data);
    EXPECT_EQ(nullptr, cursor.Element(-1, outer).data);
    EXPECT_NE(nullptr, cursor.Element(0, outer).data);
}

TEST_F(ScriptFieldModelTest, WrappedNativeValues)
{
    const CoreClasses& core = m_Assemblies->core;
    ManagedAnimationCurve* curve = reinterpret_cast<ManagedAnimationCurve*>(NewObject(core.animationCurve));
    ASSERT_NE(nullptr, curve->m_Ptr);
    EXPECT_EQ(static_cast<void*>(curve->m_Ptr), GetWrappedNativeValue(&curve->header));
    // Allocates the object without running its constructor, which is the difference from NewObject
    // above: the native value comes from the constructor.
    ManagedRectOffset* offset = reinterpret_cast<ManagedRectOffset*>(ManagedRuntime::NewObjectNoThrow(core.rectOffset));
    EXPECT_EQ(nullptr, GetWrappedNativeValue(&offset->header)) << "no constructor ran, so no value";
    EXPECT_EQ(nullptr, GetWrappedNativeValue(nullptr));
}

TEST(ScriptFieldModel, InsertSortedInstanceIdKeepsOrderWithoutDuplicates)
{
    dynamic_array<int32_t> list(kMemScriptManager);
    // The second 12 and the second -4 are dropped, so 8 inputs leave 6 ids. The order is that of
    // signed numbers: -100, inserted last, goes to the front.
    for (int32_t id : {12, -4, 30, 12, 0, -4, 31, -100})
        InsertSortedInstanceId(list, id);
    const std::vector<int32_t> expected = {-100, -4, 0, 12, 30, 31};
    EXPECT_EQ(expected, std::vector<int32_t>(list.begin(), list.end()));
}

// A class cache record's slot, released at the end of the test.
struct OwnedSlot
{
    ScriptClassCommandListsSlot slot{nullptr};
    ~OwnedSlot() { ReleaseScriptClassCommandLists(&slot); }
};

// The per-class cache, over registered tables of the recording kind.
class ScriptFieldCacheTest : public ScriptFieldModelTest
{
protected:
    void SetUp() override
    {
        ScriptFieldModelTest::SetUp();
        for (ScriptTransferKind kind :
             {kScriptRead, kScriptReadSwapped, kScriptWrite, kScriptCheckedRead, kScriptTypeTree, kScriptRemap})
        {
            // The table is handed to the registry and the fixture keeps no pointer to it, so it
            // does not delete it in TearDown as it does m_Table.
            ScriptFieldTransferTable* table = VIREL_NEW(ScriptFieldTransferTable, kMemSerialization)();
            FillRecordingTable(*table);
            SetScriptFieldTransferTable(kind, table);
        }
    }
    void TearDown() override
    {
        // Later suites in this process get the real tables back.
        RegisterScriptFieldTransferTables();
        ScriptFieldModelTest::TearDown();
    }
};

TEST_F(ScriptFieldCacheTest, ClassListsAreBuiltOnceForEveryKey)
{
    const ScriptClasses& s = m_Assemblies->scripts;
    OwnedSlot owned;
    ScriptClassCommandListsSlot& slot = owned.slot;
    // Without a slot there is nowhere to keep the lists, so the lookup gives null and leaves it to
    // the caller to build its own.
    EXPECT_EQ(nullptr, GetScriptClassCommandList(nullptr, s.derivedScript, {kScriptWrite, 0}));

    const dynamic_array<ScriptFieldCommand>* write =
        GetScriptClassCommandList(&slot, s.derivedScript, {kScriptWrite, 0});
    ASSERT_NE(nullptr, write);
    ScriptClassCommandLists* installed = slot.load();
    ASSERT_NE(nullptr, installed);
    // One request builds the lists for all five keys, not just the one asked for, and the slot
    // holds them as a set. The order of the keys below is fixed and other tests index into it.
    EXPECT_EQ(5, installed->count);
    const ScriptCommandListKey keys[] = {{1, 0}, {3, 0}, {6, 0}, {7, 1}, {5, 0}};
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(installed->slots[i].key == keys[i]) << i;
    EXPECT_EQ(Join({"m_BaseValue:0", "m_DerivedValue:0"}), Join(Render(*m_Table, *write)));

    // The same pointer again shows that the second request did not build anew; callers may hold on
    // to it until the slot is released.
    EXPECT_EQ(write, GetScriptClassCommandList(&slot, s.derivedScript, {kScriptWrite, 0}));
    EXPECT_EQ(installed, slot.load()) << "the set is installed once";
    // An empty list and no list are different answers. A references-only remap list exists for
    // this class but has nothing in it, whereas the next two keys are not in the set and give
    // null, even though a table is registered for each of their kinds.
    EXPECT_TRUE(GetScriptClassCommandList(&slot, s.derivedScript, {kScriptRemap, 1})->empty());
    EXPECT_EQ(nullptr, GetScriptClassCommandList(&slot, s.derivedScript, {kScriptReadSwapped, 0}));
    EXPECT_EQ(nullptr, GetScriptClassCommandList(&slot, s.derivedScript, {kScriptRemap, 0}));
    ReleaseScriptClassCommandLists(&slot);
    EXPECT_EQ(nullptr, slot.load());
}

// A single request builds the whole set, and a fresh list would warn on its own, so a count of 1
// shows that the lists of a set share one report.
TEST_F(ScriptFieldCacheTest, OneDepthWarningForTheWholeSet)
{
    ConsoleCapture capture;
    OwnedSlot owned;
    ScriptClassCommandListsSlot& slot = owned.slot;
    ASSERT_NE(nullptr, GetScriptClassCommandList(&slot, m_Assemblies->scripts.deepScript, {kScriptRead, 0}));
    EXPECT_EQ(1, capture.Count("Serialization depth limit"));
}

TEST_F(ScriptFieldCacheTest, ConcurrentBuildersInstallOneSet)
{
    const ScriptClasses& s = m_Assemblies->scripts;
    // Each round takes a new slot, because a slot that is already filled offers nothing to race
    // for. Several rounds make it likelier that the two threads overlap.
    for (int round = 0; round < 4; ++round)
    {
        OwnedSlot owned;
        ScriptClassCommandListsSlot& slot = owned.slot;
        std::atomic<int> ready{0};
        const dynamic_array<ScriptFieldCommand>* seen[2] = {};
        auto build = [&](int index)
        {
            ManagedThreadAttachScope attach;
            ready.fetch_add(1);
            // Holds each thread until both have attached, so that they ask for the lists at nearly
            // the same moment.
            while (ready.load() < 2)
            {
            }
            seen[index] = GetScriptClassCommandList(&slot, s.allFields, {kScriptRead, 0});
        };
        std::thread other(build, 1);
        build(0);
        // The join must come before the ASSERT below, which may return from the test: destroying a
        // thread that is still joinable ends the process. It also makes the other thread's result
        // visible here.
        other.join();
        ASSERT_NE(nullptr, seen[0]);
        EXPECT_EQ(seen[0], seen[1]);
        // The shared result is also the one in the installed set, so neither thread was left with
        // lists that were built but not installed. Index 0 is the place of the read key.
        EXPECT_EQ(&slot.load()->slots[0].commands, seen[0]);
    }
}

TEST_F(ScriptFieldCacheTest, TransferWithoutSlotUsesATemporaryList)
{
    // The entry points run the class's list for their key: the write list of CallbackScript
    // calls both callbacks through the recording table.
    const ScriptClasses& s = m_Assemblies->scripts;
    CallbackScript* script = reinterpret_cast<CallbackScript*>(NewObject(s.callbackScript));
    script->m_Value = 2;
    int fakeTransfer = 0;
    // The type of the transfer chooses the write key, and its contents are not touched by the
    // recording callbacks, so an int cast to that type is enough. The slot argument is null, so
    // there is no set to take the list from.
    TransferScriptFields(*reinterpret_cast<BinaryWriteTransfer*>(&fakeTransfer), &script->base.header, s.callbackScript,
                         nullptr);
    // Two callbacks of the script and two of its nested object, which is created on the way.
    EXPECT_EQ(4u, CallbackLog().size());
    EXPECT_EQ("CallbackScript.OnBeforeSerialize(2)", CallbackLog().front());
}

// References resolve through the object model.
class ScriptFieldReferenceTest : public ScriptFieldModelTest
{
protected:
    void SetUp() override
    {
        ScriptFieldModelTest::SetUp();
        // The type registry has to be ready before the first native object is produced.
        ASSERT_NE(nullptr, ObjectTestSupport::PrepareTypeRegistry());
        m_PreviousHooks = &GetPersistentObjectHooks();
        m_Native = Object::Produce<GameObject>();
        ASSERT_NE(nullptr, m_Native);
        // The wrapper's managed class is MonoBehaviour although the native object is a GameObject.
        // The tests of expected classes go by the managed class.
        m_Wrapper = WrapNativeObject(m_Native, m_Assemblies->core.monoBehaviour);
    }
    void TearDown() override
    {
        // The previous hooks go back in before the objects are destroyed, so the recording hooks
        // are no longer in place by then.
        SetPersistentObjectHooks(m_PreviousHooks);
        DestroySingleObject(m_Native);
        if (s_Threaded != nullptr)
            DestroySingleObject(s_Threaded);
        // Static, so it would otherwise still point to the destroyed object when the next test
        // ends.
        s_Threaded = nullptr;
        ScriptFieldModelTest::TearDown();
    }

    // Notes the id and finds nothing, so the caller gets null after asking for a load.
    static Object* LoadHook(int32_t instanceId)
    {
        s_Loads.push_back(instanceId);
        return nullptr;
    }
    // Notes the id and returns whatever the test put into s_Threaded, null included.
    static Object* ThreadedHook(int32_t instanceId)
    {
        s_ThreadedLookups.push_back(instanceId);
        return s_Threaded;
    }

    const PersistentObjectHooks* m_PreviousHooks = nullptr;
    Object* m_Native = nullptr;
    OzmirtObject* m_Wrapper = nullptr;
    // Static because the hooks are plain function pointers that get nothing but an id. They
    // outlive a test, so a test that reads them has to clear them first.
    static std::vector<int32_t> s_Loads;
    static std::vector<int32_t> s_ThreadedLookups;
    static Object* s_Threaded;
};

std::vector<int32_t> ScriptFieldReferenceTest::s_Loads;
std::vector<int32_t> ScriptFieldReferenceTest::s_ThreadedLookups;
Object* ScriptFieldReferenceTest::s_Threaded = nullptr;

TEST_F(ScriptFieldReferenceTest, IdsResolveToTheManagedObjectOfTheirClass)
{
    const CoreClasses& core = m_Assemblies->core;
    const int32_t id = m_Native->GetInstanceID();
    EXPECT_EQ(id, ScriptingObjectToInstanceId(m_Wrapper));
    EXPECT_EQ(0, ScriptingObjectToInstanceId(nullptr));
    // A managed object that is not an engine object has no instance id and gives 0 like a null
    // reference.
    EXPECT_EQ(0, ScriptingObjectToInstanceId(NewObject(m_Assemblies->scripts.nestedClass)));

    // The two flag values take the main-thread and the loading-thread route; for an object that is
    // already registered both must give the same wrapper.
    for (uint32_t flags : {0u, uint32_t(kScriptTransferLoadingThread)})
    {
        EXPECT_EQ(nullptr, InstanceIdToScriptingObject(0, core.object, flags));
        EXPECT_EQ(m_Wrapper, InstanceIdToScriptingObject(id, core.object, flags)) << flags;
        // A field of a base class accepts the wrapper, and a null class puts no condition on it.
        EXPECT_EQ(m_Wrapper, InstanceIdToScriptingObject(id, core.behaviour, flags)) << flags;
        EXPECT_EQ(m_Wrapper, InstanceIdToScriptingObject(id, nullptr, flags)) << flags;
    }
}

TEST_F(ScriptFieldReferenceTest, AReferenceOfTheWrongClassIsNullAndLoggedOncePerPair)
{
    // Field classes of their own, so that the pairs are new to the process on every run.
    static int s_Run = 0;
    ++s_Run;
    const std::string first = "ExpectedFirst" + std::to_string(s_Run);
    const std::string second = "ExpectedSecond" + std::to_string(s_Run);
    const CoreClasses& core = m_Assemblies->core;
    // Derived from the engine object class but unrelated to MonoBehaviour, so the wrapper cannot
    // be assigned to a field of this class.
    OzmirtClass* expectedFirst =
        ozmirt::DeclareClass(m_Assemblies->scripts.image, "Game", first.c_str(), core.object, sizeof(ManagedObject));
    OzmirtClass* expectedSecond =
        ozmirt::DeclareClass(m_Assemblies->scripts.image, "Game", second.c_str(), core.object, sizeof(ManagedObject));
    const int32_t id = m_Native->GetInstanceID();
    ConsoleCapture capture;
    EXPECT_EQ(nullptr, InstanceIdToScriptingObject(id, expectedFirst, 0));
    // The same pair of classes by the other route: still null, but with no second message.
    EXPECT_EQ(nullptr, InstanceIdToScriptingObject(id, expectedFirst, kScriptTransferLoadingThread));
    const std::string message =
        "A reference to an object of class 'MonoBehaviour' was found in a field of class '" + first + "'";
    EXPECT_EQ(1, capture.Count(message)) << capture.Text();
    EXPECT_EQ(nullptr, InstanceIdToScriptingObject(id, expectedSecond, 0));
    EXPECT_EQ(1, capture.Count("in a field of class '" + second + "'")) << "another pair is logged on its own";
    // Counts all captured messages, so three failed lookups gave exactly two: one for each pair.
    EXPECT_EQ(2u, capture.Size());
}

TEST_F(ScriptFieldReferenceTest, LoadingThreadAsksThePersistentManagerInsteadOfLoading)
{
    s_Loads.clear();
    s_ThreadedLookups.clear();
    s_Threaded = Object::Produce<GameObject>();
    ASSERT_NE(nullptr, s_Threaded);
    OzmirtObject* threadedWrapper = WrapNativeObject(s_Threaded, m_Assemblies->core.monoBehaviour);
    // Static because the setter is given its address and the hooks must stay valid until TearDown
    // puts the old ones back. Only the load and the threaded lookup are filled in.
    static const PersistentObjectHooks hooks = {nullptr, &LoadHook, &ThreadedHook, nullptr, nullptr};
    SetPersistentObjectHooks(&hooks);

    // An id that no object in this test has, so the lookup has to go on to the hooks.
    const int32_t unloaded = 4242;
    EXPECT_EQ(threadedWrapper, InstanceIdToScriptingObject(unloaded, nullptr, kScriptTransferLoadingThread));
    // Exactly one threaded lookup and no load: on the loading thread a load is not started, the
    // object is only asked for.
    EXPECT_EQ(std::vector<int32_t>{unloaded}, s_ThreadedLookups);
    EXPECT_TRUE(s_Loads.empty());

    // Null because LoadHook finds nothing; what matters is that the load hook was called with this
    // id.
    EXPECT_EQ(nullptr, InstanceIdToScriptingObject(unloaded, nullptr, 0));
    EXPECT_EQ(std::vector<int32_t>{unloaded}, s_Loads) << "the main thread loads on demand";

    // A registered object never reaches the persistent manager.
    s_ThreadedLookups.clear();
    EXPECT_EQ(m_Wrapper, InstanceIdToScriptingObject(m_Native->GetInstanceID(), nullptr, kScriptTransferLoadingThread));
    EXPECT_TRUE(s_ThreadedLookups.empty());
}

// Checks the real tables, not the recording ones. The builder takes the row number as the meaning
// of an entry, so a kind with another order or a missing row would treat fields differently from
// the rest.
TEST(ScriptFieldModel, EveryKindListsTheSameRowsInOrder)
{
    Get();
    RegisterScriptFieldTransferTables();
    const std::vector<ScriptingClassPtr> classes = ExpectedRowClasses(GetCoreModuleClassCache());
    for (ScriptTransferKind kind :
         {kScriptRead, kScriptReadSwapped, kScriptWrite, kScriptCheckedRead, kScriptTypeTree, kScriptRemap})
    {
        SCOPED_TRACE(int(kind));
        const ScriptFieldTransferTable* table = GetScriptFieldTransferTable(kind);
        ASSERT_NE(nullptr, table);
        ASSERT_EQ(classes.size(), table->entries.size());
        for (int row = 0; row < kEntryCount; ++row)
        {
            SCOPED_TRACE(row);
            const ScriptFieldTypeEntry& entry = table->entries[size_t(row)];
            EXPECT_EQ(classes[size_t(row)], entry.klass);
            EXPECT_EQ(ExpectedRowMetaFlags(row), entry.metaFlags);
            // Compares presence only: a row that cannot be a fixed-buffer element must have a null
            // callback there.
            EXPECT_EQ(ExpectedRowTakesFixedBuffer(row), entry.transferFixedBuffer != nullptr);
            EXPECT_NE(nullptr, entry.transferValue);
            EXPECT_NE(nullptr, entry.transferArray);
            // None of the rows can hold an engine object, so they are left out of references-only
            // lists; the engine object entry checked below is the one that can.
            EXPECT_FALSE(entry.mayHoldReferences);
        }
        EXPECT_TRUE(table->engineObjectEntry.mayHoldReferences);
        EXPECT_EQ(GetCoreModuleClassCache()->m_Object, table->engineObjectEntry.klass);
    }
}

TEST(ScriptFieldModel, RowsWithoutAClassGetNoEntry)
{
    Get();
    // Without the core module's classes only the core library rows remain, still in order.
    ScriptFieldTransferTable table;
    // An entry put in beforehand. If filling appended to the table, there would be 14 entries and
    // the first would be this one.
    table.entries.push_back(ScriptFieldTypeEntry{Corlib("Object"), nullptr, nullptr, nullptr, 0, false});
    FillScriptFieldTypeEntries(table, nullptr, &ScriptRowCallbacksOf<RecordingRows>);
    const std::vector<ScriptingClassPtr> classes = ExpectedRowClasses(GetCoreModuleClassCache());
    std::vector<ScriptingClassPtr> expected;
    std::vector<ScriptFieldCallback> expectedValues;
    for (int row = 0; row < kEntryCount; ++row)
    {
        // Keeps the rows whose class lives in the core library, as these do not depend on the
        // class cache that is passed as null.
        if (ManagedRuntime::GetClassImage(classes[size_t(row)]) != ManagedRuntime::GetCorlibImage())
            continue;
        expected.push_back(classes[size_t(row)]);
        // The callback stays that of the original row even though the entry moves up. Byte, for
        // example, is row 12 and ends up at index 4 but must still have the functions of row 12.
        expectedValues.push_back(ScriptRowCallbacksOf<RecordingRows>(ScriptFieldTypeRow(row)).transferValue);
    }
    ASSERT_EQ(13u, expected.size());
    ASSERT_EQ(expected.size(), table.entries.size()) << "the entries are replaced, not appended to";
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(expected[i], table.entries[i].klass) << i;
        EXPECT_EQ(expectedValues[i], table.entries[i].transferValue) << i;
    }
}

TEST(ScriptFieldModel, TablesGrowByKindAndUnknownKindsAreEmpty)
{
    // Asks for kind 4, which lies between known kinds, and for 200, far above them; both must give
    // null and not read past the registered tables.
    EXPECT_EQ(nullptr, GetScriptFieldTransferTable(ScriptTransferKind(4)));
    EXPECT_EQ(nullptr, GetScriptFieldTransferTable(ScriptTransferKind(200)));
    Get();
    RegisterScriptFieldTransferTables();
    for (ScriptTransferKind kind :
         {kScriptRead, kScriptReadSwapped, kScriptWrite, kScriptCheckedRead, kScriptTypeTree, kScriptRemap})
        EXPECT_NE(nullptr, GetScriptFieldTransferTable(kind)) << int(kind);
    // Registering the real tables fills the kinds around it but leaves the gap at 4 empty.
    EXPECT_EQ(nullptr, GetScriptFieldTransferTable(ScriptTransferKind(4)));
}
} // namespace
