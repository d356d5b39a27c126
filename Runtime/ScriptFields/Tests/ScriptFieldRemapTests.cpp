/*
 * Runs TransferScriptFields with a RemapTransfer over managed script objects and checks which
 * references reach a GenerateIDFunctor, in what order, and what the fields hold afterwards. The
 * script classes are declared at run time over matching C++ structs, so a test can fill an
 * instance and read it back directly. A test builds an instance, sends it through the fixture's
 * Remap with a RecordingFunctor, then compares the recorded ids and the fields with what it
 * expects. The functor and the serialization callbacks write to one shared event log, which must
 * be cleared between passes whose events are compared.
 */
#include "Runtime/ScriptFields/ScriptFieldSerialization.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Kits/ozmirt/OzmirtMetadata.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/ScriptFields/Tests/ScriptFieldStyleSupport.h"
#include "Runtime/ScriptFields/Testing/ScriptFieldTestAssembly.h"
#include "Runtime/ScriptFields/Testing/ScriptFieldTestSupport.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace
{
using namespace scriptfieldtest;

// What happened during one remap, in order: "visit <id>" from the functor, "before" and
// "after" from the serialization callbacks.
std::vector<std::string>& EventLog()
{
    // A function-local static, because the callbacks are plain functions with no path to the
    // fixture. It keeps its entries from one test to the next, hence the clear in SetUp.
    static std::vector<std::string> s_Log;
    return s_Log;
}

// Records every id with the meta flags in force and answers the mapped id (the same id when
// the map has none).
class RecordingFunctor : public GenerateIDFunctor
{
public:
    int32_t GenerateInstanceID(int32_t instanceId, uint32_t metaFlags) override
    {
        // Recorded before the lookup, so m_Ids holds the ids handed in and not the answers. A null
        // reference shows up here as 0.
        m_Ids.push_back(instanceId);
        m_MetaFlags.push_back(metaFlags);
        EventLog().push_back("visit " + std::to_string(instanceId));
        // find instead of operator[]: indexing would insert a missing id with the value 0, and the
        // functor would then answer null for a reference the test never mapped.
        const auto mapped = m_Map.find(instanceId);
        return mapped != m_Map.end() ? mapped->second : instanceId;
    }

    // Filled by the test before the pass. An id mapped to 0 is a real entry and answers 0, while
    // an absent id answers itself.
    std::map<int32_t, int32_t> m_Map;
    // Grows in step with m_MetaFlags: index i in both belongs to the same call. Nothing clears
    // them, so each pass takes a new functor.
    std::vector<int32_t> m_Ids;
    std::vector<uint32_t> m_MetaFlags;
};

// [Serializable] class and struct holding one reference each.
struct Holder
{
    // Comes first because a class instance starts with the object header; plain offsetof values
    // are then the offsets that AddField gets for this class.
    OzmirtObject header;
    ManagedObject* m_Ref;
};
// Has no header, since the value lies inline in RemapScript and in the elements of a
// HolderStruct[].
struct HolderStruct
{
    ManagedObject* m_Ref;
    int32_t m_Value;
    // Spells out the tail of the struct: 8 + 4 + 4 = 16 bytes with 64-bit pointers. No managed
    // field is declared for it.
    int32_t m_Padding;
};

// The tests write through this struct while the fields are registered by offset in
// GetRemapClasses, so a member changed here needs the same change there.
struct RemapScript
{
    ManagedObject base;
    int32_t m_Count;        // no reference: not visited
    ManagedObject* m_Ref;   // Object
    Holder* m_Holder;       // Holder
    OzmirtArray* m_Holders; // Holder[]
    HolderStruct m_Struct;  // HolderStruct
    OzmirtArray* m_Structs; // HolderStruct[]
    ManagedList* m_List;    // List<Object>
    OzmirtArray* m_Array;   // Object[]
};

// Holds a single reference, so a pass logs one visit and its place between the callbacks is
// unambiguous.
struct CallbackRefScript
{
    ManagedObject base;
    ManagedObject* m_Ref;
};

// Filled once by GetRemapClasses. A null remapScript also means that the set has not been built
// yet.
struct RemapClasses
{
    OzmirtClass* holder = nullptr;
    OzmirtClass* holderStruct = nullptr;
    OzmirtClass* objectList = nullptr;
    OzmirtClass* remapScript = nullptr;
    OzmirtClass* callbackRefScript = nullptr;
};

// The instance arrives as the first parameter, as AddInstanceMethod is given a free function. It
// is unused: what counts is when the call happens.
void CallbackRefBefore(CallbackRefScript*)
{
    EventLog().push_back("before");
}
void CallbackRefAfter(CallbackRefScript*)
{
    EventLog().push_back("after");
}

// Builds the classes on the first call and returns the same set afterwards. The holder classes and
// the list come before RemapScript because its fields are typed with them.
const RemapClasses& GetRemapClasses()
{
    static RemapClasses s_Classes;
    if (s_Classes.remapScript != nullptr)
        return s_Classes;
    const Assemblies& assemblies = Get();
    const CoreClasses& core = assemblies.core;
    OzmirtImage* image = assemblies.scripts.image;
    const uint32_t kPublic = kOzmirtFieldAttrPublic;
    OzmirtType* objectType = ozmirt::TypeOf(core.object);

    s_Classes.holder = ozmirt::DeclareClass(image, "RemapTests", "Holder", Corlib("Object"), sizeof(Holder),
                                            kOzmirtTypeAttrPublic | kScriptClassAttrSerializable);
    ozmirt::AddField(s_Classes.holder, "m_Ref", objectType, offsetof(Holder, m_Ref), kPublic);

    s_Classes.holderStruct = ozmirt::DeclareValueType(image, "RemapTests", "HolderStruct", sizeof(HolderStruct));
    s_Classes.holderStruct->flags |= kScriptClassAttrSerializable;
    // Value type fields are registered as if the value were boxed, so the header size is added
    // although HolderStruct has no header. With 64-bit pointers m_Ref lies at header + 0 and
    // m_Value at header + 8.
    ozmirt::AddField(s_Classes.holderStruct, "m_Ref", objectType,
                     kOzmirtObjectHeaderSize + offsetof(HolderStruct, m_Ref), kPublic);
    ozmirt::AddField(s_Classes.holderStruct, "m_Value", ozmirt::TypeOf(Corlib("Int32")),
                     kOzmirtObjectHeaderSize + offsetof(HolderStruct, m_Value), kPublic);

    // List<Object>, its backing array typed as a compiled generic instance's would be.
    s_Classes.objectList = ozmirt::InflateGeneric(
        ManagedRuntime::FindClassInImage(ozmirt_get_corlib(), "System.Collections.Generic", "List`1"));
    if (s_Classes.objectList != nullptr)
        if (OzmirtField* items = ozmirt_class_get_field_from_name(s_Classes.objectList, "_items"))
            items->type = ArrayTypeOf(core.object);

    // The fields are registered in member order, which is also the visit order the first test
    // expects. Adding or moving one means updating RemapScript, that test's id list and the
    // command count in the remap list test.
    OzmirtClass* script =
        ozmirt::DeclareClass(image, "RemapTests", "RemapScript", core.monoBehaviour, sizeof(RemapScript));
    ozmirt::AddField(script, "m_Count", ozmirt::TypeOf(Corlib("Int32")), offsetof(RemapScript, m_Count), kPublic);
    ozmirt::AddField(script, "m_Ref", objectType, offsetof(RemapScript, m_Ref), kPublic);
    ozmirt::AddField(script, "m_Holder", ozmirt::TypeOf(s_Classes.holder), offsetof(RemapScript, m_Holder), kPublic);
    ozmirt::AddField(script, "m_Holders", ArrayTypeOf(s_Classes.holder), offsetof(RemapScript, m_Holders), kPublic);
    ozmirt::AddField(script, "m_Struct", ozmirt::TypeOf(s_Classes.holderStruct), offsetof(RemapScript, m_Struct),
                     kPublic);
    ozmirt::AddField(script, "m_Structs", ArrayTypeOf(s_Classes.holderStruct), offsetof(RemapScript, m_Structs),
                     kPublic);
    ozmirt::AddField(script, "m_List", ozmirt::TypeOf(s_Classes.objectList), offsetof(RemapScript, m_List), kPublic);
    ozmirt::AddField(script, "m_Array", ArrayTypeOf(core.object), offsetof(RemapScript, m_Array), kPublic);
    // Stored after its fields are registered, because a non-null value here makes later calls
    // return early.
    s_Classes.remapScript = script;

    s_Classes.callbackRefScript =
        ozmirt::DeclareClass(image, "RemapTests", "CallbackRefScript", core.monoBehaviour, sizeof(CallbackRefScript));
    ozmirt::AddField(s_Classes.callbackRefScript, "m_Ref", objectType, offsetof(CallbackRefScript, m_Ref), kPublic);
    ozmirt::AddInterface(s_Classes.callbackRefScript, core.serializationReceiver);
    // Methods that implement an interface are virtual in .NET, so both callbacks carry that
    // attribute beside public.
    const uint32_t virtualFlags = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;
    ozmirt::AddInstanceMethod<&CallbackRefBefore>(s_Classes.callbackRefScript, "OnBeforeSerialize", virtualFlags);
    ozmirt::AddInstanceMethod<&CallbackRefAfter>(s_Classes.callbackRefScript, "OnAfterDeserialize", virtualFlags);
    return s_Classes;
}

// gtest creates a new fixture for each test, so engine objects and ids start afresh, while the
// declared classes and the event log are shared by the whole process.
class ScriptFieldRemap : public ::testing::Test
{
protected:
    // A failed ASSERT here keeps gtest from running the test body, so the tests can use objectList
    // and the remap table without checking again. The tables must be registered before the lookup
    // that follows.
    void SetUp() override
    {
        m_Assemblies = &Get();
        m_Classes = &GetRemapClasses();
        ASSERT_NE(m_Classes->objectList, nullptr);
        ASSERT_NE(ObjectTestSupport::PrepareTypeRegistry(), nullptr);
        RegisterScriptFieldTransferTables();
        ASSERT_NE(GetScriptFieldTransferTable(kScriptRemap), nullptr);
        EventLog().clear();
    }

    // Hands the new object's id out through the parameter, since the tests need it to predict what
    // the functor will be asked.
    ManagedObject* NewEngineObject(int32_t& instanceId) { return m_EngineObjects.New(0, &instanceId); }
    // The managed object stays in m_Objects, which leaves a reference whose native side is gone.
    void DeleteNative(int32_t instanceId) { m_EngineObjects.Delete(instanceId); }

    // Every reference kind filled; the null slots are m_Holders[1], m_Structs[1].m_Ref and m_Array[1].
    RemapScript* NewFilledScript()
    {
        RemapScript* s = As<RemapScript>(NewObject(m_Classes->remapScript));
        s->m_Count = 12;
        // The objects are handed out in visit order, so the filled slots report m_Ids[0] to
        // m_Ids[6] in sequence.
        for (int i = 0; i < kObjectCount; ++i)
            m_Objects[i] = NewEngineObject(m_Ids[i]);
        s->m_Ref = m_Objects[0];
        s->m_Holder = As<Holder>(NewObject(m_Classes->holder));
        s->m_Holder->m_Ref = m_Objects[1];
        s->m_Holders = NewArray(m_Classes->holder, 2);
        Holder* element = As<Holder>(NewObject(m_Classes->holder));
        element->m_Ref = m_Objects[2];
        ElementAt<Holder*>(s->m_Holders, 0) = element;
        s->m_Struct.m_Ref = m_Objects[3];
        s->m_Struct.m_Value = 5;
        s->m_Structs = NewArray(m_Classes->holderStruct, 2);
        ElementAt<HolderStruct>(s->m_Structs, 0).m_Ref = m_Objects[4];
        s->m_List = As<ManagedList>(NewObject(m_Classes->objectList));
        s->m_List->_items = NewArray(m_Assemblies->core.object, 4);
        // Size 1 over a backing array of 4. A walk by array length would also report m_Ids[0] and
        // two zeros after m_Ids[5], which the expected id list would catch.
        s->m_List->_size = 1;
        ElementAt<ManagedObject*>(s->m_List->_items, 0) = m_Objects[5];
        // Past the list's size: not one of its elements.
        ElementAt<ManagedObject*>(s->m_List->_items, 1) = m_Objects[0];
        s->m_Array = NewArray(m_Assemblies->core.object, 2);
        ElementAt<ManagedObject*>(s->m_Array, 0) = m_Objects[6];
        return s;
    }

    // Runs one pass with a transfer of its own. The class must be the one the object was created
    // from, as the two are passed separately. The check at the end does not abort, so the calling
    // test goes on to its own checks.
    void Remap(OzmirtObject* object, OzmirtClass* klass, RecordingFunctor& functor, bool writeBack, uint32_t flags = 0)
    {
        RemapTransfer transfer(flags, &functor, writeBack);
        // Pushed before the pass as a marker: the functor must see it during each visit, and an
        // unbalanced push or pop inside would change the value compared below.
        transfer.PushMetaFlag(kCallerMetaFlag);
        TransferScriptFields(transfer, object, klass, nullptr);
        // Every push inside was matched by a pop.
        EXPECT_EQ(transfer.GetMetaFlags(), kCallerMetaFlag);
    }

    // One object for each filled slot: m_Ref, m_Holder, m_Holders[0], m_Struct, m_Structs[0], the
    // list's element and m_Array[0].
    static constexpr int kObjectCount = 7;
    static constexpr uint32_t kCallerMetaFlag = 0x40;
    const Assemblies* m_Assemblies = nullptr;
    const RemapClasses* m_Classes = nullptr;
    TestEngineObjects m_EngineObjects;
    // Parallel to m_Ids: m_Ids[i] is the instance id of m_Objects[i]. Both are filled by
    // NewFilledScript.
    ManagedObject* m_Objects[kObjectCount] = {};
    int32_t m_Ids[kObjectCount] = {};
};

TEST_F(ScriptFieldRemap, VisitsEveryReferenceOnceInFieldOrder)
{
    RemapScript* s = NewFilledScript();
    RecordingFunctor functor;
    Remap(&s->base.header, m_Classes->remapScript, functor, false);

    // Ten visits: seven filled slots and three zeros. The first zero is the m_Ref of the instance
    // created for the null m_Holders[1], the second is m_Structs[1].m_Ref and the last is
    // m_Array[1].
    const std::vector<int32_t> expected = {m_Ids[0], m_Ids[1], m_Ids[2], 0,        m_Ids[3],
                                           m_Ids[4], 0,        m_Ids[5], m_Ids[6], 0};
    EXPECT_EQ(functor.m_Ids, expected);
    // Masked, so further flags in force during a visit do not matter here; Remap compares the
    // exact value once the pass is over.
    for (uint32_t flags : functor.m_MetaFlags)
        EXPECT_EQ(flags & kCallerMetaFlag, kCallerMetaFlag);

    // Without write-back every reference still names its object.
    EXPECT_EQ(s->m_Ref, m_Objects[0]);
    EXPECT_EQ(s->m_Holder->m_Ref, m_Objects[1]);
    EXPECT_EQ(ElementAt<Holder*>(s->m_Holders, 0)->m_Ref, m_Objects[2]);
    EXPECT_EQ(s->m_Struct.m_Ref, m_Objects[3]);
    EXPECT_EQ(s->m_Struct.m_Value, 5);
    EXPECT_EQ(ElementAt<HolderStruct>(s->m_Structs, 0).m_Ref, m_Objects[4]);
    EXPECT_EQ(ElementAt<ManagedObject*>(s->m_List->_items, 0), m_Objects[5]);
    EXPECT_EQ(ElementAt<ManagedObject*>(s->m_List->_items, 1), m_Objects[0]);
    EXPECT_EQ(s->m_List->_size, 1);
    EXPECT_EQ(ElementAt<ManagedObject*>(s->m_Array, 0), m_Objects[6]);
    EXPECT_EQ(s->m_Count, 12);
    // A null element of a nested class array is filled in even without write-back.
    EXPECT_NE(ElementAt<Holder*>(s->m_Holders, 1), nullptr);
}

// A style's nine references (the backgrounds, then the font) go through the functor in order;
// with write-back the style takes the ids that come back, and null styles become default ones.
TEST_F(ScriptFieldRemap, GUIStylesGiveTheirBackgroundsAndFontInOrder)
{
    StyleModuleScope module;
    for (bool writeBack : {false, true})
    {
        SCOPED_TRACE(writeBack);
        // A new script for each pass, so the second one starts again with the original ids and
        // with null styles.
        StyleScript* s = NewFilledStyleScript();
        RecordingFunctor functor;
        std::vector<int32_t> expected;
        // One seed per style in visit order: m_Style, m_Unset, m_Styles[0], m_Styles[1]. Seed 0
        // stands for a null style, whose nine ids are all 0.
        for (int32_t seed : {1, 0, 2, 0})
            for (int32_t i = 1; i <= 9; ++i)
            {
                // Seed 2 with i = 9 gives 209, the font of m_Styles[0], which the map turns into
                // 5209. Zeros get no mapping, so an unset reference stays unset.
                const int32_t id = seed != 0 ? seed * 100 + i : 0;
                expected.push_back(id);
                if (id != 0)
                    functor.m_Map[id] = id + 5000;
            }
        Remap(&s->base.header, StyleScriptClass(), functor, writeBack);
        EXPECT_EQ(expected, functor.m_Ids);
        for (uint32_t flags : functor.m_MetaFlags)
            EXPECT_EQ(flags & kCallerMetaFlag, kCallerMetaFlag);

        ASSERT_NE(nullptr, s->m_Unset);
        ASSERT_NE(nullptr, ElementAt<ManagedStyle*>(s->m_Styles, 1));
        // The functor answers with shifted ids in both passes, but they are stored only with
        // write-back: the first background then reads 5101, otherwise still 101.
        const int32_t shift = writeBack ? 5000 : 0;
        const GUIStyleRecord& style = *s->m_Style->m_NativeStyle;
        EXPECT_EQ(101 + shift, style.m_Normal.m_Background);
        EXPECT_EQ(108 + shift, style.m_OnFocused.m_Background);
        EXPECT_EQ(109 + shift, style.m_Font);
        EXPECT_EQ(209 + shift, ElementAt<ManagedStyle*>(s->m_Styles, 0)->m_NativeStyle->m_Font);
        // The name is not a reference, so it must come through both passes unchanged.
        EXPECT_STREQ("Item", ElementAt<ManagedStyle*>(s->m_Styles, 0)->m_NativeStyle->m_Name.c_str());
    }
}

TEST_F(ScriptFieldRemap, WriteBackReplacesEveryReference)
{
    RemapScript* s = NewFilledScript();
    int32_t replacementId = 0;
    ManagedObject* replacement = NewEngineObject(replacementId);
    RecordingFunctor functor;
    // All seven ids lead to the same new object, so a slot that was skipped still shows its old
    // one.
    for (int i = 0; i < kObjectCount; ++i)
        functor.m_Map[m_Ids[i]] = replacementId;
    Remap(&s->base.header, m_Classes->remapScript, functor, true);

    EXPECT_EQ(s->m_Ref, replacement);
    EXPECT_EQ(s->m_Holder->m_Ref, replacement);
    EXPECT_EQ(ElementAt<Holder*>(s->m_Holders, 0)->m_Ref, replacement);
    // The functor has no entry for 0 and answers 0, so the reference stays null. The element can
    // be dereferenced because the pass created it.
    EXPECT_EQ(ElementAt<Holder*>(s->m_Holders, 1)->m_Ref, nullptr);
    EXPECT_EQ(s->m_Struct.m_Ref, replacement);
    EXPECT_EQ(ElementAt<HolderStruct>(s->m_Structs, 0).m_Ref, replacement);
    EXPECT_EQ(ElementAt<HolderStruct>(s->m_Structs, 1).m_Ref, nullptr);
    EXPECT_EQ(ElementAt<ManagedObject*>(s->m_List->_items, 0), replacement);
    EXPECT_EQ(s->m_List->_size, 1);
    EXPECT_EQ(ElementAt<ManagedObject*>(s->m_Array, 0), replacement);
    EXPECT_EQ(ElementAt<ManagedObject*>(s->m_Array, 1), nullptr);
}

TEST_F(ScriptFieldRemap, IdsWithoutObjectsLeaveTheReferencesNull)
{
    RemapScript* s = NewFilledScript();
    struct Case
    {
        const char* name;
        bool writeBack;
        bool mapToZero;
    };
    // Without write-back a reference whose native object is gone is re-resolved to null; with
    // write-back an id mapped to 0 gives null.
    const Case cases[] = {{"mapped to 0", true, true}, {"deleted object", false, false}};
    // Both cases share one script. The deleting case has to come last: once the native objects are
    // gone, a null result would no longer show that the mapping caused it.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Restores the slots that the previous case turned to null.
        s->m_Ref = m_Objects[0];
        ElementAt<ManagedObject*>(s->m_Array, 0) = m_Objects[6];
        // The control: this id is neither mapped nor deleted, so the reference must survive both
        // cases.
        s->m_Holder->m_Ref = m_Objects[1];
        RecordingFunctor functor;
        if (c.mapToZero)
        {
            functor.m_Map[m_Ids[0]] = 0;
            functor.m_Map[m_Ids[6]] = 0;
        }
        else
        {
            // The map stays empty here and the functor answers the same id, so the null comes from
            // resolving an id that has no object any more.
            DeleteNative(m_Ids[0]);
            DeleteNative(m_Ids[6]);
        }
        Remap(&s->base.header, m_Classes->remapScript, functor, c.writeBack);
        EXPECT_EQ(s->m_Ref, nullptr);
        EXPECT_EQ(ElementAt<ManagedObject*>(s->m_Array, 0), nullptr);
        EXPECT_EQ(s->m_Holder->m_Ref, m_Objects[1]);
    }
}

TEST_F(ScriptFieldRemap, NullContainersAreFilledOnlyWithWriteBack)
{
    for (bool writeBack : {false, true})
    {
        SCOPED_TRACE(writeBack);
        // Created anew in each round, because a pass with write-back fills the containers that the
        // next check needs to be null.
        RemapScript* s = As<RemapScript>(NewObject(m_Classes->remapScript));
        ASSERT_NE(s, nullptr);
        RecordingFunctor functor;
        Remap(&s->base.header, m_Classes->remapScript, functor, writeBack);

        // Only the null reference fields were visited: m_Ref, m_Holder.m_Ref, m_Struct.m_Ref.
        EXPECT_EQ(functor.m_Ids, std::vector<int32_t>(3, 0));
        // A null nested class is created either way.
        EXPECT_NE(s->m_Holder, nullptr);
        // With write-back a null list or array becomes an empty one, with size or length 0, and so
        // adds no visits.
        if (writeBack)
        {
            ASSERT_NE(s->m_List, nullptr);
            EXPECT_NE(s->m_List->_items, nullptr);
            EXPECT_EQ(s->m_List->_size, 0);
            ASSERT_NE(s->m_Array, nullptr);
            EXPECT_EQ(ManagedRuntime::GetArrayLength(s->m_Array), 0);
        }
        else
        {
            EXPECT_EQ(s->m_List, nullptr);
            EXPECT_EQ(s->m_Array, nullptr);
        }
    }
}

TEST_F(ScriptFieldRemap, RemapListsHoldOnlyWhatCanReachAReference)
{
    const ScriptClasses& scripts = m_Assemblies->scripts;
    struct Case
    {
        const char* name;
        OzmirtClass* klass;
        // Sub-commands count too: m_Holder takes one command for itself and one for its m_Ref. For
        // RemapScript that makes 1 + 2 + 2 + 2 + 2 + 1 + 1 = 11.
        size_t commands;
    };
    const Case cases[] = {
        {"plain values", scripts.privateVariables, 0},
        {"base and derived values", scripts.derivedScript, 0},
        {"values, arrays, lists and nested classes without references", scripts.deepScript, 0},
        // Fixed buffers enter every list, so the nested struct and the List of structs stay (with
        // their two buffers each); the nested classes hold no reference and are left out.
        {"fixed buffers and references", scripts.allFields, 3 + 3 + 1 + 1},
        // m_Other; the nested class has no reference, so it is left out.
        {"a reference beside a nested class without one", scripts.selfBehaviour, 1},
        // m_Ref; nested class, class array, struct and struct array with one sub-command each;
        // the List; the array. m_Count is left out.
        {"every reference kind", m_Classes->remapScript, 1 + 2 + 2 + 2 + 2 + 1 + 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty slot, so the list is built for that class and not left
        // over from the case before.
        ScriptClassCommandListsSlot slot{nullptr};
        // The nesting chain is deeper than the limit; its warning is not what this looks at.
        ConsoleCapture quiet;
        const dynamic_array<ScriptFieldCommand>* list = GetScriptClassCommandList(&slot, c.klass, {kScriptRemap, 1});
        // EXPECT with a null check instead of ASSERT, so that a failure still reaches the release
        // below and the remaining cases run.
        EXPECT_NE(list, nullptr);
        if (list != nullptr)
        {
            EXPECT_EQ(list->size(), c.commands);
        }
        // Comes after the last use of the list, which was obtained through this slot.
        ReleaseScriptClassCommandLists(&slot);
    }

    // Running an empty list visits nothing and changes nothing.
    PrivateVariables* s = As<PrivateVariables>(NewObject(scripts.privateVariables));
    // Non-zero values, so a pass that cleared or rebuilt the fields would show. Write-back is on
    // because that is the mode that stores results.
    s->m_Hidden = 1;
    s->m_Public = 2;
    RecordingFunctor functor;
    Remap(&s->base.header, scripts.privateVariables, functor, true);
    EXPECT_TRUE(functor.m_Ids.empty());
    EXPECT_EQ(s->m_Hidden, 1);
    EXPECT_EQ(s->m_Public, 2);
}

TEST_F(ScriptFieldRemap, SerializationCallbacksFollowWriteBackAndTheNoCallbacksFlag)
{
    int32_t id = 0;
    ManagedObject* target = NewEngineObject(id);
    const std::string visit = "visit " + std::to_string(id);
    struct Case
    {
        bool writeBack;
        uint32_t flags;
        std::vector<std::string> events;
    };
    // The two switches act separately: the flag removes "before", and writeBack alone decides
    // whether "after" appears. With both set, the log is the visit followed by "after".
    const Case cases[] = {
        {false, 0, {"before", visit}},
        {true, 0, {"before", visit, "after"}},
        {false, kTransferNoScriptCallbacks, {visit}},
        {true, kTransferNoScriptCallbacks, {visit, "after"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "writeBack " << c.writeBack << " flags " << c.flags);
        // SetUp clears the log once per test, so without this the events of earlier cases would
        // still be in front.
        EventLog().clear();
        CallbackRefScript* s = As<CallbackRefScript>(NewObject(m_Classes->callbackRefScript));
        ASSERT_NE(s, nullptr);
        s->m_Ref = target;
        RecordingFunctor functor;
        Remap(&s->base.header, m_Classes->callbackRefScript, functor, c.writeBack, c.flags);
        EXPECT_EQ(EventLog(), c.events);
        // The functor has no mappings and returns the id it was given, so the reference leads to
        // the same object with and without write-back.
        EXPECT_EQ(s->m_Ref, target);
    }
}
} // namespace
