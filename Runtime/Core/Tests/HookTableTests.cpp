/*
 * Checks a registry of hook tables, where each table is a struct of pointers that one part of a
 * program installs and another looks up. Two small tables are declared and defined through macros,
 * one required and one optional, and the tests reach them both by the typed Get and Set functions
 * and by name through the list of entries. The installed record is global state shared by the
 * tests, so each test that installs one must also take it out, or a later check that nothing is
 * installed would fail.
 */
#include "Runtime/Core/Interfaces/HookTable.h"

#include <gtest/gtest.h>

#include <cstring>

struct HookTableTestsRequiredHooks
{
    int (*answer)();
    void (*notify)(int value);
    void* context;
};
VIREL_DECLARE_HOOK_TABLE(HookTableTestsRequiredHooks);

struct HookTableTestsOptionalHooks
{
    bool (*ask)();
};
VIREL_DECLARE_HOOK_TABLE(HookTableTestsOptionalHooks);

// The order of the slots here gives the indices used below: answer is 0, notify is 1 and context
// is 2. The optional table lists ask as an ordinary slot, yet IsSlotRequired is expected to be
// false for it, because a slot must be set only when its table is required too.
VIREL_DEFINE_HOOK_TABLE(HookTableTestsRequiredHooks, kHookTableRequired, VIREL_HOOK_SLOT(answer),
                        VIREL_OPTIONAL_HOOK_SLOT(notify), VIREL_HOOK_SLOT(context))
VIREL_DEFINE_HOOK_TABLE(HookTableTestsOptionalHooks, kHookTableOptional, VIREL_HOOK_SLOT(ask))

namespace
{
int AnswerFortyTwo()
{
    return 42;
}

bool AskYes()
{
    return true;
}

int s_Context = 0;

// A record whose installation the test takes out again, whatever it asserts.
template <typename Record, void (*Set)(const Record*)> struct ScopedHookRecord
{
    // The setter keeps the pointer it is given, so the record passed in must outlive this holder.
    explicit ScopedHookRecord(const Record& record) { Set(&record); }
    ~ScopedHookRecord() { Set(nullptr); }
};
} // namespace

TEST(HookTable, GetAnswersTheAllNullRecordUntilOneIsInstalledAndAfterItIsTakenOut)
{
    // Kept as a reference so that its address can be compared later: after the removal Get must
    // answer this same object.
    const HookTableTestsRequiredHooks& none = GetHookTableTestsRequiredHooks();
    EXPECT_EQ(nullptr, none.answer);
    EXPECT_EQ(nullptr, none.notify);
    EXPECT_EQ(nullptr, none.context);

    static const HookTableTestsRequiredHooks kRecord = {&AnswerFortyTwo, nullptr, &s_Context};
    SetHookTableTestsRequiredHooks(&kRecord);
    EXPECT_EQ(&kRecord, &GetHookTableTestsRequiredHooks()) << "the installed record itself, not a copy";
    EXPECT_EQ(42, GetHookTableTestsRequiredHooks().answer());

    SetHookTableTestsRequiredHooks(nullptr);
    EXPECT_EQ(&none, &GetHookTableTestsRequiredHooks());
    EXPECT_EQ(nullptr, GetHookTableTestsRequiredHooks().answer);
}

TEST(HookTable, TheListNamesEachTableWithWhetherItIsRequired)
{
    const HookTableEntry* required = FindHookTable("HookTableTestsRequiredHooks");
    const HookTableEntry* optional = FindHookTable("HookTableTestsOptionalHooks");
    ASSERT_NE(nullptr, required);
    ASSERT_NE(nullptr, optional);
    EXPECT_TRUE(required->IsRequired());
    EXPECT_FALSE(optional->IsRequired());
    EXPECT_EQ(nullptr, FindHookTable("HookTableTestsMissingHooks"));

    // Only the two tables of this test are counted, so other tables in the same program do not
    // disturb the result.
    int seen = 0;
    for (const HookTableEntry* entry = GetFirstHookTable(); entry != nullptr; entry = entry->GetNext())
        if (entry == required || entry == optional)
            ++seen;
    EXPECT_EQ(2, seen) << "the walk reaches both tables, each once";
}

TEST(HookTable, TheListTellsWhichSlotsAreSetAndWhichMustBe)
{
    const HookTableEntry& required = *FindHookTable("HookTableTestsRequiredHooks");
    const HookTableEntry& optional = *FindHookTable("HookTableTestsOptionalHooks");
    ASSERT_EQ(3u, required.GetSlotCount());
    ASSERT_EQ(1u, optional.GetSlotCount());

    struct SlotCase
    {
        const HookTableEntry* table;
        size_t slot;
        const char* name;
        bool mustBeSet;
    };
    const SlotCase kCases[] = {
        {&required, 0, "answer", true},
        {&required, 1, "notify", false},
        {&required, 2, "context", true},
        {&optional, 0, "ask", false},
    };
    for (const SlotCase& slotCase : kCases)
    {
        SCOPED_TRACE(slotCase.name);
        EXPECT_STREQ(slotCase.name, slotCase.table->GetSlotName(slotCase.slot));
        EXPECT_EQ(slotCase.mustBeSet, slotCase.table->IsSlotRequired(slotCase.slot));
        EXPECT_FALSE(slotCase.table->IsSlotSet(slotCase.slot)) << "nothing is installed";
    }
    EXPECT_FALSE(required.IsInstalled());
    EXPECT_FALSE(optional.IsInstalled());

    // The required slot context is left null on purpose. IsInstalled must still be true, since it
    // tells only that a record is there, while IsSlotSet tells about each slot.
    static const HookTableTestsRequiredHooks kPartial = {&AnswerFortyTwo, nullptr, nullptr};
    static const HookTableTestsOptionalHooks kWhole = {&AskYes};
    ScopedHookRecord<HookTableTestsRequiredHooks, &SetHookTableTestsRequiredHooks> partial(kPartial);
    ScopedHookRecord<HookTableTestsOptionalHooks, &SetHookTableTestsOptionalHooks> whole(kWhole);
    EXPECT_TRUE(required.IsInstalled());
    EXPECT_TRUE(optional.IsInstalled());
    EXPECT_TRUE(required.IsSlotSet(0));
    EXPECT_FALSE(required.IsSlotSet(1));
    EXPECT_FALSE(required.IsSlotSet(2)) << "a data slot left null is told as a function slot is";
    EXPECT_TRUE(optional.IsSlotSet(0));
}
