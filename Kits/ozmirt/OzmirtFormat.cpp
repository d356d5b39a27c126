// Composite formatting and the string builder, in the invariant culture: "{index[,alignment]
// [:format]}" items with "{{" and "}}" for braces; numbers in the standard formats (C excepted)
// and a plain custom form of digit placeholders; other objects by their ToString.
#include "Kits/ozmirt/OzmirtMetadata.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
using Text = dynamic_array<uint16_t>;

const char* const kBadFormat = "Input string was not in a correct format.";
const char* const kBadIndex =
    "Index (zero based) must be greater than or equal to zero and less than the size of the argument list.";
// Raised by AppendValue when a number formatter returns false.
const char* const kBadSpecifier = "Format specifier was invalid.";

// Native view of the managed StringBuilder, with the header first so that object pointers can be
// cast to it. The length stays within the length of chars; units past it are spare room and carry
// no text.
struct StringBuilderObject
{
    OzmirtObject header;
    OzmirtArray* chars; // char[]: the capacity
    int32_t length;
};

OzmirtClass* s_StringBuilder = nullptr;

// Widens byte by byte without decoding, so the text has to be ASCII. The cast keeps a char with
// its high bit set from being sign-extended.
void Append(Text& out, const char* ascii)
{
    for (; *ascii != '\0'; ++ascii)
        out.push_back(uint8_t(*ascii));
}

void AppendRepeated(Text& out, char c, int count)
{
    for (int i = 0; i < count; ++i)
        out.push_back(uint8_t(c));
}

// A null string adds nothing, which also covers a managed ToString that returns null and a format
// that was not given.
void AppendString(Text& out, OzmirtString* string)
{
    if (string == nullptr)
        return;
    const uint16_t* chars = ozmirt_string_chars(string);
    out.insert(out.end(), chars, chars + string->length);
}

// A decimal number: value = 0.digits x 10^scale, digits without leading or trailing zeros;
// only the first `count` digits mean anything (no terminator is kept).
struct Number
{
    bool negative = false;
    char digits[48] = {};
    int count = 0;
    // 1234.5 is digits 12345 with scale 4, 0.05 is digit 5 with scale -1, and zero is count 0 with
    // scale 0.
    int scale = 0;
};

// Restores the form the other helpers rely on. A number left without digits becomes plain zero and
// loses its sign, so -0.001 under F2 comes out as 0.00 and not -0.00.
void TrimTrailingZeros(Number& n)
{
    while (n.count > 0 && n.digits[n.count - 1] == '0')
        --n.count;
    if (n.count == 0)
    {
        n.scale = 0;
        n.negative = false;
    }
}

// Takes the magnitude and the sign apart. 1200 becomes digits 12 with scale 4: the scale is set
// from the full length before the zeros are trimmed.
Number FromUnsigned(uint64_t value, bool negative)
{
    Number n;
    char buffer[32];
    const int length = snprintf(buffer, sizeof(buffer), "%llu", static_cast<unsigned long long>(value));
    if (value != 0)
    {
        memcpy(n.digits, buffer, size_t(length));
        n.count = length;
        n.scale = length;
        n.negative = negative;
    }
    TrimTrailingZeros(n);
    return n;
}

// The value's first `precision` significant digits.
Number FromDouble(double value, int precision)
{
    Number n;
    char buffer[64];
    // The e form puts one digit before the point, hence precision - 1 after it. The rounding to
    // the requested digits happens in this call.
    snprintf(buffer, sizeof(buffer), "%.*e", precision - 1, value);
    const char* c = buffer;
    if (*c == '-')
    {
        n.negative = true;
        ++c;
    }
    // Callers ask for at most 17 digits; the bound only keeps a longer request inside the array.
    for (; *c != 'e' && *c != '\0'; ++c)
        if (*c >= '0' && *c <= '9' && n.count < int(sizeof(n.digits)) - 1)
            n.digits[n.count++] = *c;
    const int exponent = *c == 'e' ? atoi(c + 1) : 0;
    // Leading zeros only for a zero value.
    int lead = 0;
    while (lead < n.count && n.digits[lead] == '0')
        ++lead;
    // Dropping the digits of a zero lets the trim below reset scale and sign, so negative zero
    // prints as 0.
    if (lead == n.count)
        n.count = 0;
    // d.ddd x 10^e equals 0.dddd x 10^(e+1): 1234.5 is printed with exponent 3 and gets scale 4.
    n.scale = exponent + 1;
    TrimTrailingZeros(n);
    return n;
}

// Rounds to `position` digits after the point of 0.digits (half away from zero, on the
// decimal digits), as the class library does.
void RoundAt(Number& n, int position)
{
    if (position < 0)
        position = 0;
    // Nothing lies beyond the position; DigitAt supplies the zeros that padding needs.
    if (position >= n.count)
        return;
    // The first dropped digit alone decides, whatever follows it.
    const bool up = n.digits[position] >= '5';
    n.count = position;
    if (up)
    {
        // The carry runs left over nines, which turn into zeros and are cut off. 1.296 to two
        // places keeps 129, skips the 9 and raises the 2, giving digits 13, printed as 1.30.
        int i = position - 1;
        while (i >= 0 && n.digits[i] == '9')
            --i;
        if (i < 0)
        {
            // Every kept digit was a nine, or none was kept, so the carry makes a new leading
            // digit: 9.996 to two places becomes digit 1 with scale 2, printed as 10.00.
            n.digits[0] = '1';
            n.count = 1;
            ++n.scale;
        }
        else
        {
            ++n.digits[i];
            n.count = i + 1;
        }
    }
    TrimTrailingZeros(n);
}

// Indexes outside the stored digits read as zero on both sides: negative ones are the zeros
// between the point and the first digit of a small number, those past count are trimmed or padding
// zeros.
char DigitAt(const Number& n, int index)
{
    return index >= 0 && index < n.count ? n.digits[index] : '0';
}

// Writes the part before the point, without sign or rounding; callers do both first. A number
// below one gives a single 0.
void AppendInteger(Text& out, const Number& n, bool grouped)
{
    if (n.scale <= 0)
    {
        out.push_back('0');
        return;
    }
    for (int i = 0; i < n.scale; ++i)
    {
        // A comma goes in where a multiple of three digits remains: for 1234567 that is before
        // indexes 1 and 4, giving 1,234,567.
        if (grouped && i > 0 && (n.scale - i) % 3 == 0)
            out.push_back(',');
        out.push_back(uint8_t(DigitAt(n, i)));
    }
}

void AppendFraction(Text& out, const Number& n, int places)
{
    if (places <= 0)
        return;
    out.push_back('.');
    // The first digit after the point has index scale. For 0.05, with scale -1, two places read
    // indexes -1 and 0 and give 05.
    for (int i = 0; i < places; ++i)
        out.push_back(uint8_t(DigitAt(n, n.scale + i)));
}

void AppendExponent(Text& out, int exponent, char letter, int minDigits, bool plusSign)
{
    out.push_back(uint8_t(letter));
    if (exponent < 0)
        out.push_back('-');
    else if (plusSign)
        out.push_back('+');
    char buffer[16];
    // The sign is already written, so the magnitude is printed and minDigits counts digits alone.
    snprintf(buffer, sizeof(buffer), "%0*d", minDigits, exponent < 0 ? -exponent : exponent);
    Append(out, buffer);
}

// Does not round: the caller has cut the number to the digits it wants. With fixedFraction the
// fraction is padded with zeros to fractionDigits, otherwise it shows just the digits left.
void AppendScientific(Text& out, const Number& n, int fractionDigits, bool fixedFraction, char letter,
                      int minExponentDigits)
{
    out.push_back(uint8_t(n.count > 0 ? n.digits[0] : '0'));
    const int shown = fixedFraction ? fractionDigits : (n.count > 1 ? n.count - 1 : 0);
    if (shown > 0)
    {
        out.push_back('.');
        for (int i = 1; i <= shown; ++i)
            out.push_back(uint8_t(DigitAt(n, i)));
    }
    // The point moves from before the first digit to after it, which costs one power of ten: 0.123
    // x 10^4 prints as 1.23E+003 under E2.
    AppendExponent(out, n.count > 0 ? n.scale - 1 : 0, letter, minExponentDigits, true);
}

void AppendGeneral(Text& out, const Number& n, int precision, char letter)
{
    // The plain form is kept from 0.0001, whose scale is -3, up to as many integer digits as the
    // precision. 0.00001 has scale -4 and prints as 1E-05.
    if (n.scale > precision || n.scale < -3)
    {
        AppendScientific(out, n, 0, false, letter, 2);
        return;
    }
    AppendInteger(out, n, false);
    if (n.count > n.scale)
    {
        out.push_back('.');
        // With a negative scale the loop starts at negative indexes, which read as the zeros after
        // the point.
        for (int i = n.scale; i < n.count; ++i)
            out.push_back(uint8_t(DigitAt(n, i)));
    }
}

struct Specifier
{
    char letter = 0; // 0: custom
    // -1 when the format gives no precision, so that an explicit 0, as in F0, can be told apart.
    int precision = -1;
};

// A standard format is one ASCII letter with at most two digits: N2 gives N and 2. Anything else,
// such as 0.00 or N123, keeps letter 0 and goes to AppendCustom. An empty format means G.
Specifier ParseSpecifier(const Text& format)
{
    Specifier s;
    if (format.empty())
    {
        s.letter = 'G';
        return s;
    }
    const uint16_t first = format[0];
    if (!((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')))
        return s;
    int precision = 0;
    size_t i = 1;
    for (; i < format.size() && i <= 2; ++i)
    {
        if (format[i] < '0' || format[i] > '9')
            return s;
        precision = precision * 10 + (format[i] - '0');
    }
    // Characters remain after two digits, so the text is a custom format.
    if (i != format.size())
        return s;
    s.letter = char(first);
    s.precision = format.size() > 1 ? precision : -1;
    return s;
}

// The plain custom form: an optional literal prefix, '#' and '0' placeholders with ',' for
// grouping and '.' for the point, an optional literal suffix.
void AppendCustom(Text& out, Number n, const Text& format)
{
    // Splits the format in three: the literal before first, the placeholders from first to last,
    // and the literal from last on. Under #,##0.00 the number 1234.5 gives 1,234.50.
    size_t first = 0;
    while (first < format.size() && format[first] != '#' && format[first] != '0' && format[first] != '.' &&
           format[first] != ',')
        ++first;
    size_t last = first;
    int integerZeros = 0, fractionZeros = 0, fractionHashes = 0;
    bool point = false, grouped = false;
    for (; last < format.size(); ++last)
    {
        const uint16_t c = format[last];
        if (c == '.')
        {
            // A second point ends the placeholders and falls into the suffix.
            if (point)
                break;
            point = true;
        }
        else if (c == ',')
            grouped |= !point;
        else if (c == '0')
            (point ? fractionZeros : integerZeros) += 1;
        else if (c == '#')
            fractionHashes += point ? 1 : 0;
        else
            break;
    }
    // Rounding comes before the sign and the digit count are read, since it can turn the number
    // into zero or add an integer digit.
    RoundAt(n, n.scale + fractionZeros + fractionHashes);
    if (n.negative)
        out.push_back('-');
    // The minus has gone out ahead of the literal prefix, so a prefix stands between sign and
    // digits.
    out.insert(out.end(), format.begin(), format.begin() + first);
    // Zero placeholders set a minimum: 7 under 000 reads indexes -2, -1 and 0 and gives 007.
    // Without them a number below one shows no integer digit, so 0.5 under #.## gives .5.
    const int integerDigits = n.scale > integerZeros ? n.scale : integerZeros;
    for (int i = 0; i < integerDigits; ++i)
    {
        if (grouped && i > 0 && (integerDigits - i) % 3 == 0)
            out.push_back(',');
        out.push_back(uint8_t(DigitAt(n, n.scale - integerDigits + i)));
    }
    // Zero placeholders are shown in any case, hashes just up to the last nonzero digit: 1.25
    // under 0.0## has three places available and stops after two.
    int fraction = fractionZeros;
    for (int i = fractionZeros; i < fractionZeros + fractionHashes; ++i)
        if (DigitAt(n, n.scale + i) != '0' && n.scale + i < n.count)
            fraction = i + 1;
    if (fraction > 0)
        AppendFraction(out, n, fraction);
    out.insert(out.end(), format.begin() + last, format.end());
}

// False for a specifier the number does not take (the class library's FormatException).
bool AppendNumber(Text& out, Number n, const Specifier& s, const Text& format, int defaultPrecision, bool isInteger)
{
    // The case of the letter matters just for the exponent sign letter, which is read from
    // s.letter below. A custom format stays 0.
    const char letter = char(s.letter >= 'a' ? s.letter - 'a' + 'A' : s.letter);
    switch (letter)
    {
    case 0:
        AppendCustom(out, n, format);
        return true;
    case 'D':
    {
        if (!isInteger)
            return false;
        if (n.negative)
            out.push_back('-');
        // Zero has scale 0 but prints one digit. The padding goes between sign and digits: -42
        // under D5 is -00042.
        const int width = n.scale > 0 ? n.scale : 1;
        AppendRepeated(out, '0', s.precision > width ? s.precision - width : 0);
        AppendInteger(out, n, false);
        return true;
    }
    case 'F':
    case 'N':
    {
        const int places = s.precision >= 0 ? s.precision : 2;
        // scale + places is the count of digits to keep: 1234.567 has scale 4, keeps 6 digits and
        // gives 1,234.57 under N2.
        RoundAt(n, n.scale + places);
        if (n.negative)
            out.push_back('-');
        AppendInteger(out, n, letter == 'N');
        AppendFraction(out, n, places);
        return true;
    }
    case 'P':
    {
        const int places = s.precision >= 0 ? s.precision : 2;
        // Multiplies by 100 by moving the point: 0.1234 goes from scale 0 to 2 and prints as 12.34
        // %. Zero must keep scale 0, or it would print two integer digits.
        if (n.count > 0)
            n.scale += 2;
        RoundAt(n, n.scale + places);
        if (n.negative)
            out.push_back('-');
        AppendInteger(out, n, true);
        AppendFraction(out, n, places);
        Append(out, " %");
        return true;
    }
    case 'E':
    {
        const int places = s.precision >= 0 ? s.precision : 6;
        // One digit stands before the point, so places + 1 digits are kept.
        RoundAt(n, places + 1);
        if (n.negative)
            out.push_back('-');
        AppendScientific(out, n, places, true, s.letter == 'e' ? 'e' : 'E', 3);
        return true;
    }
    case 'G':
    case 'R':
    {
        int precision = s.precision > 0 && letter == 'G' ? s.precision : defaultPrecision;
        // An integer without a precision keeps its digits, and its own scale is passed on as the
        // limit, so it is written out in full however long it is. With G3, 12345 becomes 1.23E+04.
        if (isInteger && s.precision <= 0)
            precision = n.count > 0 ? n.count : 1;
        RoundAt(n, precision);
        if (n.negative)
            out.push_back('-');
        AppendGeneral(out, n, isInteger && s.precision <= 0 ? n.scale : precision,
                      s.letter == 'g' || s.letter == 'r' ? 'e' : 'E');
        return true;
    }
    default:
        return false;
    }
}

// Formats the bit pattern, not the signed value, and returns true so that AppendInteger can pass
// the result on.
bool AppendHex(Text& out, uint64_t value, int bytes, const Specifier& s)
{
    // The value arrives sign-extended to 64 bits; the mask cuts it to its own width, so an sbyte
    // of -1 gives FF. Eight bytes are left out because shifting by 64 bits is undefined.
    if (bytes < 8)
        value &= (uint64_t(1) << (bytes * 8)) - 1;
    char buffer[32];
    snprintf(buffer, sizeof(buffer), s.letter == 'x' ? "%llx" : "%llX", static_cast<unsigned long long>(value));
    const int length = int(strlen(buffer));
    AppendRepeated(out, '0', s.precision > length ? s.precision - length : 0);
    Append(out, buffer);
    return true;
}

// Shared by the integer types. An unsigned 64-bit value arrives as the same bits in an int64_t,
// and isUnsigned keeps a set top bit from being read as a sign.
bool AppendInteger(Text& out, int64_t value, bool isUnsigned, int bytes, const Text& format)
{
    const Specifier s = ParseSpecifier(format);
    if (s.letter == 'X' || s.letter == 'x')
        return AppendHex(out, uint64_t(value), bytes, s);
    const bool negative = !isUnsigned && value < 0;
    // Negating in unsigned arithmetic also works for the lowest int64_t, which has no positive
    // counterpart.
    const uint64_t magnitude = negative ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    return AppendNumber(out, FromUnsigned(magnitude, negative), s, format, 0, true);
}

bool AppendFloating(Text& out, double value, bool single, const Text& format)
{
    // NaN and the infinities have no digits to work on, so they are answered before the format is
    // even parsed.
    if (std::isnan(value))
    {
        Append(out, "NaN");
        return true;
    }
    if (std::isinf(value))
    {
        Append(out, value < 0 ? "-Infinity" : "Infinity");
        return true;
    }
    const Specifier s = ParseSpecifier(format);
    // The digits used when the format asks for no others; digits beyond them print as zeros.
    const int digits = single ? 7 : 15;
    if (s.letter == 'R' || s.letter == 'r')
    {
        // The shortest of the usual precision and the full one that reads back as the value.
        int precision = digits;
        char buffer[64];
        snprintf(buffer, sizeof(buffer), "%.*e", precision - 1, value);
        // 0.1 reads back from 15 digits; the sum 0.1 + 0.2 does not and is printed with 17 as
        // 0.30000000000000004. A single is compared as float, since its widened double would
        // rarely match seven digits.
        if (single ? float(strtod(buffer, nullptr)) != float(value) : strtod(buffer, nullptr) != value)
            precision = single ? 9 : 17;
        return AppendNumber(out, FromDouble(value, precision), s, format, precision, false);
    }
    int precision = digits;
    if ((s.letter == 'G' || s.letter == 'g') && s.precision > 0)
        precision = s.precision;
    // E counts the digits after the point, so one more is needed in total; without a precision
    // that is 6 + 1.
    if (s.letter == 'E' || s.letter == 'e')
        precision = s.precision >= 0 ? s.precision + 1 : 7;
    // Further places that the format asks for are filled with zeros by DigitAt.
    if (precision > 17)
        precision = 17;
    return AppendNumber(out, FromDouble(value, precision), s, format, precision, false);
}

// The text of an enum value: the name of the static field of the enum holding it, else the number.
bool AppendEnum(Text& out, OzmirtClass* klass, const void* value, const Text& format)
{
    // Reads the value at the width of the underlying type and sign-extends it.
    const int32_t size = ozmirt_class_value_size(klass);
    int64_t number = 0;
    switch (size)
    {
    case 1:
        number = *static_cast<const int8_t*>(value);
        break;
    case 2:
        number = *static_cast<const int16_t*>(value);
        break;
    case 4:
        number = *static_cast<const int32_t*>(value);
        break;
    default:
        memcpy(&number, value, sizeof(number));
        break;
    }
    // The general format looks for a name first; other formats, such as D or X, go straight to the
    // number.
    if (format.empty() || format[0] == 'G' || format[0] == 'g')
    {
        for (OzmirtField* field : klass->fields)
        {
            // Skips instance fields and statics of another type. Without static storage there is
            // nothing to compare, and the number is printed.
            if ((field->flags & kOzmirtFieldAttrStatic) == 0 || field->type->klass != klass ||
                klass->staticData == nullptr)
                continue;
            // Compares the raw bytes. When two names share a value, the first declared in the list
            // wins; a combination of values without a name of its own falls through to the number.
            if (memcmp(static_cast<char*>(klass->staticData) + field->offset, value, size_t(size)) == 0)
            {
                Append(out, field->name.c_str());
                return true;
            }
        }
        return AppendInteger(out, number, false, size, Text(kMemTempAlloc));
    }
    return AppendInteger(out, number, false, size, format);
}

// Searches from the class upwards, so the most derived override is found first. It stops before
// System.Object, and null tells the caller to write the class name instead.
OzmirtMethod* ToStringMethod(OzmirtClass* klass, size_t parameterCount)
{
    OzmirtClass* object = ozmirt::detail::Corlib().object;
    for (OzmirtClass* current = klass; current != nullptr && current != object; current = current->parent)
        for (OzmirtMethod* method : current->methods)
            if (method->name == "ToString" && method->parameters.size() == parameterCount &&
                (method->flags & kOzmirtMethodAttrStatic) == 0 &&
                method->returnType->klass == ozmirt::detail::Corlib().string)
                return method;
    return nullptr;
}

// Appends the text of one argument; false after raising.
bool AppendValue(Text& out, OzmirtObject* value, const Text& format)
{
    // A null argument is not an error: it formats as empty text.
    if (value == nullptr)
        return true;
    const ozmirt::detail::CorlibClasses& c = ozmirt::detail::Corlib();
    OzmirtClass* klass = value->klass;
    // Used for boxed values alone; a reference object is passed on as value itself.
    void* data = ozmirt_object_unbox(value);
    bool ok = true;
    if (klass == c.string)
    {
        AppendString(out, reinterpret_cast<OzmirtString*>(value));
        return true;
    }
    // An enum has a class of its own, so the comparisons with the primitive classes below would
    // miss it. Booleans and chars ignore the format and leave ok true.
    if (klass->isEnum)
        ok = AppendEnum(out, klass, data, format);
    else if (klass == c.boolean)
        Append(out, *static_cast<const uint8_t*>(data) != 0 ? "True" : "False");
    else if (klass == c.charClass)
        out.push_back(*static_cast<const uint16_t*>(data));
    else if (klass == c.sbyte)
        ok = AppendInteger(out, *static_cast<const int8_t*>(data), false, 1, format);
    else if (klass == c.byte)
        ok = AppendInteger(out, *static_cast<const uint8_t*>(data), true, 1, format);
    else if (klass == c.int16)
        ok = AppendInteger(out, *static_cast<const int16_t*>(data), false, 2, format);
    else if (klass == c.uint16)
        ok = AppendInteger(out, *static_cast<const uint16_t*>(data), true, 2, format);
    else if (klass == c.int32)
        ok = AppendInteger(out, *static_cast<const int32_t*>(data), false, 4, format);
    else if (klass == c.uint32)
        ok = AppendInteger(out, *static_cast<const uint32_t*>(data), true, 4, format);
    else if (klass == c.int64 || klass == c.intPtr)
        ok = AppendInteger(out, *static_cast<const int64_t*>(data), false, 8, format);
    else if (klass == c.uint64 || klass == c.uintPtr)
        ok = AppendInteger(out, int64_t(*static_cast<const uint64_t*>(data)), true, 8, format);
    else if (klass == c.single)
        ok = AppendFloating(out, *static_cast<const float*>(data), true, format);
    else if (klass == c.doubleClass)
        ok = AppendFloating(out, *static_cast<const double*>(data), false, format);
    else
    {
        // An instance method of a value type works on the data inside the box, one of a reference
        // type on the object.
        void* self = klass->isValueType ? data : value;
        // The form with two parameters is looked up just when a format was given. It is used if
        // its first parameter is a string, and its second argument is passed as null; otherwise
        // the plain ToString serves.
        OzmirtMethod* formatted = format.empty() ? nullptr : ToStringMethod(klass, 2);
        OzmirtMethod* plain = ToStringMethod(klass, 0);
        if (formatted != nullptr && formatted->parameters[0]->klass == c.string)
        {
            OzmirtString* formatText = ozmirt_string_new_utf16(format.data(), int32_t(format.size()));
            void* arguments[] = {formatText, nullptr};
            AppendString(out, reinterpret_cast<OzmirtString*>(ozmirt::CallManaged(formatted, self, arguments)));
        }
        else if (plain != nullptr)
            AppendString(out, reinterpret_cast<OzmirtString*>(ozmirt::CallManaged(plain, self, nullptr)));
        else
        {
            // System.Object's text: the full name of the class.
            char* name = ozmirt_type_get_name(&klass->byValue);
            Append(out, name != nullptr ? name : "");
            // The name is a buffer that this code owns and has to release.
            ozmirt_free(name);
        }
    }
    // One raise for the whole chain above. When the exception is dropped outside managed code,
    // false tells the caller to discard what was appended.
    if (!ok)
        ozmirt::RaiseManaged("System", "FormatException", kBadSpecifier);
    return ok;
}

// Returns false so that a parser step can raise and leave in one statement.
bool FormatError()
{
    ozmirt::RaiseManaged("System", "FormatException", kBadFormat);
    return false;
}

bool IsDigit(uint16_t c)
{
    return c >= '0' && c <= '9';
}

// Appends the composite formatting of format with args; false after raising.
bool AppendComposite(Text& out, const uint16_t* format, int32_t length, OzmirtArray* args)
{
    // Each round copies literal text up to an item, parses the item and appends its padded value.
    // With 2.25 as argument, {0,5:F1} gives index 0, width 5 and format F1; the item is 2.3 and
    // two spaces go before it.
    const uint32_t argCount = args != nullptr ? ozmirt_array_length(args) : 0;
    int32_t pos = 0;
    Text itemFormat(kMemTempAlloc);
    // The value is built apart from the output because its length must be known before padding
    // goes to the left of it.
    Text item(kMemTempAlloc);
    for (;;)
    {
        uint16_t ch = 0;
        while (pos < length)
        {
            ch = format[pos++];
            if (ch == '}')
            {
                // A doubled brace is copied once; a closing brace on its own has no item to close.
                if (pos < length && format[pos] == '}')
                    ++pos;
                else
                    return FormatError();
            }
            else if (ch == '{')
            {
                if (pos < length && format[pos] == '{')
                    ++pos;
                else
                {
                    // Steps back onto the brace, so that a position short of the end means an item
                    // starts here and a position at the end means the text is finished.
                    --pos;
                    break;
                }
            }
            out.push_back(ch);
        }
        if (pos == length)
            return true;
        ++pos;
        if (pos == length || !IsDigit(ch = format[pos]))
            return FormatError();
        int32_t index = 0;
        do
        {
            index = index * 10 + (ch - '0');
            // An item cannot end with its index, so running out of text here is an error.
            if (++pos == length)
                return FormatError();
            ch = format[pos];
        } while (IsDigit(ch) && index < 1000000);
        // Checked before the array is read; an empty argument array refuses even index 0.
        if (uint32_t(index) >= argCount)
        {
            ozmirt::RaiseManaged("System", "FormatException", kBadIndex);
            return false;
        }
        while (pos < length && (ch = format[pos]) == ' ')
            ++pos;
        // A minus in the alignment puts the text on the left and the padding after it.
        bool left = false;
        int32_t width = 0;
        if (ch == ',')
        {
            ++pos;
            while (pos < length && format[pos] == ' ')
                ++pos;
            if (pos == length)
                return FormatError();
            ch = format[pos];
            if (ch == '-')
            {
                left = true;
                if (++pos == length)
                    return FormatError();
                ch = format[pos];
            }
            if (!IsDigit(ch))
                return FormatError();
            do
            {
                width = width * 10 + (ch - '0');
                if (++pos == length)
                    return FormatError();
                ch = format[pos];
            } while (IsDigit(ch) && width < 1000000);
        }
        // Leaves ch at the first character that is not a space, which has to be a colon or the
        // closing brace.
        while (pos < length && (ch = format[pos]) == ' ')
            ++pos;
        // The buffer is reused between items, so an item without a format must not inherit the
        // previous one.
        itemFormat.clear();
        if (ch == ':')
        {
            ++pos;
            for (;;)
            {
                if (pos == length)
                    return FormatError();
                ch = format[pos++];
                if (ch == '{')
                {
                    if (pos < length && format[pos] == '{')
                        ++pos;
                    else
                        return FormatError();
                }
                else if (ch == '}')
                {
                    if (pos < length && format[pos] == '}')
                        ++pos;
                    else
                    {
                        // Steps back onto the closing brace, so that items with and without a
                        // format reach the check below in the same state.
                        --pos;
                        break;
                    }
                }
                itemFormat.push_back(ch);
            }
        }
        if (ch != '}')
            return FormatError();
        ++pos;
        item.clear();
        OzmirtObject* value = *static_cast<OzmirtObject**>(ozmirt_array_addr(args, sizeof(void*), uint32_t(index)));
        // On failure the partial item is left behind and the whole formatting ends.
        if (!AppendValue(item, value, itemFormat))
            return false;
        // The width is a minimum: a longer text gives a negative pad and is written uncut.
        const int32_t pad = width - int32_t(item.size());
        if (!left && pad > 0)
            AppendRepeated(out, ' ', pad);
        out.insert(out.end(), item.begin(), item.end());
        if (left && pad > 0)
            AppendRepeated(out, ' ', pad);
    }
}

// Names the format when both are null.
bool CheckFormatArguments(OzmirtString* format, OzmirtArray* args)
{
    if (format == nullptr || args == nullptr)
    {
        ozmirt_raise_exception(
            reinterpret_cast<OzmirtObject*>(ozmirt_get_exception_argument_null(format == nullptr ? "format" : "args")));
        return false;
    }
    return true;
}

// Gives null back when the exception is dropped outside managed code, so callers test the result.
StringBuilderObject* AsBuilder(OzmirtObject* builder)
{
    if (builder == nullptr)
        ozmirt::RaiseManaged("System", "NullReferenceException",
                             "Object reference not set to an instance of an object");
    return reinterpret_cast<StringBuilderObject*>(builder);
}

// Appends units to the builder, growing its buffer (at least doubling) when needed.
void BuilderAppend(StringBuilderObject* builder, const uint16_t* units, size_t count)
{
    const uint32_t capacity = ozmirt_array_length(builder->chars);
    const size_t needed = size_t(builder->length) + count;
    // The length is kept in an int32_t, so the sum is formed in size_t and checked before anything
    // changes.
    if (needed > 0x7fffffffu)
    {
        ozmirt::RaiseManaged("System", "OutOfMemoryException", "The string builder is too long");
        return;
    }
    if (needed > capacity)
    {
        // Doubling keeps repeated short appends cheap; a long one gets exactly what it needs. With
        // capacity 16 and length 10, adding 30 units needs 40, more than the doubled 32, so 40 is
        // taken.
        size_t grown = capacity < 16 ? 16 : size_t(capacity) * 2;
        if (grown < needed)
            grown = needed;
        // Doubling may pass the limit, but needed is already known to fit under it.
        if (grown > 0x7fffffffu)
            grown = 0x7fffffffu;
        OzmirtArray* chars = ozmirt_array_new(ozmirt::detail::Corlib().charClass, uint32_t(grown));
        if (chars == nullptr)
        {
            ozmirt::RaiseManaged("System", "OutOfMemoryException", "The string builder could not grow");
            return;
        }
        // Copies the text in use, two bytes per UTF-16 unit. The builder takes the new array after
        // that, so a failed allocation leaves it unchanged.
        if (builder->length > 0)
            memcpy(ozmirt_array_addr(chars, 2, 0), ozmirt_array_addr(builder->chars, 2, 0),
                   size_t(builder->length) * 2);
        builder->chars = chars;
    }
    // With nothing to add, a full buffer has no element at index length whose address could be
    // taken.
    if (count > 0)
        memcpy(ozmirt_array_addr(builder->chars, 2, uint32_t(builder->length)), units, count * 2);
    builder->length += int32_t(count);
}
} // namespace

namespace ozmirt
{
namespace detail
{
// Must run before StringBuilderNew, and after the corlib classes it refers to exist. The field
// offsets come from the native struct, so both views share one layout.
void DeclareTextClasses(OzmirtImage* corlib)
{
    s_StringBuilder = DeclareClass(corlib, "System.Text", "StringBuilder", Corlib().object,
                                   int32_t(sizeof(StringBuilderObject)), kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    AddField(s_StringBuilder, "m_ChunkChars", TypeOf(ozmirt_array_class_get(Corlib().charClass, 1)),
             offsetof(StringBuilderObject, chars), kOzmirtFieldAttrPrivate);
    AddField(s_StringBuilder, "m_ChunkLength", TypeOf(Corlib().int32), offsetof(StringBuilderObject, length),
             kOzmirtFieldAttrPrivate);
}
} // namespace detail

// Returns null when an exception was raised but dropped outside managed code; inside it the raise
// does not return.
OzmirtString* FormatString(OzmirtString* format, OzmirtArray* args)
{
    if (!CheckFormatArguments(format, args))
        return nullptr;
    Text out(kMemTempAlloc);
    if (!AppendComposite(out, ozmirt_string_chars(format), format->length, args))
        return nullptr;
    return ozmirt_string_new_utf16(out.data(), int32_t(out.size()));
}

// A null value gives an empty string, and a null format counts as the general one.
OzmirtString* ObjectToString(OzmirtObject* value, OzmirtString* format)
{
    Text itemFormat(kMemTempAlloc);
    AppendString(itemFormat, format);
    Text out(kMemTempAlloc);
    if (!AppendValue(out, value, itemFormat))
        return nullptr;
    return ozmirt_string_new_utf16(out.data(), int32_t(out.size()));
}

OzmirtObject* StringBuilderNew(int32_t capacity)
{
    if (capacity < 0)
    {
        RaiseManaged("System", "ArgumentOutOfRangeException", "Capacity must be positive.");
        return nullptr;
    }
    StringBuilderObject* builder = reinterpret_cast<StringBuilderObject*>(ozmirt_object_new(s_StringBuilder));
    // A capacity of 0 starts with 16 units. Both allocations are made before the test, so a single
    // raise covers them.
    OzmirtArray* chars = ozmirt_array_new(detail::Corlib().charClass, uint32_t(capacity > 0 ? capacity : 16));
    if (builder == nullptr || chars == nullptr)
    {
        RaiseManaged("System", "OutOfMemoryException", "A string builder could not be allocated");
        return nullptr;
    }
    builder->chars = chars;
    return &builder->header;
}

// Null text is accepted and adds nothing; a null builder raises.
void StringBuilderAppend(OzmirtObject* builder, OzmirtString* text)
{
    if (StringBuilderObject* b = AsBuilder(builder))
        if (text != nullptr)
            BuilderAppend(b, ozmirt_string_chars(text), size_t(text->length));
}

void StringBuilderAppendUtf8(OzmirtObject* builder, const char* text)
{
    if (StringBuilderObject* b = AsBuilder(builder))
        if (text != nullptr)
            if (OzmirtString* string = ozmirt_string_new(text))
                BuilderAppend(b, ozmirt_string_chars(string), size_t(string->length));
}

void StringBuilderAppendChar(OzmirtObject* builder, uint16_t c)
{
    if (StringBuilderObject* b = AsBuilder(builder))
        BuilderAppend(b, &c, 1);
}

void StringBuilderAppendFormat(OzmirtObject* builder, OzmirtString* format, OzmirtArray* args)
{
    StringBuilderObject* b = AsBuilder(builder);
    // The builder is checked before the arguments, so a null builder is reported first.
    if (b == nullptr || !CheckFormatArguments(format, args))
        return;
    Text out(kMemTempAlloc);
    // Nothing is appended when the format turns out bad.
    if (AppendComposite(out, ozmirt_string_chars(format), format->length, args))
        BuilderAppend(b, out.data(), out.size());
}

int32_t StringBuilderLength(OzmirtObject* builder)
{
    StringBuilderObject* b = AsBuilder(builder);
    return b != nullptr ? b->length : 0;
}

OzmirtString* StringBuilderToString(OzmirtObject* builder)
{
    StringBuilderObject* b = AsBuilder(builder);
    if (b == nullptr)
        return nullptr;
    // Passes the length along because the buffer has no terminator and may hold spare units after
    // the text.
    return ozmirt_string_new_utf16(static_cast<uint16_t*>(ozmirt_array_addr(b->chars, 2, 0)), b->length);
}
} // namespace ozmirt
