// System.Guid: parsing of its text forms and its text, as the class library has them.
#include "Kits/ozmirt/OzmirtMetadata.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Core/Strings/StringUtility.h"

#include <cstdio>
#include <cstring>

namespace
{
const char* const kBadGuid = "Guid should contain 32 digits with 4 dashes (xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx).";

OzmirtClass* s_Guid = nullptr;

bool IsBlank(uint16_t c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Reads the 32 digits of the "D" form (with dashes) or the "N" form (without).
bool ParseDigits(const uint16_t* text, int32_t length, bool dashes, ozmirt::Guid& out)
{
    // The length is settled first, so the fixed positions below stay in range, and ASCII-only text
    // lets each 16-bit unit narrow to char without loss.
    if (length != (dashes ? 36 : 32) || !IsASCII(text, size_t(length)))
        return false;
    char digits[33];
    int count = 0;
    for (int32_t i = 0; i < length; ++i)
    {
        const bool dashPlace = dashes && (i == 8 || i == 13 || i == 18 || i == 23);
        // Fails when a dash place holds something else and when a dash stands elsewhere, so a
        // finished loop leaves exactly 32 characters in digits.
        if (dashPlace != (text[i] == '-'))
            return false;
        if (!dashPlace)
            digits[count++] = char(text[i]);
    }
    digits[count] = '\0';
    uint8_t bytes[16];
    // Nothing is written to out before this last check, so a failed parse leaves the caller's
    // value as it was.
    if (!HexStringToBytes(digits, sizeof(bytes), bytes))
        return false;
    // The first three groups are numbers (written most significant digit first), the rest bytes.
    out.a = int32_t(uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3]);
    // Bytes 0xff 0xfe give 0xfffe, stored as -2; GuidToString undoes the sign before printing.
    out.b = int16_t(bytes[4] << 8 | bytes[5]);
    out.c = int16_t(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i)
        out.d[i] = bytes[8 + i];
    return true;
}

OzmirtString* GuidText(ozmirt::Guid* self)
{
    return ozmirt::GuidToString(*self);
}
} // namespace

namespace ozmirt
{
namespace detail
{
void DeclareGuidClasses(OzmirtImage* corlib)
{
    s_Guid = DeclareValueType(corlib, "System", "Guid", int32_t(sizeof(Guid)));
    Guid::s_Class = s_Guid;
    // Offsets count from the start of the boxed object, so the header size is added to each
    // member's place in the native struct.
    AddField(s_Guid, "_a", TypeOf(Corlib().int32), kOzmirtObjectHeaderSize + offsetof(Guid, a),
             kOzmirtFieldAttrPrivate);
    AddField(s_Guid, "_b", TypeOf(Corlib().int16), kOzmirtObjectHeaderSize + offsetof(Guid, b),
             kOzmirtFieldAttrPrivate);
    AddField(s_Guid, "_c", TypeOf(Corlib().int16), kOzmirtObjectHeaderSize + offsetof(Guid, c),
             kOzmirtFieldAttrPrivate);
    static const char* const kByteNames[] = {"_d", "_e", "_f", "_g", "_h", "_i", "_j", "_k"};
    for (int i = 0; i < 8; ++i)
        AddField(s_Guid, kByteNames[i], TypeOf(Corlib().byte), kOzmirtObjectHeaderSize + offsetof(Guid, d) + i,
                 kOzmirtFieldAttrPrivate);
    AddInstanceMethodTyped<&GuidText>(s_Guid, "ToString", TypeOf(Corlib().string), {},
                                      kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual);
}
} // namespace detail

OzmirtClass* Guid::s_Class = nullptr;

// Zeroes the result first, so null or malformed text leaves an all-zero Guid. Blanks at both ends
// are dropped, then the remaining length picks the form: 38 for a bracketed one, 36 for dashes,
// and anything else goes to the plain form, which accepts only 32.
bool TryParseGuid(OzmirtString* text, Guid* result)
{
    *result = Guid{};
    if (text == nullptr)
        return false;
    const uint16_t* chars = ozmirt_string_chars(text);
    int32_t start = 0;
    int32_t end = text->length;
    while (start < end && IsBlank(chars[start]))
        ++start;
    while (end > start && IsBlank(chars[end - 1]))
        --end;
    const int32_t length = end - start;
    const uint16_t* s = chars + start;
    // The brackets must be a matching pair around 36 characters; a mixed pair falls through to the
    // plain form, where length 38 fails.
    if (length == 38 && ((s[0] == '{' && s[37] == '}') || (s[0] == '(' && s[37] == ')')))
        return ParseDigits(s + 1, 36, true, *result);
    if (length == 36)
        return ParseDigits(s, 36, true, *result);
    return ParseDigits(s, length, false, *result);
}

Guid ParseGuid(OzmirtString* text)
{
    Guid guid;
    if (text == nullptr)
    {
        ozmirt_raise_exception(reinterpret_cast<OzmirtObject*>(ozmirt_get_exception_argument_null("input")));
        return Guid{};
    }
    if (!TryParseGuid(text, &guid))
        RaiseManaged("System", "FormatException", kBadGuid);
    return guid;
}

OzmirtString* GuidToString(const Guid& guid)
{
    char text[40];
    // Going through uint16_t keeps a negative b or c at four digits: -2 prints as fffe, not
    // fffffffe. The text needs 36 characters plus the terminator, within the buffer's 40.
    snprintf(text, sizeof(text), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", uint32_t(guid.a),
             unsigned(uint16_t(guid.b)), unsigned(uint16_t(guid.c)), guid.d[0], guid.d[1], guid.d[2], guid.d[3],
             guid.d[4], guid.d[5], guid.d[6], guid.d[7]);
    return ozmirt_string_new(text);
}

bool GuidEquals(const Guid& a, const Guid& b)
{
    return a.a == b.a && a.b == b.b && a.c == b.c && memcmp(a.d, b.d, sizeof(a.d)) == 0;
}
} // namespace ozmirt
