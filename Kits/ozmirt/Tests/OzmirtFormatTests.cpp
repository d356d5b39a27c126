/*
 * Checks composite format strings, number formatting and the string builder of the class library
 * through managed calls. Format and Build are bound as static methods of a test class; Formatted
 * packs the boxed values into an object array, invokes one of the two by name and returns the
 * resulting text, with any exception passed back through a pointer. A value type with two ToString
 * overloads and an enum with one named value cover items that format themselves or have a name.
 * These classes are set up once for the suite, and the tests are tables of a format, its input and
 * the expected text or exception.
 */
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/Tests/OzmirtTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
using namespace ozmirt_test;

// Set by SetUpTestSuite and kept for the rest of the process. When NewImageOnce returns null, the
// set-up stops early and these values stay in use.
OzmirtClass* s_FormatCalls = nullptr;
OzmirtClass* s_Point = nullptr;
OzmirtClass* s_Shade = nullptr;

// The bare value without an object header: the methods bound below receive a pointer to the fields
// themselves.
struct Point
{
    int32_t x;
    int32_t y;
};

OzmirtString* PointToString(Point* self)
{
    // Two 32-bit numbers take at most 11 characters each, so with the punctuation and the
    // terminator 27 bytes would do.
    char text[64];
    snprintf(text, sizeof(text), "(%d; %d)", self->x, self->y);
    return ozmirt_string_new(text);
}
// The overload for items that carry a format. It puts the format into its result, so a test can
// see that it arrived unchanged: {0:F} on a Point with x = 3 gives "F@3".
OzmirtString* PointToStringFormatted(Point* self, OzmirtString* format, OzmirtObject*)
{
    return ozmirt_string_new((ToText(format) + "@" + std::to_string(self->x)).c_str());
}
OzmirtString* Format(OzmirtString* format, OzmirtArray* args)
{
    return ozmirt::FormatString(format, args);
}
// A builder of a small capacity that must grow, with text of every kind appended.
OzmirtString* Build(OzmirtString* format, OzmirtArray* args)
{
    // A capacity of 2 holds the opening "<" and hardly more, so the appends that follow have to
    // enlarge the buffer.
    OzmirtObject* builder = ozmirt::StringBuilderNew(2);
    ozmirt::StringBuilderAppendUtf8(builder, "<");
    ozmirt::StringBuilderAppendFormat(builder, format, args);
    ozmirt::StringBuilderAppendChar(builder, '>');
    ozmirt::StringBuilderAppend(builder, ozmirt_string_new(" and a longer tail to make it grow twice"));
    // Appending null must add nothing; the text expected by the test ends with the tail above.
    ozmirt::StringBuilderAppend(builder, nullptr);
    // A length that disagrees with the finished string turns the result into null, which makes the
    // text comparison in the test fail.
    if (ozmirt::StringBuilderLength(builder) != ozmirt_string_length(ozmirt::StringBuilderToString(builder)))
        return nullptr;
    return ozmirt::StringBuilderToString(builder);
}

// Boxing reads the value through its address, so T must have exactly the size of the named type:
// int16_t for Int16, u'x' for Char, 7u for UInt32. The compiler cannot check that the two agree.
template <typename T> OzmirtObject* Box(const char* nameSpace, const char* name, T value)
{
    return ozmirt_value_box(Corlib(nameSpace, name), &value);
}

class OzmirtFormatTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        OzmirtImage* image = NewImageOnce("FormatTest.dll");
        if (image == nullptr)
            return;
        s_FormatCalls =
            ozmirt::DeclareClass(image, "Kit.Format", "Calls", Corlib("System", "Object"), kOzmirtObjectHeaderSize);
        ozmirt::AddStaticMethod<&Format>(s_FormatCalls, "Format");
        ozmirt::AddStaticMethod<&Build>(s_FormatCalls, "Build");
        s_Point = ozmirt::DeclareValueType(image, "Kit.Format", "Point", sizeof(Point));
        OzmirtType* stringType = ozmirt::TypeOf(Corlib("System", "String"));
        ozmirt::AddInstanceMethodTyped<&PointToString>(s_Point, "ToString", stringType, {},
                                                       kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual);
        // Second overload of ToString, with a format and a provider. Its parameter types are
        // listed explicitly.
        ozmirt::AddInstanceMethodTyped<&PointToStringFormatted>(
            s_Point, "ToString", stringType, {stringType, ozmirt::TypeOf(Corlib("System", "Object"))});
        s_Shade = ozmirt::DeclareEnum(image, "Kit.Format", "Shade", Corlib("System", "Int32"));
        // The constant lives at byte offset 4 of the enum's static data, which is index 1 of the
        // int32_t array written below. Slot 0 is not given a value, so a read that ignored the
        // offset would not find the 2.
        ozmirt::AddField(s_Shade, "Dark", ozmirt::TypeOf(s_Shade), 4, kOzmirtFieldAttrPublic | kOzmirtFieldAttrStatic);
        // The size has to be set before the data is fetched and written; 8 bytes cover both slots.
        ozmirt::SetStaticDataSize(s_Shade, 8);
        static_cast<int32_t*>(ozmirt_class_get_static_data(s_Shade))[1] = 2;
    }

    std::string Formatted(const char* method, const char* format, std::vector<OzmirtObject*> values,
                          OzmirtObject** exception)
    {
        OzmirtArray* args = ozmirt_array_new(Corlib("System", "Object"), uint32_t(values.size()));
        // Stores the references directly into the array's slots, which are one pointer wide. A
        // null value stays null and is formatted as empty text.
        for (size_t i = 0; i < values.size(); ++i)
            *static_cast<OzmirtObject**>(ozmirt_array_addr(args, sizeof(void*), uint32_t(i))) = values[i];
        // A null format is passed on as a null string, which is how the ArgumentNullException row
        // gets its input.
        void* arguments[] = {format != nullptr ? ozmirt_string_new(format) : nullptr, args};
        // When the call raises, there is no result string and ToText gives "(null)", so callers
        // check the exception as well as the text.
        return ToText(ozmirt_runtime_invoke(MethodNamed(s_FormatCalls, method), nullptr, arguments, exception));
    }
};

TEST_F(OzmirtFormatTest, CompositeItemsAlignmentAndBraces)
{
    Point point = {3, -4};
    OzmirtObject* boxedPoint = ozmirt_value_box(s_Point, &point);
    // 2 is the value declared as Dark. 7 has no name in the enum, so it is expected to print as
    // its number.
    int32_t dark = 2, unnamed = 7;
    struct Row
    {
        const char* format;
        std::vector<OzmirtObject*> values;
        const char* expected;
    };
    // A positive width pads on the left and a negative one on the right, and a width below the
    // text's length cuts nothing: 42 with width 1 stays "42". Doubled braces give one brace, so
    // {{{0}}} with 1 reads as "{", the item, "}". The item's format applies before its width: D3
    // turns 5 into "005", then width 4 makes it " 005".
    const Row rows[] = {
        {"plain text", {}, "plain text"},
        {"{0} and {1} and {0}", {&ozmirt_string_new("a")->header, &ozmirt_string_new("b")->header}, "a and b and a"},
        {"[{0,5}] [{0,-5}] [{0,1}]", {Box("System", "Int32", 42)}, "[   42] [42   ] [42]"},
        {"{{literal}} {{{0}}}", {Box("System", "Int32", 1)}, "{literal} {1}"},
        {"[{0}]", {nullptr}, "[]"},
        {"{0} {1} {2}",
         {Box("System", "Boolean", true), Box("System", "Boolean", false), Box("System", "Char", u'x')},
         "True False x"},
        {"{0} / {0:F}", {boxedPoint}, "(3; -4) / F@3"},
        {"{0} {1}", {ozmirt_value_box(s_Shade, &dark), ozmirt_value_box(s_Shade, &unnamed)}, "Dark 7"},
        {"{0}", {ozmirt_object_new(s_FormatCalls)}, "Kit.Format.Calls"},
        {"{0 , 4 :D3}|", {Box("System", "Int32", 5)}, " 005|"},
        {"{0:}|", {Box("System", "Int32", 5)}, "5|"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.format);
        OzmirtObject* exception = nullptr;
        EXPECT_EQ(row.expected, Formatted("Format", row.format, row.values, &exception));
        // Checked on its own, so that an exception is reported as such and not just as a text that
        // differs.
        EXPECT_EQ(nullptr, exception);
    }
}

TEST_F(OzmirtFormatTest, NumbersInTheInvariantCulture)
{
    struct Row
    {
        const char* format;
        OzmirtObject* value;
        const char* expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // By default a Double shows up to 15 significant digits and a Single 7; R adds digits where
    // they are needed to read the same value back. Small numbers switch to an exponent between
    // 0.0001 and 0.00001. Halves round away from zero: 2.5 with F0 gives 3. The double nearest to
    // 1.005 lies slightly below it, yet F2 must give 1.01, so the decimal digits count and not the
    // binary value. A result that rounds to zero loses its minus sign, and G3 turns 1234.5 into
    // 1.23E+03 because four integer digits exceed the precision.
    const Row rows[] = {
        {"{0}", Box("System", "Int32", -1234567), "-1234567"},
        {"{0:D8}", Box("System", "Int32", -42), "-00000042"},
        {"{0:X}", Box("System", "Int32", -1), "FFFFFFFF"},
        {"{0:x4}", Box("System", "Int16", int16_t(255)), "00ff"},
        {"{0:X2}", Box("System", "Byte", uint8_t(10)), "0A"},
        {"{0:N}", Box("System", "Int32", 1234567), "1,234,567.00"},
        {"{0:N0}", Box("System", "Int64", int64_t(-1000)), "-1,000"},
        {"{0:F3}", Box("System", "UInt32", 7u), "7.000"},
        {"{0}", Box("System", "UInt64", uint64_t(18446744073709551615ull)), "18446744073709551615"},
        {"{0}", Box("System", "Double", 0.1), "0.1"},
        {"{0}", Box("System", "Double", 1.0 / 3.0), "0.333333333333333"},
        {"{0}", Box("System", "Single", 1.0f / 3.0f), "0.3333333"},
        {"{0}", Box("System", "Single", 0.1f), "0.1"},
        {"{0}", Box("System", "Double", 1e20), "1E+20"},
        {"{0}", Box("System", "Double", 0.0001), "0.0001"},
        {"{0}", Box("System", "Double", 0.00001), "1E-05"},
        {"{0}", Box("System", "Double", 123456789012345678.0), "1.23456789012346E+17"},
        {"{0}", Box("System", "Double", -0.0), "0"},
        {"{0}", Box("System", "Double", 100.0), "100"},
        {"{0:F1}", Box("System", "Single", 2.25f), "2.3"},
        {"{0:F2}", Box("System", "Double", 1.005), "1.01"},
        {"{0:F0}", Box("System", "Double", 2.5), "3"},
        {"{0:F1}", Box("System", "Double", -0.04), "0.0"},
        {"{0:F1}", Box("System", "Single", -1.5f), "-1.5"},
        {"{0:E}", Box("System", "Double", 1234.5678), "1.234568E+003"},
        {"{0:e2}", Box("System", "Double", -0.000123), "-1.23e-004"},
        {"{0:G3}", Box("System", "Double", 1234.5), "1.23E+03"},
        {"{0:P1}", Box("System", "Double", 0.125), "12.5 %"},
        {"{0:R}", Box("System", "Double", 0.1), "0.1"},
        {"{0:R}", Box("System", "Double", 1.0 / 3.0), "0.33333333333333331"},
        {"{0:0.00}", Box("System", "Double", 3.14159), "3.14"},
        {"{0:#,##0.#}", Box("System", "Double", 12345.0), "12,345"},
        {"{0:000}", Box("System", "Int32", 7), "007"},
        {"{0}", Box("System", "Double", nan), "NaN"},
        {"{0:F2}", Box("System", "Double", -inf), "-Infinity"},
        {"{0}", Box("System", "Single", float(inf)), "Infinity"},
    };
    for (const Row& row : rows)
    {
        // Formats repeat across the rows, so the trace adds the expected text to tell them apart.
        SCOPED_TRACE(row.format + std::string(" -> ") + row.expected);
        OzmirtObject* exception = nullptr;
        EXPECT_EQ(row.expected, Formatted("Format", row.format, {row.value}, &exception));
        EXPECT_EQ(nullptr, exception);
    }
}

TEST_F(OzmirtFormatTest, BadFormatsRaiseFormatException)
{
    const char* const kBad = "Input string was not in a correct format.";
    struct Row
    {
        const char* format;
        const char* exceptionClass;
        const char* message;
    };
    // The first rows break the syntax: an unclosed or lone brace, an index that is not a number, a
    // width without digits, a brace inside the format part, text after the index. {1} is well
    // formed, but one argument is passed, so 0 is the only valid index.
    const Row rows[] = {
        {"{", "FormatException", kBad},
        {"}", "FormatException", kBad},
        {"text {0", "FormatException", kBad},
        {"{x}", "FormatException", kBad},
        {"{0,}", "FormatException", kBad},
        {"{0,-}", "FormatException", kBad},
        {"{0:a{b}", "FormatException", kBad},
        {"{0 x}", "FormatException", kBad},
        {"{1}", "FormatException",
         "Index (zero based) must be greater than or equal to zero and less than the size of the argument list."},
        {"{0:D}", "FormatException", "Format specifier was invalid."}, // D takes integers only
        {nullptr, "ArgumentNullException", "Value cannot be null."},
    };
    // Runs the table through both entry points, since the builder has to raise the same exceptions
    // as the direct call.
    for (const char* method : {"Format", "Build"})
        for (const Row& row : rows)
        {
            SCOPED_TRACE(std::string(method) + " " + (row.format != nullptr ? row.format : "null"));
            OzmirtObject* exception = nullptr;
            // The argument is a Double in every row, which is what makes {0:D} invalid.
            EXPECT_EQ("(null)", Formatted(method, row.format, {Box("System", "Double", 1.5)}, &exception));
            EXPECT_EQ(row.exceptionClass, ClassNameOf(exception));
            EXPECT_EQ(row.message, ToText(ozmirt_exception_get_message(exception)));
        }
}

TEST_F(OzmirtFormatTest, StringBuilderGrowsAndAppendsFormattedText)
{
    OzmirtObject* exception = nullptr;
    // Of the two ">" in a row, the first comes from the format string and the second from the
    // character appended after it. F2 turns 1.5 into "1.50", and width 4 puts three spaces before
    // the 2.
    EXPECT_EQ("<x=1.50, y=   2>> and a longer tail to make it grow twice",
              Formatted("Build", "x={0:F2}, y={1,4}>", {Box("System", "Double", 1.5), Box("System", "Int32", 2)},
                        &exception));
    EXPECT_EQ(nullptr, exception);
}
} // namespace
