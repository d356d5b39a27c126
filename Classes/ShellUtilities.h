#pragma once
// The shell's facts about the installation and the device, for the engine side (through the
// shell's slots, FillShellUtilitySlots) and for the shell's own parts.
//
// Each text is worked out on its first call and kept for the life of the process: later calls
// answer the same pointer. The device generation is kept once it is known (0, not known, is
// worked out again), the screen density once it is 0 or more, the processor count while it is
// positive. Main thread; the first calls come during start-up.
//
// On this platform: the bundle is the main bundle of Kits/Foundation/Bundle.h; the user's
// folders are its search paths; the backup-exclusion flag is the file's do-not-back-up mark
// (Runtime/Core/Utilities/FileBackupExclusion.h, which declares SetFileBackupExclusion); the
// preferred language comes from the locale of the environment (LANGUAGE, LC_ALL, LC_MESSAGES,
// LANG, as "language-TERRITORY"), where a C, POSIX or missing locale counts as "en"; the vendor
// identifier is a random UUID made once and kept in the Library folder ("vendor-identifier"),
// so it stays the same across runs; the device model is the Info file's "Virel_DeviceModel",
// else the machine name of uname.

#include "Runtime/Core/Utilities/FileBackupExclusion.h"

struct ShellSlots;

const char* GetBundlePath();
const char* GetDocumentsPath();
const char* GetLibraryPath();
const char* GetCachesPath();

const char* GetPreferredLanguage();
// Null-terminated family names, Japanese and Chinese first, Korean first for "ko", Chinese
// first for "zh".
const char* const* GetSystemFallbackFontNames();

// Null when no identifier could be made or kept.
const char* GetVendorIdentifier();
// The pointer of the first GetVendorIdentifier.
const char* GetCachedVendorIdentifier();
const char* GetSystemVersion();
const char* GetDeviceModel();
int QueryProcessorCount();
int GetDeviceGeneration();
bool IsStylusCapableModel();
bool DeviceSupportsWideColor();
// The device table's density for the model, else the main screen's configured density.
float GetScreenDPI();

// What the queries above are built on, for any language, model and generation.
// The language of a locale text ("ko_KR.UTF-8" gives "ko-KR"); "en" for C, POSIX, null or empty.
void PreferredLanguageFromLocale(const char* locale, char* out, unsigned capacity);
// Fills out with the sixteen names and the terminating null.
void FallbackFontNamesForLanguage(const char* language, const char* out[17]);
int DeviceGenerationFromModel(const char* model);
float ScreenDPIForGeneration(int generation);
bool IsStylusCapableGeneration(int generation);
bool SupportsWideColor(int generation, bool systemAtLeast10);
// The identifier kept in the folder's "vendor-identifier", made (and the folder created) when
// there is none or it is damaged; false, with out empty, when none could be made. A made
// identifier that cannot be kept is logged and still answered.
bool ReadOrCreateVendorIdentifier(const char* libraryFolder, char out[37]);

// Bytes main sets after the engine's pre-initialisation: both off.
struct PlatformOptions
{
    bool useGyroscope;
    bool usePreciseTouchLocation;
};
void InitPlatformOptions();
const PlatformOptions& GetPlatformOptions();

// Stores the shell's utilities into the engine's record of slots.
void FillShellUtilitySlots(ShellSlots& slots);
