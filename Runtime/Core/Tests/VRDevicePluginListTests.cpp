/*
 * Checks the list that keeps device descriptions handed over by VR plugins. A list is first given
 * the enabled names, then filters registrations against them, keeps the newest record per name and
 * finds records without regard to case. Most tests use a list of their own and compare its
 * contents as pairs of name and fill byte. Others go through the plugin interface table, as a
 * plugin would, and reach the one list shared by the process, which must be emptied again
 * afterwards.
 */
#include "Runtime/Core/Interfaces/VRDevicePluginList.h"

#include "Runtime/Core/Interfaces/PluginInterfaceRegistry.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// A description whose plugin-owned bytes are all the given value, so a test can tell which
// registration a stored record came from and that every byte was kept.
VRDeviceDescription MakeDescription(const char* name, unsigned char fill)
{
    VRDeviceDescription description;
    memset(description.bytes, fill, sizeof(description.bytes));
    // The name and its terminator overwrite the front of the filled bytes. The name must be short
    // enough to leave the last byte alone, because Contents reads the fill value from there.
    const size_t length = strlen(name);
    memcpy(description.bytes, name, length + 1);
    return description;
}

std::vector<core::string> Strings(const std::vector<const char*>& names)
{
    std::vector<core::string> result;
    for (const char* name : names)
        result.push_back(core::string(name));
    return result;
}

void SetEnabled(VRDevicePluginList& list, const std::vector<const char*>& names)
{
    // These strings are destroyed on return, yet later registrations are still filtered by them,
    // so the list has to hold copies of its own.
    const std::vector<core::string> strings = Strings(names);
    list.SetEnabledDevices(strings.data(), strings.size());
}

struct Registration
{
    const char* name;
    unsigned char fill;
};

// What a test compares for a stored record: the name as the list reports it and the fill byte that
// tells two registrations of one name apart.
struct Stored
{
    std::string name;
    unsigned char fill;
    bool operator==(const Stored& other) const { return name == other.name && fill == other.fill; }
};

// GoogleTest finds this through the namespace of Stored, so the two must stay together. The cast
// prints the fill as a number instead of a character.
void PrintTo(const Stored& stored, std::ostream* out)
{
    *out << stored.name << "/" << static_cast<int>(stored.fill);
}

std::vector<Stored> Contents(const VRDevicePluginList& list)
{
    std::vector<Stored> result;
    // The last byte lies beyond the name, so it still holds the fill value given to
    // MakeDescription.
    for (const VRDeviceDescription& device : list.GetDevices())
        result.push_back({device.GetName(), static_cast<unsigned char>(device.bytes[VRDeviceDescription::kSize - 1])});
    return result;
}

} // namespace

TEST(VRDevicePluginList, InterfaceIsRegisteredAtStartUpUnderItsFixedIdentifier)
{
    // The identifier as a plugin writes it: two little-endian 64-bit halves.
    const unsigned char expected[16] = {0x65, 0x4e, 0xf1, 0x22, 0xff, 0xee, 0x1f, 0x3c,
                                        0xf3, 0x2d, 0x68, 0x19, 0x4f, 0xba, 0xcc, 0x80};
    PluginInterfaceGuid fromBytes;
    static_assert(sizeof(fromBytes) == 16, "the identifier is 16 bytes");
    uint64_t halves[2];
    // Builds each half from its highest byte down, which gives the same number whatever the byte
    // order of the machine. The first eight bytes become 0x3c1feeff22f14e65.
    for (int half = 0; half < 2; ++half)
    {
        halves[half] = 0;
        for (int i = 7; i >= 0; --i)
            halves[half] = (halves[half] << 8) | expected[half * 8 + i];
    }
    // The half that comes first in the plugin's bytes is high, not low; swapping them would give a
    // different identifier.
    fromBytes.high = halves[0];
    fromBytes.low = halves[1];
    EXPECT_EQ(kVRDevicePluginInterfaceGuid, fromBytes);

    const VRDevicePluginInterface* table =
        static_cast<const VRDevicePluginInterface*>(GetPluginInterface(kVRDevicePluginInterfaceGuid));
    ASSERT_NE(nullptr, table);
    // The table must hold the engine's own functions, so calling through it is the same as calling
    // them directly.
    EXPECT_EQ(&RegisterVRDevice, table->RegisterVRDevice);
    EXPECT_EQ(&NotifyVRDevice, table->NotifyVRDevice);
}

TEST(VRDevicePluginList, RegistrationKeepsTheLatestDescriptionOfEachEnabledName)
{
    struct Case
    {
        const char* what;
        std::vector<const char*> enabled;
        std::vector<Registration> registrations;
        std::vector<Stored> expected;
    };
    // In the row of names differing only in case, "OCULUS" with fill 3 removes "Oculus" with fill
    // 1 and goes to the end, after "daydream". The old record is not overwritten in place, and the
    // spelling of the latest registration is the one kept.
    const Case cases[] = {
        {"a name that is not enabled is ignored", {"oculus"}, {{"cardboard", 1}}, {}},
        {"an empty enabled list stores nothing", {}, {{"oculus", 1}, {"", 2}}, {}},
        {"enabled names match without regard to case", {"OcUlUs"}, {{"oculus", 1}}, {{"oculus", 1}}},
        {"names differing only in case: the second is kept, at the end",
         {"oculus", "daydream"},
         {{"Oculus", 1}, {"daydream", 2}, {"OCULUS", 3}},
         {{"daydream", 2}, {"OCULUS", 3}}},
        {"registration order is kept for distinct names",
         {"a", "b", "c"},
         {{"c", 1}, {"a", 2}, {"b", 3}},
         {{"c", 1}, {"a", 2}, {"b", 3}}},
        {"a name is not a prefix match", {"oculus"}, {{"oculusx", 1}, {"ocul", 2}}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        VRDevicePluginList list;
        SetEnabled(list, c.enabled);
        for (const Registration& registration : c.registrations)
        {
            const VRDeviceDescription description = MakeDescription(registration.name, registration.fill);
            list.Register(&description);
        }
        EXPECT_EQ(c.expected, Contents(list));
    }
}

TEST(VRDevicePluginList, StoresEveryByteOfTheDescriptionAlignedStorage)
{
    VRDevicePluginList list;
    SetEnabled(list, {"oculus"});
    VRDeviceDescription description = MakeDescription("oculus", 0);
    // Starts at 7 because "oculus" and its terminator fill bytes 0 to 6. Since 31 is odd, any 256
    // bytes in a row all differ, so a shifted or shortened copy is noticed: byte 7 holds 217, byte
    // 8 holds 248 and byte 9 wraps to 23.
    for (size_t i = 7; i < VRDeviceDescription::kSize; ++i)
        description.bytes[i] = static_cast<char>(i * 31);
    list.Register(&description);
    memset(description.bytes + 7, 0, VRDeviceDescription::kSize - 7); // the plugin reuses its buffer

    ASSERT_EQ(1u, list.GetDevices().size());
    const VRDeviceDescription& stored = list.GetDevices()[0];
    for (size_t i = 7; i < VRDeviceDescription::kSize; ++i)
        ASSERT_EQ(static_cast<char>(i * 31), stored.bytes[i]) << "byte " << i;
    // The records must start on a 16-byte boundary.
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(list.GetDevices().data()) % 16);
}

TEST(VRDevicePluginList, LaterEnabledListFiltersOnlyLaterRegistrations)
{
    VRDevicePluginList list;
    SetEnabled(list, {"oculus"});
    const VRDeviceDescription oculus = MakeDescription("oculus", 1);
    const VRDeviceDescription daydream = MakeDescription("daydream", 2);
    list.Register(&oculus);
    // Replaces the enabled names without touching what is stored, so the oculus record stays
    // although its name is no longer enabled.
    SetEnabled(list, {"daydream"});
    list.Register(&oculus);
    list.Register(&daydream);
    EXPECT_EQ((std::vector<Stored>{{"oculus", 1}, {"daydream", 2}}), Contents(list));
}

TEST(VRDevicePluginList, FindComparesWithoutCaseAndAnswersEndWhenAbsent)
{
    VRDevicePluginList list;
    SetEnabled(list, {"oculus", "daydream"});
    const VRDeviceDescription oculus = MakeDescription("Oculus", 1);
    const VRDeviceDescription daydream = MakeDescription("daydream", 2);
    list.Register(&oculus);
    list.Register(&daydream);

    // Find answers a pointer to the stored element, so the results compare directly with element
    // addresses and with end().
    EXPECT_EQ(&list.GetDevices()[0], list.Find("OCULUS"));
    EXPECT_EQ(&list.GetDevices()[1], list.Find("DayDream"));
    EXPECT_EQ(list.GetDevices().end(), list.Find("cardboard"));
    EXPECT_EQ(list.GetDevices().end(), list.Find(""));
    // A null name counts as absent, just like an unknown one.
    EXPECT_EQ(list.GetDevices().end(), list.Find(nullptr));
}

TEST(VRDevicePluginList, BadDescriptionsAreLoggedAndLeaveTheListAlone)
{
    VRDevicePluginList list;
    SetEnabled(list, {"oculus"});
    const VRDeviceDescription kept = MakeDescription("oculus", 1);
    list.Register(&kept);

    // No byte is zero, so a plain string search for the end of the name would run past the
    // description. Registering it must stay within the 832 bytes.
    VRDeviceDescription unterminated;
    memset(unterminated.bytes, 'o', sizeof(unterminated.bytes));

    ConsoleCapture capture;
    list.Register(nullptr);
    list.Register(&unterminated);
    EXPECT_EQ(1, capture.Count("the device description is null")) << capture.Text();
    EXPECT_EQ(1, capture.Count("not terminated within the 832-byte description")) << capture.Text();
    // The earlier record survives both refused registrations unchanged.
    EXPECT_EQ((std::vector<Stored>{{"oculus", 1}}), Contents(list));
}

TEST(VRDevicePluginList, PluginsRegisterThroughTheInterfaceIntoTheProcessList)
{
    // This list outlives the test, unlike the local ones above, so whatever is stored here would
    // be seen by later tests.
    VRDevicePluginList* processList = GetVRDevicePluginList();
    ASSERT_NE(nullptr, processList) << "the list is created by the first start-up run";
    const VRDevicePluginInterface* table =
        static_cast<const VRDevicePluginInterface*>(GetPluginInterface(kVRDevicePluginInterfaceGuid));
    ASSERT_NE(nullptr, table);

    const std::vector<core::string> enabled = Strings({"oculus"});
    SetEnabledVRDevices(enabled.data(), enabled.size());
    const VRDeviceDescription oculus = MakeDescription("oculus", 5);
    const VRDeviceDescription other = MakeDescription("cardboard", 6);
    table->RegisterVRDevice(&other);
    table->RegisterVRDevice(&oculus);

    const VRDeviceDescription* found = FindVRDevice("Oculus");
    // Stops the test if nothing was found, since the end pointer must not be read through on the
    // next line.
    ASSERT_NE(processList->GetDevices().end(), found);
    EXPECT_EQ(5, found->bytes[VRDeviceDescription::kSize - 1]);
    EXPECT_EQ(processList->GetDevices().end(), FindVRDevice("cardboard"));
    EXPECT_EQ(1u, processList->GetDevices().size());

    // Leaves the shared list without records and without enabled names. A null pointer is accepted
    // with a count of zero.
    processList->Clear();
    SetEnabledVRDevices(nullptr, 0);
    EXPECT_TRUE(processList->GetEnabledDevices().empty());
}

TEST(VRDevicePluginList, NotifyWithoutAVRModuleIsLoggedNotCalled)
{
    const VRDevicePluginInterface* table =
        static_cast<const VRDevicePluginInterface*>(GetPluginInterface(kVRDevicePluginInterfaceGuid));
    ASSERT_NE(nullptr, table);
    // Starts before the call so that the logged message is captured; the log is the one visible
    // result, as the function returns nothing here.
    ConsoleCapture capture;
    table->NotifyVRDevice();
    EXPECT_TRUE(capture.Contains("no VR device interface to notify")) << capture.Text();
}
