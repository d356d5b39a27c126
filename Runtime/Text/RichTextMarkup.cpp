#include "Runtime/Text/RichTextMarkup.h"

#include "Runtime/Core/Math/ColorUtility.h"

#include <climits>
#include <cstdlib>

namespace
{
const char* const kRichTextNames[kRichTextNameCount] = {"b",    "i", "color", "size",  "material",
                                                        "quad", "x", "y",     "width", "height"};

// The longest value worth converting: colours are at most 9 characters, so a longer one stays
// invalid when cut, and a number's leading digits are long past overflowing by then.
const int32_t kMaxValueLength = 63;

struct Cursor
{
    const uint16_t* text;
    int32_t length;

    bool Has(int32_t position) const { return position >= 0 && position < length; }
    uint16_t At(int32_t position) const { return Has(position) ? text[position] : 0; }
};

uint16_t ToLowerAscii(uint16_t c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<uint16_t>(c + ('a' - 'A')) : c;
}

// Whether the name stands at position; on success *after is the character after it.
bool MatchName(const Cursor& cursor, int32_t position, const char* name, int32_t* after)
{
    int32_t p = position;
    for (const char* n = name; *n != '\0'; ++n, ++p)
    {
        if (!cursor.Has(p) || ToLowerAscii(cursor.At(p)) != static_cast<uint16_t>(*n))
            return false;
    }
    *after = p;
    return true;
}

// The tag at i, or -1. On a match *closing tells a closing tag and *position is the character
// after the name.
int MatchRichTextTag(const Cursor& cursor, int32_t i, bool* closing, int32_t* position)
{
    if (cursor.At(i) != '<' || i + 1 >= cursor.length)
        return -1;
    int32_t start = i + 1;
    *closing = cursor.At(start) == '/';
    if (*closing)
        ++start;
    for (int t = 0; t < kRichTextNameCount; ++t)
    {
        int32_t after;
        if (!MatchName(cursor, start, kRichTextNames[t], &after) || !cursor.Has(after))
            continue;
        const uint16_t next = cursor.At(after);
        if ((!*closing && next == '=') || next == '>' || (t == kRichTextQuad && next == ' '))
        {
            *position = after;
            return t;
        }
    }
    return -1;
}

// The quad attribute named at position and followed by '=', or -1; *position then stands on
// the '='.
int MatchRichTextAttribute(const Cursor& cursor, int32_t* position)
{
    for (int t = 0; t < kRichTextNameCount; ++t)
    {
        int32_t after;
        if (MatchName(cursor, *position, kRichTextNames[t], &after) && cursor.At(after) == '=')
        {
            *position = after;
            return t;
        }
    }
    return -1;
}

// A value as narrow characters, cut at kMaxValueLength. Units outside ASCII become a byte no
// colour name or number holds, so they can never fold into a valid value.
struct Value
{
    char chars[kMaxValueLength + 1];
    int32_t length;
};

// Reads the value after the '=' at *position up to '>', the end of the text or, within a quad, a
// blank; *position is left on the character that ended it. A value of more than two characters
// between two equal quotes loses them.
Value ReadRichTextValue(const Cursor& cursor, int32_t* position, bool stopAtBlank)
{
    Value value;
    value.length = 0;
    value.chars[0] = '\0';
    if (cursor.At(*position) != '=')
        return value;
    const int32_t first = *position + 1;
    int32_t end = first;
    while (cursor.Has(end) && cursor.At(end) != '>' && !(stopAtBlank && cursor.At(end) == ' '))
        ++end;
    *position = end;

    int32_t from = first;
    int32_t to = end;
    if (to - from > 2)
    {
        const uint16_t quote = cursor.At(from);
        if ((quote == '\'' || quote == '"') && cursor.At(to - 1) == quote)
        {
            ++from;
            --to;
        }
    }
    for (int32_t p = from; p < to && value.length < kMaxValueLength; ++p)
    {
        const uint16_t c = cursor.At(p);
        value.chars[value.length++] = c < 0x80 ? static_cast<char>(c) : '\x7f';
    }
    value.chars[value.length] = '\0';
    return value;
}

int32_t ValueToInt(const Value& value)
{
    const long parsed = std::strtol(value.chars, nullptr, 10);
    if (parsed > INT_MAX)
        return INT_MAX;
    if (parsed < INT_MIN)
        return INT_MIN;
    return static_cast<int32_t>(parsed);
}

void ValueToFloat(const Value& value, float& out)
{
    char* end = nullptr;
    const float parsed = std::strtof(value.chars, &end);
    if (end != value.chars)
        out = parsed;
}

void ParseQuadAttributes(const Cursor& cursor, int32_t* position, TextFormatChange& change)
{
    int32_t p = *position;
    while (cursor.Has(p) && cursor.At(p) != '>')
    {
        const int attribute = MatchRichTextAttribute(cursor, &p);
        if (attribute < 0)
        {
            ++p;
            continue;
        }
        const Value value = ReadRichTextValue(cursor, &p, true);
        switch (attribute)
        {
        case kRichTextColor:
            change.flags |= kFormatColor;
            ParseHtmlColor(value.chars, static_cast<size_t>(value.length), change.color);
            break;
        case kRichTextSize:
            change.flags |= kFormatSize;
            change.size = ValueToInt(value);
            break;
        case kRichTextMaterial:
            change.flags |= kFormatMaterial;
            change.material = ValueToInt(value);
            break;
        case kRichTextX:
            ValueToFloat(value, change.quadRect.x);
            break;
        case kRichTextY:
            ValueToFloat(value, change.quadRect.y);
            break;
        case kRichTextWidth:
            ValueToFloat(value, change.quadRect.width);
            break;
        case kRichTextHeight:
            ValueToFloat(value, change.quadRect.height);
            break;
        default: // b, i and quad mean nothing inside a quad
            break;
        }
    }
    *position = p;
}
} // namespace

void ParseTextFormatChanges(const uint16_t* text, int32_t length, TextFormatChanges& out)
{
    out.clear();
    if (text == nullptr || length <= 0)
        return;
    const Cursor cursor = {text, length};

    for (int32_t i = 0; i < length;)
    {
        bool closing = false;
        int32_t position = i;
        const int tag = MatchRichTextTag(cursor, i, &closing, &position);
        if (tag < 0)
        {
            ++i;
            continue;
        }

        TextFormatChange change;
        if (tag > kRichTextQuad)
            change.flags = kFormatClosing;
        else if (closing)
            change.flags = static_cast<uint16_t>(kFormatClosing | (1 << tag));
        else
        {
            change.flags = static_cast<uint16_t>(1 << tag);
            if (tag == kRichTextColor)
            {
                const Value value = ReadRichTextValue(cursor, &position, false);
                ParseHtmlColor(value.chars, static_cast<size_t>(value.length), change.color);
            }
            else if (tag == kRichTextSize || tag == kRichTextMaterial)
            {
                const int32_t number = ValueToInt(ReadRichTextValue(cursor, &position, false));
                (tag == kRichTextSize ? change.size : change.material) = number;
            }
            else if (tag == kRichTextQuad)
                ParseQuadAttributes(cursor, &position, change);
        }

        // The tag ends at its '>'; one that never closes takes the rest of the text.
        while (cursor.Has(position) && cursor.At(position) != '>')
            ++position;
        const int32_t end = position < length ? position : length - 1;

        change.position = i;
        change.length = end - i + 1;
        out.push_back(change);
        if ((change.flags & kFormatQuad) != 0 && !change.IsClosing())
        {
            TextFormatChange closeQuad = change;
            closeQuad.flags |= kFormatClosing;
            closeQuad.length = 0;
            out.push_back(closeQuad);
        }
        i = end + 1;
    }

    if (!ValidateTextFormatChanges(out))
        out.clear();
}

bool ValidateTextFormatChanges(const TextFormatChanges& changes)
{
    dynamic_array<uint16_t> open(kMemTempAlloc);
    for (const TextFormatChange& change : changes)
    {
        if (!change.IsClosing())
        {
            open.push_back(change.flags);
            continue;
        }
        if (open.empty() || open.back() != (change.flags & ~kFormatClosing))
            return false;
        open.pop_back();
    }
    return open.empty();
}

TextFormatStack::TextFormatStack(ColorRGBA32 color, int32_t size, int32_t style) : m_Stack(kMemTempAlloc)
{
    TextFormat base;
    base.style = style;
    base.color = color;
    base.size = size;
    base.material = 0;
    base.quadRect = Rectf(0.0f, 0.0f, 1.0f, 1.0f);
    m_Stack.push_back(base);
}

void TextFormatStack::Apply(const TextFormatChange& change)
{
    if (change.IsClosing())
    {
        if (m_Stack.size() > 1)
            m_Stack.pop_back();
        return;
    }
    TextFormat format = m_Stack.back();
    if ((change.flags & kFormatBold) != 0)
        format.style |= 1;
    if ((change.flags & kFormatItalic) != 0)
        format.style |= 2;
    if ((change.flags & kFormatColor) != 0)
        format.color = change.color;
    if ((change.flags & kFormatSize) != 0)
        format.size = change.size;
    if ((change.flags & kFormatMaterial) != 0)
        format.material = change.material;
    m_Stack.push_back(format);
}
