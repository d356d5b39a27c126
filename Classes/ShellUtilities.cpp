/*
 * Answers the shell's questions about its host, such as folders, language, fonts, vendor
 * identifier, device model and screen density, mostly by working each out when first asked and
 * keeping it. Texts go into static KeptText records, so the pointers handed out stay valid and
 * later changes of the environment are not seen. The answers build on each other: the model text
 * gives a generation code, which decides the density, stylus and wide-colour answers, and the
 * language decides the order of the fallback fonts. FillShellUtilitySlots hands some of these
 * functions to the engine.
 */
#include "Classes/ShellUtilities.h"

#include "Classes/ShellPlatform.h"
#include "Kits/Foundation/Bundle.h"
#include "Kits/Foundation/DurableFile.h"
#include "Kits/Foundation/SearchPaths.h"
#include "Kits/UIKit/UIView.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Threads/ProcessorCount.h"
#include "Runtime/Core/Utilities/PathNameUtility.h"
#include "Runtime/iOS/ShellSlots.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace
{
const char kVendorIdentifierFile[] = "vendor-identifier";
const char kDeviceModelKey[] = "Virel_DeviceModel";
const unsigned kUUIDLength = 36;

// A text worked out once; its pointer stays the same for the life of the process.
template <unsigned Capacity> struct KeptText
{
    char text[Capacity];
    // Starts out false because the records are static and so zeroed. It also tells a kept empty
    // text from one not yet asked for.
    bool kept;

    // Keeps the value on the first call (null when it does not fit or there is none).
    const char* Keep(const char* value)
    {
        if (kept)
            return text;
        // Set before the value is tested, so a null or overlong value counts as kept too: the text
        // stays empty and is not tried again. A capacity of 37 takes the 36 characters of an
        // identifier and its terminator.
        kept = true;
        if (value == nullptr || std::strlen(value) >= Capacity)
        {
            text[0] = 0;
            return text;
        }
        std::strcpy(text, value);
        return text;
    }
};

KeptText<PATH_MAX> s_BundlePath;
KeptText<PATH_MAX> s_DocumentsPath;
KeptText<PATH_MAX> s_LibraryPath;
KeptText<PATH_MAX> s_CachesPath;
KeptText<64> s_Language;
KeptText<kUUIDLength + 1> s_VendorIdentifier;
KeptText<32> s_SystemVersion;
KeptText<256> s_DeviceModel;
const char* s_CachedVendorIdentifier = nullptr;
const char* s_FallbackFonts[17];
bool s_FallbackFontsBuilt = false;
int s_DeviceGeneration = 0;
// Negative until the first lookup; 0 afterwards stands for a generation that the density table
// does not list.
float s_ScreenDPI = -1.0f;
int s_ProcessorCount = 0;
PlatformOptions s_PlatformOptions = {};

const char* KeepSearchPath(KeptText<PATH_MAX>& kept, SearchPathDirectory directory)
{
    // Tested here as well as in Keep, so that the folder is searched for only once.
    if (kept.kept)
        return kept.text;
    return kept.Keep(GetSearchPathForDirectory(directory).c_str());
}

bool IsUUIDText(const char* text, size_t length)
{
    if (length != kUUIDLength)
        return false;
    for (size_t i = 0; i < length; ++i)
    {
        const char c = text[i];
        // The dashes of the 8-4-4-4-12 grouping. Hexadecimal letters count only in upper case, the
        // form MakeUUID writes.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

bool MakeUUID(char out[kUUIDLength + 1])
{
    unsigned char bytes[16];
    size_t done = 0;
    while (done < sizeof(bytes))
    {
        // getrandom may give fewer bytes than asked for or be interrupted by a signal, so the loop
        // goes on until all 16 are there.
        const ssize_t got = getrandom(bytes + done, sizeof(bytes) - done, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    // Version 4 (random), variant 1.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    // The masks leave the remaining bits random: a byte 6 of A7 becomes 47, and a byte 8 of FF
    // becomes BF.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    std::snprintf(out, kUUIDLength + 1, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9],
                  bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return true;
}

bool StartsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The number after the prefix's comma, as atoi reads it.
int NumberAfter(const char* model, const char* prefix)
{
    // The model must already be known to start with the prefix, or the pointer could pass the end
    // of the text. atoi stops at the first character that is no digit and gives 0 when there is no
    // number.
    return std::atoi(model + std::strlen(prefix));
}

bool IsOneOf(int value, std::initializer_list<int> values)
{
    for (int candidate : values)
    {
        if (candidate == value)
            return true;
    }
    return false;
}

// The listed codes of the families whose identifiers carry a number after the comma; 0 when
// the number is not listed (the identifier then counts as of its family only).
int NumberedIPadGeneration(const char* model)
{
    // For example, iPad4,5 gives 20 and iPad4,9 gives 23, while iPad6,5 gives 0 and so ends as the
    // family code 10002 in DeviceGenerationFromModel.
    if (StartsWith(model, "iPad2,"))
        return NumberAfter(model, "iPad2,") <= 4 ? 10 : 15;
    if (StartsWith(model, "iPad3,"))
        return NumberAfter(model, "iPad3,") <= 3 ? 12 : 16;
    if (StartsWith(model, "iPad4,"))
    {
        const int n = NumberAfter(model, "iPad4,");
        return n <= 3 ? 19 : n <= 6 ? 20 : 23;
    }
    if (StartsWith(model, "iPad5,"))
    {
        const int n = NumberAfter(model, "iPad5,");
        return n == 1 || n == 2 ? 28 : n >= 3 ? 24 : 0;
    }
    if (StartsWith(model, "iPad6,"))
    {
        const int n = NumberAfter(model, "iPad6,");
        return n == 3 || n == 4 ? 30 : n == 7 || n == 8 ? 27 : n == 11 || n == 12 ? 34 : 0;
    }
    if (StartsWith(model, "iPad7,"))
    {
        const int n = NumberAfter(model, "iPad7,");
        return n == 1 || n == 2 ? 35 : n == 3 || n == 4 ? 36 : 0;
    }
    return 0;
}
} // namespace

const char* GetBundlePath()
{
    if (s_BundlePath.kept)
        return s_BundlePath.text;
    const Bundle* bundle = GetMainBundle();
    // A temporary string made here lives to the end of the statement, and Keep copies its
    // characters before that.
    return s_BundlePath.Keep(bundle != nullptr ? bundle->GetPath().c_str() : FindMainBundleFolder().c_str());
}

const char* GetDocumentsPath()
{
    return KeepSearchPath(s_DocumentsPath, kDocumentDirectory);
}

const char* GetLibraryPath()
{
    return KeepSearchPath(s_LibraryPath, kLibraryDirectory);
}

const char* GetCachesPath()
{
    return KeepSearchPath(s_CachesPath, kCachesDirectory);
}

// Drops the codeset and the modifier and turns each underscore into a hyphen, so de_DE.UTF-8 gives
// de-DE. Null, an empty name, C, C.UTF-8 and POSIX give en. The result is cut to capacity - 1
// characters and terminated; a capacity of 0 writes nothing.
void PreferredLanguageFromLocale(const char* locale, char* out, unsigned capacity)
{
    if (capacity == 0)
        return;
    size_t length = 0;
    if (locale != nullptr)
    {
        while (locale[length] != 0 && locale[length] != '.' && locale[length] != '@')
            ++length;
    }
    const bool noLanguage =
        length == 0 || (length == 1 && locale[0] == 'C') || (length == 5 && std::strncmp(locale, "POSIX", 5) == 0);
    if (noLanguage)
    {
        locale = "en";
        length = 2;
    }
    if (length >= capacity)
        length = capacity - 1;
    for (size_t i = 0; i < length; ++i)
        out[i] = locale[i] == '_' ? '-' : locale[i];
    out[length] = 0;
}

const char* GetPreferredLanguage()
{
    if (s_Language.kept)
        return s_Language.text;
    // The locale the messages follow; LANGUAGE's first choice is taken only under a real
    // locale, as the C library's message lookup does.
    const char* locale = nullptr;
    // In the C library's order of precedence; a variable that is set but empty is passed over.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != 0)
        {
            locale = value;
            break;
        }
    }
    char language[64];
    PreferredLanguageFromLocale(locale, language, sizeof(language));
    const char* choices = std::getenv("LANGUAGE");
    // True for en_US, which becomes en-US, and also for a plain en, which equals the default but
    // comes from a real locale. False for C, POSIX or no locale at all, where LANGUAGE is ignored.
    if (std::strcmp(language, "en") != 0 || (locale != nullptr && locale[0] != 'C' && !StartsWith(locale, "POSIX")))
    {
        if (choices != nullptr && choices[0] != 0 && choices[0] != ':')
        {
            char first[64];
            // Only the part before the first colon counts, so fr:en gives fr; a first choice too
            // long for the buffer is cut to 63 characters.
            const size_t length = std::strcspn(choices, ":");
            const size_t kept = length < sizeof(first) ? length : sizeof(first) - 1;
            std::memcpy(first, choices, kept);
            first[kept] = 0;
            PreferredLanguageFromLocale(first, language, sizeof(language));
        }
    }
    return s_Language.Keep(language);
}

// Each language gets the same 16 names and a closing null, so out needs room for 17 pointers.
// Korean and Chinese only change the order of the first four.
void FallbackFontNamesForLanguage(const char* language, const char* out[17])
{
    static const char* const kNames[16] = {"Hiragino Kaku Gothic ProN",
                                           "Heiti TC",
                                           "Heiti SC",
                                           "Apple SD Gothic Neo",
                                           ".Sukhumvit Set UI",
                                           "AppleGothic",
                                           "Noto Sans Yi",
                                           "Helvetica",
                                           "Helvetica Neue",
                                           "Arial Hebrew",
                                           "Kohinoor Devanagari",
                                           "Kohinoor Bangla",
                                           "Kohinoor Telugu",
                                           "Lao Sangam MN",
                                           "Geeza Pro",
                                           ".LastResort"};
    for (int i = 0; i < 16; ++i)
        out[i] = kNames[i];
    out[16] = nullptr;
    if (language == nullptr)
        return;
    if (StartsWith(language, "ko"))
    {
        out[0] = "Apple SD Gothic Neo";
        out[1] = "Hiragino Kaku Gothic ProN";
        out[2] = "Heiti TC";
        out[3] = "Heiti SC";
    }
    else if (StartsWith(language, "zh"))
    {
        out[0] = "Heiti TC";
        out[1] = "Heiti SC";
        out[2] = "Hiragino Kaku Gothic ProN";
        out[3] = "Apple SD Gothic Neo";
    }
}

const char* const* GetSystemFallbackFontNames()
{
    if (!s_FallbackFontsBuilt)
    {
        FallbackFontNamesForLanguage(GetPreferredLanguage(), s_FallbackFonts);
        s_FallbackFontsBuilt = true;
    }
    return s_FallbackFonts;
}

// Gives the stored identifier or a new one, as 36 characters with a terminator. Failing to store a
// new one is only logged, since it still serves this run; false, with out empty, means that no
// random bytes could be had.
bool ReadOrCreateVendorIdentifier(const char* libraryFolder, char out[37])
{
    out[0] = 0;
    const bool hasFolder = libraryFolder != nullptr && libraryFolder[0] != 0;
    const core::string path =
        hasFolder ? JoinPath(core::string(libraryFolder, kMemString), core::string(kVendorIdentifierFile, kMemString))
                  : core::string(kMemString);
    if (hasFolder)
    {
        // Room for 36 characters, a newline and a terminator. At most 37 bytes are read, which is
        // enough to notice an overlong first line: its 37th byte is not a newline, so the length
        // test fails.
        char stored[kUUIDLength + 2] = {};
        const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // A file that cannot be opened, as on a first run, leads to a new identifier without a
        // warning.
        if (descriptor >= 0)
        {
            const ssize_t got = read(descriptor, stored, sizeof(stored) - 1);
            close(descriptor);
            size_t length = got > 0 ? static_cast<size_t>(got) : 0;
            if (length > 0 && stored[length - 1] == '\n')
                --length;
            if (IsUUIDText(stored, length))
            {
                std::memcpy(out, stored, kUUIDLength);
                out[kUUIDLength] = 0;
                return true;
            }
            LogMessageFormat(kLogModeWarning, 0, "", 0, "The vendor identifier in '%s' is damaged; a new one is made.",
                             path.c_str());
        }
    }
    if (!MakeUUID(out))
    {
        LogMessageFormat(kLogModeError, 0, "", 0, "Could not make a vendor identifier: %s.", std::strerror(errno));
        out[0] = 0;
        return false;
    }
    if (!hasFolder)
    {
        LogMessageFormat(
            kLogModeWarning, 0, "", 0, "%s",
            "There is no Library folder (HOME is not set): the vendor identifier lasts for this run only.");
        return true;
    }
    char line[kUUIDLength + 2];
    std::snprintf(line, sizeof(line), "%s\n", out);
    // errno is taken only when the folder could not be made; otherwise the result of
    // ReplaceFileDurably is the error, 0 for none. The 37 bytes written are the identifier and its
    // newline, without the terminator.
    const int error = CreateFolders(core::string(libraryFolder, kMemString))
                          ? ReplaceFileDurably(path, line, kUUIDLength + 1)
                          : errno;
    if (error != 0)
        LogMessageFormat(kLogModeWarning, 0, "", 0,
                         "Could not keep the vendor identifier in '%s': %s; it lasts for this run only.", path.c_str(),
                         std::strerror(error));
    return true;
}

const char* GetVendorIdentifier()
{
    if (!s_VendorIdentifier.kept)
    {
        char identifier[kUUIDLength + 1];
        // A failure is kept too, as an empty text, so nothing is tried again in this process and
        // null is answered from then on.
        if (ReadOrCreateVendorIdentifier(GetLibraryPath(), identifier))
            s_VendorIdentifier.Keep(identifier);
        else
            s_VendorIdentifier.Keep(nullptr);
        s_CachedVendorIdentifier = s_VendorIdentifier.text[0] != 0 ? s_VendorIdentifier.text : nullptr;
    }
    return s_CachedVendorIdentifier;
}

const char* GetCachedVendorIdentifier()
{
    // Null until GetVendorIdentifier has run; asking here neither reads nor makes the file.
    return s_CachedVendorIdentifier;
}

const char* GetSystemVersion()
{
    if (s_SystemVersion.kept)
        return s_SystemVersion.text;
    return s_SystemVersion.Keep(UIDevice::GetSystemVersion());
}

const char* GetDeviceModel()
{
    if (s_DeviceModel.kept)
        return s_DeviceModel.text;
    const Bundle* bundle = GetMainBundle();
    // A model set in the bundle's information wins over the machine name from uname, so a host can
    // pass for a listed device and get that device's generation and the answers drawn from it.
    const core::string* configured = bundle != nullptr ? bundle->FindInfoValue(kDeviceModelKey) : nullptr;
    if (configured != nullptr && !configured->empty())
        return s_DeviceModel.Keep(configured->c_str());
    struct utsname names;
    return s_DeviceModel.Keep(uname(&names) == 0 ? names.machine : "");
}

int QueryProcessorCount()
{
    // A count of 0 or less is not taken as an answer, and the next call asks again.
    if (s_ProcessorCount <= 0)
        s_ProcessorCount = GetProcessorCount();
    return s_ProcessorCount;
}

// Goes from narrow tests to wide ones. The bare family prefixes must stay last, or "iPhone" would
// claim each phone before its own entry was reached. iPhone8,4 gives 29, an unlisted iPhone11,2
// gives 10001, and a machine name such as x86_64 gives 0.
int DeviceGenerationFromModel(const char* model)
{
    if (model == nullptr)
        return 0;
    struct Exact
    {
        const char* model;
        int generation;
    };
    if (std::strcmp(model, "iPhone2,1") == 0)
        return 3;
    if (StartsWith(model, "iPhone3,"))
        return 8;
    if (StartsWith(model, "iPhone4,"))
        return 11;
    if (StartsWith(model, "iPhone5,"))
        return NumberAfter(model, "iPhone5,") <= 2 ? 13 : 17;
    if (StartsWith(model, "iPhone6,"))
        return 18;
    // Compared on their whole length, as prefixes.
    static const Exact kPhones[] = {
        {"iPhone7,2", 21},  {"iPhone7,1", 22},  {"iPhone8,1", 25},  {"iPhone8,2", 26},  {"iPhone8,4", 29},
        {"iPhone9,1", 31},  {"iPhone9,3", 31},  {"iPhone9,2", 32},  {"iPhone9,4", 32},  {"iPhone10,1", 37},
        {"iPhone10,4", 37}, {"iPhone10,2", 38}, {"iPhone10,6", 38}, {"iPhone10,3", 39}, {"iPhone10,5", 39},
    };
    for (const Exact& phone : kPhones)
    {
        if (StartsWith(model, phone.model))
            return phone.generation;
    }
    if (std::strcmp(model, "iPod4,1") == 0)
        return 9;
    if (StartsWith(model, "iPod5,"))
        return 14;
    if (StartsWith(model, "iPod7,"))
        return 33;
    if (const int generation = NumberedIPadGeneration(model))
        return generation;
    if (StartsWith(model, "iPhone"))
        return 10001;
    if (StartsWith(model, "iPad"))
        return 10002;
    if (StartsWith(model, "iPod"))
        return 10003;
    return 0;
}

int GetDeviceGeneration()
{
    // 0 also marks a lookup still to be done, so an unknown model goes through the tests on each
    // call, with the same result because the model text is kept.
    if (s_DeviceGeneration == 0)
        s_DeviceGeneration = DeviceGenerationFromModel(GetDeviceModel());
    return s_DeviceGeneration;
}

bool IsStylusCapableGeneration(int generation)
{
    return IsOneOf(generation, {27, 30, 35, 36});
}

bool IsStylusCapableModel()
{
    return IsStylusCapableGeneration(GetDeviceGeneration());
}

bool SupportsWideColor(int generation, bool systemAtLeast10)
{
    return systemAtLeast10 && IsOneOf(generation, {30, 31, 32, 35, 36, 37, 38, 39});
}

bool DeviceSupportsWideColor()
{
    // The version flag is false until InitShellPlatformFlags has run, so an earlier call answers
    // false on any device. The answer is not kept, and a later call sees the flag as set.
    return SupportsWideColor(GetDeviceGeneration(), GetShellFlags().osAtLeast[kOSAtLeast10_0]);
}

float ScreenDPIForGeneration(int generation)
{
    // The family codes have densities too: 10001 and 10003 belong to this group and 10002 to the
    // next. A generation in no group gives 0, which GetScreenDPI replaces with the host's value.
    if (IsOneOf(generation, {8, 9, 11, 13, 14, 17, 18, 20, 21, 23, 25, 28, 29, 31, 33, 10001, 10003}))
        return 326.0f;
    if (IsOneOf(generation, {12, 16, 19, 24, 27, 30, 34, 35, 36, 10002}))
        return 264.0f;
    if (IsOneOf(generation, {22, 26, 32}))
        return 401.0f;
    if (IsOneOf(generation, {3, 15}))
        return 163.0f;
    if (generation == 10)
        return 132.0f;
    return 0.0f;
}

float GetScreenDPI()
{
    if (s_ScreenDPI < 0.0f)
        s_ScreenDPI = ScreenDPIForGeneration(GetDeviceGeneration());
    // A model the table does not know (every host of this platform): the density the host
    // configured for the main screen, so that scripts never read 0.
    return s_ScreenDPI > 0.0f ? s_ScreenDPI : float(UIScreen::Main().GetDotsPerInch());
}

void InitPlatformOptions()
{
    s_PlatformOptions.useGyroscope = false;
    s_PlatformOptions.usePreciseTouchLocation = false;
}

const PlatformOptions& GetPlatformOptions()
{
    return s_PlatformOptions;
}

void FillShellUtilitySlots(ShellSlots& slots)
{
    // Only addresses are stored here; no answer is worked out until a slot is called.
    slots.getSystemFallbackFontNames = &GetSystemFallbackFontNames;
    slots.setFileBackupExclusion = &SetFileBackupExclusion;
    slots.getVendorIdentifier = &GetVendorIdentifier;
    slots.getSystemVersion = &GetSystemVersion;
    slots.getDeviceGeneration = &GetDeviceGeneration;
    slots.deviceSupportsWideColor = &DeviceSupportsWideColor;
    slots.getDocumentsPath = &GetDocumentsPath;
}
