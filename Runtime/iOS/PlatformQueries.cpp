/*
 * Answers the engine's questions about the system from three sources: fontconfig for fonts, the
 * main bundle for the launch storyboard, and the shell's slots for the rest of the device's facts.
 * Fontconfig starts with the first font search that names a family and is stopped by a cleanup
 * record, both going by s_FontconfigStarted. A second record hands the font search and the
 * fallback list to the text rendering. The storyboard name and the idle timer setting are plain
 * statics without a lock.
 */
#include "Runtime/iOS/PlatformQueries.h"

#include "Kits/Foundation/Bundle.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Text/FontFaces.h"
#include "Runtime/iOS/IOSLibrary.h"
#include "Runtime/iOS/OpenURL.h"
#include "Runtime/iOS/ShellSlots.h"

#include <cstring>
#include <ctime>
#include <fontconfig/fontconfig.h>

namespace
{
// These are mask values, not bit positions: 1 is bit 0 and 8 is bit 3.
const int kBackupFlagBit = 1;
const int kExcludeFromBackupBit = 8;

bool s_IdleTimerEnabled = true;
bool s_FontconfigStarted = false;
bool s_LaunchStoryboardKept = false;
// Null, or the kept name.
const char* s_LaunchStoryboardName = nullptr;
// Holds at most 255 characters and the closing null. s_LaunchStoryboardName points into it, so the
// pointer callers get does not depend on the bundle's string.
char s_LaunchStoryboardText[256];

// Turns a null answer into empty text and copies the rest, so the result does not depend on the
// shell's buffer.
core::string Text(const char* text)
{
    return core::string(text != nullptr ? text : "", kMemString);
}

// Reads only the first value of the property. The text belongs to the pattern, so it is copied
// before the caller destroys the pattern.
core::string PatternString(FcPattern* pattern, const char* object)
{
    FcChar8* value = nullptr;
    if (FcPatternGetString(pattern, object, 0, &value) != FcResultMatch || value == nullptr)
        return core::string(kMemString);
    return core::string(reinterpret_cast<const char*>(value), kMemString);
}

bool HasFamily(FcPattern* pattern, const char* familyName)
{
    FcChar8* family = nullptr;
    // A font may carry several family names, for example one for each language. The loop ends when
    // the index passes the last of them and the lookup no longer matches.
    for (int index = 0; FcPatternGetString(pattern, FC_FAMILY, index, &family) == FcResultMatch; ++index)
    {
        if (FcStrCmpIgnoreCase(family, reinterpret_cast<const FcChar8*>(familyName)) == 0)
            return true;
    }
    return false;
}
} // namespace

SystemFontInfo FindSystemFont(const char* familyName, bool bold, bool italic)
{
    SystemFontInfo info;
    if (familyName == nullptr || familyName[0] == 0)
        return info;
    if (!s_FontconfigStarted)
    {
        // After a failed start the flag stays false, so the next search tries again.
        if (!FcInit())
            return info;
        s_FontconfigStarted = true;
    }
    FcPattern* pattern = FcPatternCreate();
    if (pattern == nullptr)
        return info;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(familyName));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // FcFontMatch expects both substitutions to have been applied to the pattern; the null
    // configuration means the current one.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    // The match is a pattern of its own, so the request can go at once. Each of the two must be
    // destroyed exactly once.
    FcPatternDestroy(pattern);
    if (match == nullptr)
        return info;
    // Fontconfig offers its nearest font even for an unknown family. If "Foo" is requested and
    // only "Bar" comes back, HasFamily fails and the result stays empty; "arial" does accept
    // "Arial".
    if (result == FcResultMatch && HasFamily(match, familyName))
    {
        info.path = PatternString(match, FC_FILE);
        info.familyName = PatternString(match, FC_FAMILY);
        info.fontName = PatternString(match, FC_FULLNAME);
        info.styleName = PatternString(match, FC_STYLE);
        int weight = FC_WEIGHT_REGULAR;
        int slant = FC_SLANT_ROMAN;
        FcPatternGetInteger(match, FC_WEIGHT, 0, &weight);
        FcPatternGetInteger(match, FC_SLANT, 0, &slant);
        // The flags describe the font found, not the request, and count as regular and upright
        // when the font does not say. Black (210) is at or above bold (200) and reports bold;
        // demibold (180) does not.
        info.bold = weight >= FC_WEIGHT_BOLD;
        info.italic = slant != FC_SLANT_ROMAN;
    }
    FcPatternDestroy(match);
    return info;
}

const char* const* GetFallbackFontNames()
{
    static const char* const kNone[] = {nullptr};
    const ShellSlots& slots = GetShellSlots();
    const char* const* names =
        slots.getSystemFallbackFontNames != nullptr ? slots.getSystemFallbackFontNames() : nullptr;
    // The static list holds just the terminator, so callers can walk the result without a null
    // check.
    return names != nullptr ? names : kNone;
}

double GetSecondsSinceBoot()
{
    // This clock also counts time spent suspended. 5 s and 250000000 ns give 5.25.
    timespec now;
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

bool IsIdleTimerEnabled()
{
    return s_IdleTimerEnabled;
}

void SetIdleTimerEnabled(bool enabled)
{
    s_IdleTimerEnabled = enabled;
}

const char* GetLaunchStoryboardName()
{
    if (s_LaunchStoryboardKept)
        return s_LaunchStoryboardName;
    // Without a bundle nothing is kept, so a later call looks again.
    const Bundle* bundle = GetMainBundle();
    if (bundle == nullptr)
        return nullptr;
    // From here the answer is final, even when the name is missing or too long, so the warning
    // below appears once at most.
    s_LaunchStoryboardKept = true;
    const core::string* name = bundle->FindInfoValue("UILaunchStoryboardName");
    if (name == nullptr)
        return s_LaunchStoryboardName;
    // A name of 255 bytes still fits with its null; one of 256 is turned down whole, not cut
    // short.
    if (name->size() >= sizeof(s_LaunchStoryboardText))
    {
        WarningStringMsg("The Info file's UILaunchStoryboardName is %zu bytes long; names of at most %zu bytes are "
                         "used, so the application has no launch storyboard.",
                         name->size(), sizeof(s_LaunchStoryboardText) - 1);
        return s_LaunchStoryboardName;
    }
    std::memcpy(s_LaunchStoryboardText, name->c_str(), name->size() + 1);
    s_LaunchStoryboardName = s_LaunchStoryboardText;
    return s_LaunchStoryboardName;
}

bool SetBackupExclusionFlags(const char* path, int mask, int value)
{
    const int backupBits = kBackupFlagBit | kExcludeFromBackupBit;
    // With both bits making 9, mask 6 does not concern backups, and mask 1 with value 0 asks for
    // nothing: both answer true. Mask 1 with value 1 sets the exclusion, and mask 8 with value 0
    // removes it.
    if ((mask & backupBits) == 0 || ((mask & kExcludeFromBackupBit) == 0 && (value & backupBits) == 0))
        return true;
    const ShellSlots& slots = GetShellSlots();
    if (slots.setFileBackupExclusion == nullptr || path == nullptr)
        return false;
    // The value is not narrowed by the mask: mask 8 with value 1 also sets the exclusion.
    return slots.setFileBackupExclusion(path, (value & backupBits) != 0);
}

core::string GetVendorIdentifierForEngine()
{
    const ShellSlots& slots = GetShellSlots();
    return Text(slots.getVendorIdentifier != nullptr ? slots.getVendorIdentifier() : nullptr);
}

core::string GetSystemVersionForEngine()
{
    const ShellSlots& slots = GetShellSlots();
    return Text(slots.getSystemVersion != nullptr ? slots.getSystemVersion() : nullptr);
}

core::string GetDocumentsPathForEngine()
{
    const ShellSlots& slots = GetShellSlots();
    return Text(slots.getDocumentsPath != nullptr ? slots.getDocumentsPath() : nullptr);
}

void OpenURLFromEngine(const char* url)
{
    OpenURL(url);
}

namespace
{
// Fontconfig's configuration and caches go with the engine.
void StopFontconfig(void*)
{
    // FcFini runs only if a search here started fontconfig. Clearing the flag afterwards lets a
    // later search start it again.
    if (!s_FontconfigStarted)
        return;
    FcFini();
    s_FontconfigStarted = false;
}

// Repacks the result in the text rendering's own type. A failed search arrives as empty texts and
// false flags, so an empty path means no font.
TextRendering::SystemFontDescription FindSystemFontForText(const char* familyName, bool bold, bool italic)
{
    const SystemFontInfo info = FindSystemFont(familyName, bold, italic);
    TextRendering::SystemFontDescription description;
    description.fontName = info.fontName;
    description.familyName = info.familyName;
    description.styleName = info.styleName;
    description.path = info.path;
    description.bold = info.bold;
    description.italic = info.italic;
    return description;
}

// The fonts' search reaches the system's fonts and fallback names through these.
void InstallSystemFontQueries(void*)
{
    const TextRendering::SystemFontQueries queries = {&FindSystemFontForText, &GetFallbackFontNames};
    TextRendering::SetSystemFontQueries(&queries);
}

void RemoveSystemFontQueries(void*)
{
    TextRendering::SetSystemFontQueries(nullptr);
}
} // namespace

void RegisterPlatformQueriesRecords()
{
    // There is no start-up half, because FindSystemFont starts fontconfig itself when first
    // needed.
    RegisterRuntimeInitializeAndCleanup::Register(nullptr, &StopFontconfig, 0);
    RegisterRuntimeInitializeAndCleanup::Register(&InstallSystemFontQueries, &RemoveSystemFontQueries, 0);
}
