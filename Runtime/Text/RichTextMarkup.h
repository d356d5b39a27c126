#pragma once
// Rich-text markup: tags in angle brackets that change the style, colour, size and material of
// the characters between an opening and a closing tag, or place an inline quad. A text is parsed
// once per layout run into a list of TextFormatChange records in text order; the text itself is
// not changed (the tag characters stay in it and are laid out as empty quads). Markup that is not
// well nested yields no records at all, so the text is then laid out plain with its tags showing.
// The parser only ever reads the characters it is given, whatever they hold. Pure functions and
// value types, no locks: any thread, one list per caller.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/Color.h"
#include "Runtime/Core/Math/Rect.h"

#include <cstdint>

// Tag and attribute names, in the order they are tried: 0-5 are tags, 2-9 are the attributes of a
// quad tag.
enum RichTextTag
{
    kRichTextBold = 0,
    kRichTextItalic = 1,
    kRichTextColor = 2,
    kRichTextSize = 3,
    kRichTextMaterial = 4,
    kRichTextQuad = 5,
    kRichTextX = 6,
    kRichTextY = 7,
    kRichTextWidth = 8,
    kRichTextHeight = 9,
    kRichTextNameCount = 10
};

enum TextFormatFlags : uint16_t
{
    kFormatBold = 1 << 0,
    kFormatItalic = 1 << 1,
    kFormatColor = 1 << 2,
    kFormatSize = 1 << 3,
    kFormatMaterial = 1 << 4,
    kFormatQuad = 1 << 5,
    kFormatClosing = 0x8000
};

struct TextFormatChange
{
    int32_t position; // index of the tag's '<' in the text
    int32_t length;   // characters from '<' through '>'; 0 for the record that closes a quad
    int32_t reserved;
    ColorRGBA32 color;
    int32_t size;
    int32_t material;
    Rectf quadRect; // texture coordinates of an inline quad
    uint16_t flags;

    TextFormatChange()
        : position(0), length(0), reserved(0), color(255, 255, 255, 255), size(0), material(0),
          quadRect(0.0f, 0.0f, 1.0f, 1.0f), flags(0)
    {
    }
    bool IsClosing() const { return (flags & kFormatClosing) != 0; }
};
static_assert(sizeof(TextFormatChange) == 44, "TextFormatChange is a 44-byte record");

typedef dynamic_array<TextFormatChange> TextFormatChanges;

// Fills out (cleared first) with the records of text[0, length). Leaves it empty when the markup
// is not well nested: a closing tag without its opening one, an opening tag never closed, or a
// tag named after a quad attribute.
void ParseTextFormatChanges(const uint16_t* text, int32_t length, TextFormatChanges& out);

// True when every closing record closes the innermost open one and nothing stays open.
bool ValidateTextFormatChanges(const TextFormatChanges& changes);

// One entry of the format stack: what applies to the characters at one point of the text.
struct TextFormat
{
    int32_t style; // bit 0 bold, bit 1 italic
    ColorRGBA32 color;
    int32_t size; // pixels; 0 = the font's size
    int32_t material;
    Rectf quadRect;
};

// Turns the records into the format of each character: an opening record pushes a copy of the top
// entry changed by the record, a closing one pops it. The bottom entry (the run's own format) is
// never popped, so a stray closing record cannot empty the stack.
class TextFormatStack
{
public:
    TextFormatStack(ColorRGBA32 color, int32_t size, int32_t style);

    void Apply(const TextFormatChange& change);
    const TextFormat& Top() const { return m_Stack.back(); }
    size_t GetDepth() const { return m_Stack.size(); }

private:
    dynamic_array<TextFormat> m_Stack;
};
