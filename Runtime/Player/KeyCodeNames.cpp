/*
 * Maps key codes to names and back. The names are computed at compile time into a table of
 * fixed-width rows indexed by code, so KeyToName is a plain lookup. KeyFromName uses a map whose
 * keys point into that table while the map exists and scans the table otherwise; both give the
 * same answer.
 */
#include "Runtime/Player/KeyCodeNames.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/StlContainers.h"

#include <cstring>

namespace
{
// "joystick 16 button 19" is the longest name.
constexpr int kMaxNameLength = 24;

// The struct wraps the array so that a constexpr function can return it by value.
struct KeyNameTable
{
    char names[KeyCodes::kKeyCount][kMaxNameLength];
};

// Nothing checks the length at run time. The table is a constexpr object, so a name too long for
// it to hold would stop the compilation.
constexpr void CopyName(char* destination, const char* source)
{
    int i = 0;
    for (; source[i] != '\0'; ++i)
        destination[i] = source[i];
    destination[i] = '\0';
}

// Appends a decimal number of at most two digits; answers the new end.
constexpr int AppendNumber(char* destination, int end, int number)
{
    // 16 gives '1' then '6', and 7 gives just '7'. The largest number passed is 95.
    if (number >= 10)
        destination[end++] = static_cast<char>('0' + number / 10);
    destination[end++] = static_cast<char>('0' + number % 10);
    destination[end] = '\0';
    return end;
}

// Writing starts on the old terminator and the new end is returned, so that calls can be chained.
constexpr int AppendText(char* destination, int end, const char* text)
{
    for (int i = 0; text[i] != '\0'; ++i)
        destination[end++] = text[i];
    destination[end] = '\0';
    return end;
}

struct NamedKey
{
    int32_t code;
    const char* name;
};

// Names that no rule yields; the numbered and single-character names come from the loops in
// MakeKeyNameTable.
constexpr NamedKey kNamedKeys[] = {
    {8, "backspace"},      {9, "tab"},           {12, "clear"},        {13, "return"},      {19, "pause"},
    {27, "escape"},        {32, "space"},        {127, "delete"},      {256, "[0]"},        {257, "[1]"},
    {258, "[2]"},          {259, "[3]"},         {260, "[4]"},         {261, "[5]"},        {262, "[6]"},
    {263, "[7]"},          {264, "[8]"},         {265, "[9]"},         {266, "[.]"},        {267, "[/]"},
    {268, "[*]"},          {269, "[-]"},         {270, "[+]"},         {271, "enter"},      {272, "equals"},
    {273, "up"},           {274, "down"},        {275, "right"},       {276, "left"},       {277, "insert"},
    {278, "home"},         {279, "end"},         {280, "page up"},     {281, "page down"},  {300, "numlock"},
    {301, "caps lock"},    {302, "scroll lock"}, {303, "right shift"}, {304, "left shift"}, {305, "right ctrl"},
    {306, "left ctrl"},    {307, "right alt"},   {308, "left alt"},    {309, "right cmd"},  {310, "left cmd"},
    {311, "left super"},   {312, "right super"}, {313, "alt gr"},      {314, "compose"},    {315, "help"},
    {316, "print screen"}, {317, "sys req"},     {318, "break"},       {319, "menu"},       {320, "power"},
    {321, "euro"},         {322, "undo"},
};

constexpr KeyNameTable MakeKeyNameTable()
{
    // The zero fill gives unassigned codes the empty name and terminates the single-character
    // names below.
    KeyNameTable table{};
    for (const NamedKey& key : kNamedKeys)
        CopyName(table.names[key.code], key.name);
    // These codes equal their ASCII character: 48 is "0", while the keypad's 256 is "[0]". Code
    // 37, the percent sign, stays unnamed.
    for (int code = 33; code <= 64; ++code)
    {
        if (code != 37)
            table.names[code][0] = static_cast<char>(code);
    }
    // From '[' to 'z'. The capitals, 65 to 90, are left out, so a letter key is named by its small
    // letter.
    for (int code = 91; code <= 122; ++code)
        table.names[code][0] = static_cast<char>(code);
    // Codes 160 to 255, ending just before "[0]" at 256.
    for (int world = 0; world <= 95; ++world)
        AppendNumber(table.names[160 + world], AppendText(table.names[160 + world], 0, "world "), world);
    // "f1" is 282 and "f15" is 296.
    for (int f = 1; f <= 15; ++f)
        AppendNumber(table.names[281 + f], AppendText(table.names[281 + f], 0, "f"), f);
    for (int b = 0; b < KeyCodes::kMouseButtonCount; ++b)
        AppendNumber(table.names[KeyCodes::kMouse0 + b], AppendText(table.names[KeyCodes::kMouse0 + b], 0, "mouse "),
                     b);
    for (int b = 0; b < KeyCodes::kButtonsPerJoystick; ++b)
    {
        char* name = table.names[KeyCodes::kJoystickButton0 + b];
        AppendNumber(name, AppendText(name, 0, "joystick button "), b);
    }
    for (int joystick = 1; joystick <= KeyCodes::kJoystickCount; ++joystick)
    {
        for (int b = 0; b < KeyCodes::kButtonsPerJoystick; ++b)
        {
            // Joystick 2, button 3 lands on 350 + 20 + 3 = 373; the last one, joystick 16 button
            // 19, on 350 + 300 + 19 = 669.
            char* name =
                table.names[KeyCodes::kFirstJoystickButton + (joystick - 1) * KeyCodes::kButtonsPerJoystick + b];
            int end = AppendText(name, 0, "joystick ");
            end = AppendNumber(name, end, joystick);
            end = AppendText(name, end, " button ");
            AppendNumber(name, end, b);
        }
    }
    return table;
}

constexpr KeyNameTable kKeyCodeNames = MakeKeyNameTable();

// Checks both the index arithmetic and the length: the name has 21 characters, so its terminator
// is at index 21.
static_assert(kKeyCodeNames.names[669][20] == '9' && kKeyCodeNames.names[669][21] == '\0',
              "the last joystick button name fills the table entry");

// Compares the text. The default order would compare addresses, and a caller's string would not
// match a table entry.
struct NameLess
{
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};
typedef core::map<const char*, int32_t, NameLess, kMemInput> NameToKeyMap;

NameToKeyMap* s_KeyNameMap = nullptr;
} // namespace

const char* KeyToName(int32_t code)
{
    return KeyCodes::IsValid(code) ? kKeyCodeNames.names[code] : "";
}

int32_t KeyFromName(const char* name)
{
    // The empty text must be caught here, or the scan below would match the first unnamed code.
    if (name == nullptr || name[0] == '\0')
        return KeyCodes::kNone;
    if (s_KeyNameMap != nullptr)
    {
        NameToKeyMap::const_iterator found = s_KeyNameMap->find(name);
        return found != s_KeyNameMap->end() ? found->second : KeyCodes::kNone;
    }
    // The lowest matching code wins, as in the map, where insert keeps the first entry for a name.
    for (int32_t code = 1; code < KeyCodes::kKeyCount; ++code)
    {
        if (std::strcmp(kKeyCodeNames.names[code], name) == 0)
            return code;
    }
    return KeyCodes::kNone;
}

int32_t KeyFromName(const core::string& name)
{
    // A stored name holding a NUL byte names no key.
    if (std::strlen(name.c_str()) != name.size())
        return KeyCodes::kNone;
    return KeyFromName(name.c_str());
}

void BuildKeyNameMap()
{
    // A second call keeps the existing map.
    if (s_KeyNameMap != nullptr)
        return;
    s_KeyNameMap = VIREL_NEW(NameToKeyMap, kMemInput)();
    for (int32_t code = 1; code < KeyCodes::kKeyCount; ++code)
    {
        if (kKeyCodeNames.names[code][0] != '\0')
            s_KeyNameMap->insert(NameToKeyMap::value_type(kKeyCodeNames.names[code], code));
    }
}

void FreeKeyNameMap()
{
    VIREL_DELETE(s_KeyNameMap, kMemInput);
    s_KeyNameMap = nullptr;
}
