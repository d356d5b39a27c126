// The hook tables of the player's libraries, walked inside the player's own installation: the
// shell parts its main installs, the registration of every library it links, then its start-up
// (runtime, engine and graphics). A table the player needs that no library installs, or a slot of
// such a table that the installed record leaves null, is what goes unnoticed until a frame runs
// without it; here it fails, named.

#include "Classes/ShellLibrary.h"
#include "Runtime/Core/Interfaces/HookTable.h"
#include "Runtime/Core/Testing/ScopedHookRecord.h"
#include "Runtime/GfxDevice/GfxDevicePlayerHooks.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/Testing/EngineTestMain.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/iOS/ShellEntry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
// The tables the player installs only in the start-up steps that need the game's data and a
// device, which the played-game tests of the shell run: the persistent manager's, made by the
// engine's start on the data folder; the script manager's, made as the managed runtime loads the
// game's assemblies; the shell's start-up record, installed as the engine starts on the data;
// and the graphics device's, installed as the device is made.
const char* const kInstalledWithTheGame[] = {
    "PersistentObjectHooks", "PersistentReferenceHooks", "GlobalManagerLoadHooks",
    "ScriptingManagerHooks", "ProducedScriptHooks",      "PostLoadOrderHooks",
    "CloneObjectHooks",      "PlayerStartupHooks",       "PlayerDeviceHooks",
};

bool IsInstalledWithTheGame(const char* name)
{
    for (const char* later : kInstalledWithTheGame)
        if (std::string(later) == name)
            return true;
    return false;
}

// "Table: no record installed" for each required table without one (but those installed with the
// game), "Table.slot" for each required slot of an installed record left null; sorted.
std::vector<std::string> MissingRequiredHooks()
{
    std::vector<std::string> missing;
    for (const HookTableEntry* table = GetFirstHookTable(); table != nullptr; table = table->GetNext())
    {
        if (!table->IsRequired())
            continue;
        if (!table->IsInstalled())
        {
            if (!IsInstalledWithTheGame(table->GetName()))
                missing.push_back(std::string(table->GetName()) + ": no record installed");
            continue;
        }
        for (size_t slot = 0; slot < table->GetSlotCount(); ++slot)
            if (table->IsSlotRequired(slot) && !table->IsSlotSet(slot))
                missing.push_back(std::string(table->GetName()) + "." + table->GetSlotName(slot) + " is null");
    }
    std::sort(missing.begin(), missing.end());
    return missing;
}

std::string Lines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += "  " + line + "\n";
    return text;
}

void NoCameras(int32_t) {}
bool NoMotionVectors()
{
    return false;
}
void Nothing() {}
} // namespace

TEST(PlayerHookTables, EveryRequiredTableHasARecordWithEveryRequiredSlot)
{
    // The walk reaches the tables of the lowest and the highest layers the player links.
    for (const char* name : {"PersistentReferenceHooks", "TransformHooks", "PlayerCameraHooks", "CanvasDisplayHooks",
                             "MonoBehaviourAudioHooks", "GfxDevicePlatformHooks"})
        EXPECT_NE(nullptr, FindHookTable(name)) << name << " is not in the list";
    const std::vector<std::string> missing = MissingRequiredHooks();
    EXPECT_TRUE(missing.empty()) << "The player's installation leaves these hooks empty:\n" << Lines(missing);
}

// The tables left to the game's start-up are required ones that are not installed yet: one that
// became optional, or that an earlier step now installs, leaves the list.
TEST(PlayerHookTables, TheTablesLeftToTheGamesStartUpAreRequiredAndNotYetInstalled)
{
    for (const char* name : kInstalledWithTheGame)
    {
        SCOPED_TRACE(name);
        const HookTableEntry* table = FindHookTable(name);
        ASSERT_NE(nullptr, table);
        EXPECT_TRUE(table->IsRequired());
        EXPECT_FALSE(table->IsInstalled());
    }
}

// Of the records the game's start-up installs, those that need no game to reach are installed here
// for the walk: the shell's start-up record, the device's, and the persistent manager's, which the
// engine's start on the data folder makes first. Each has every slot the player needs.
TEST(PlayerHookTables, TheRecordsTheGamesStartUpInstallsAreWhole)
{
    ScopedHookRecord startup(&GetPlayerStartupHooks, &SetPlayerStartupHooks, &GetShellStartupHooks());
    ScopedHookRecord device(&GetPlayerDeviceHooks, &SetPlayerDeviceHooks, &GetGfxDevicePlayerHooks());
    CreatePersistentManager();
    for (const char* name : {"PlayerStartupHooks", "PlayerDeviceHooks", "PersistentObjectHooks",
                             "PersistentReferenceHooks", "GlobalManagerLoadHooks"})
        EXPECT_TRUE(FindHookTable(name)->IsInstalled()) << name;
    const std::vector<std::string> missing = MissingRequiredHooks();
    DestroyPersistentManager();
    EXPECT_TRUE(missing.empty()) << Lines(missing);
}

// The script manager's four records, which it installs once it has loaded the game's assemblies,
// have every slot the player needs; they go again after, as before the game's start-up.
TEST(PlayerHookTables, TheScriptManagersRecordsAreWhole)
{
    const char* const kScriptTables[] = {"ScriptingManagerHooks", "ProducedScriptHooks", "PostLoadOrderHooks",
                                         "CloneObjectHooks"};
    InstallScriptManagerHooks();
    for (const char* name : kScriptTables)
        EXPECT_TRUE(FindHookTable(name)->IsInstalled()) << name;
    const std::vector<std::string> missing = MissingRequiredHooks();
    UninstallScriptManagerHooks();
    EXPECT_TRUE(missing.empty()) << Lines(missing);
    for (const char* name : kScriptTables)
        EXPECT_FALSE(FindHookTable(name)->IsInstalled()) << name;
}

// The walk itself: a required table taken out, and a record of it with a required slot left null,
// are each named; the installed record is put back after.
TEST(PlayerHookTables, ATableLeftEmptyOrASlotLeftNullIsNamed)
{
    ASSERT_TRUE(FindHookTable("PlayerCameraHooks")->IsInstalled());
    const std::vector<std::string> before = MissingRequiredHooks();
    {
        ScopedHookRecord none(&GetPlayerCameraHooks, &SetPlayerCameraHooks, nullptr);
        const std::vector<std::string> missing = MissingRequiredHooks();
        EXPECT_NE(missing.end(), std::find(missing.begin(), missing.end(), "PlayerCameraHooks: no record installed"))
            << Lines(missing);
    }
    {
        static const PlayerCameraHooks kWithoutCameras = {&NoMotionVectors, &Nothing, &Nothing, nullptr, &Nothing};
        ScopedHookRecord partial(&GetPlayerCameraHooks, &SetPlayerCameraHooks, &kWithoutCameras);
        const std::vector<std::string> missing = MissingRequiredHooks();
        EXPECT_NE(missing.end(), std::find(missing.begin(), missing.end(), "PlayerCameraHooks.renderCameras is null"))
            << Lines(missing);
        static const PlayerCameraHooks kWhole = {&NoMotionVectors, &Nothing, &Nothing, &NoCameras, &Nothing};
        SetPlayerCameraHooks(&kWhole);
        EXPECT_EQ(before, MissingRequiredHooks()) << "a whole record of the test's own counts as installed";
    }
    EXPECT_EQ(before, MissingRequiredHooks());
}

int main(int argc, char** argv)
{
    InstallPlayerShellParts();
    return RunTestsInsideEngineStartup(argc, argv);
}
