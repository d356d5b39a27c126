#pragma once
// GUI styles in script fields, for the kinds' tests: a stand-in for the GUI module that reports a
// managed style class of the test assembly (a wrapper owning a GUIStyleRecord, with an
// InternalOnAfterDeserialize that logs the style's name), a script holding a style, a null style
// and an array of styles, and filled styles to compare. Main thread, like the fixtures.

#include "Kits/ozmirt/ozmirt.h"
#include "Runtime/ScriptFields/ScriptFieldNativeTypes.h"
#include "Runtime/ScriptFields/Testing/ScriptFieldTestAssembly.h"

#include <string>
#include <vector>

namespace scriptfieldtest
{
struct ManagedStyle
{
    OzmirtObject header;
    GUIStyleRecord* m_NativeStyle;
};

struct StyleScript
{
    ManagedObject base;
    ManagedStyle* m_Style;
    ManagedStyle* m_Unset;
    OzmirtArray* m_Styles; // GUIStyle[]
};

OzmirtClass* StyleClass();
OzmirtClass* StyleScriptClass();

// The GUI module stands in while the scope lives: the kinds' tables are built again with their
// style row, and without it once the scope ends.
class StyleModuleScope
{
public:
    StyleModuleScope();
    ~StyleModuleScope();
    StyleModuleScope(const StyleModuleScope&) = delete;
    StyleModuleScope& operator=(const StyleModuleScope&) = delete;
};

// The names of the styles InternalOnAfterDeserialize ran on, in order.
std::vector<std::string>& AfterDeserializeLog();

// A style whose every member differs from the default and from other seeds'; its references are
// seed * 100 + 1 to seed * 100 + 9 (the eight backgrounds, then the font).
GUIStyleRecord FilledStyle(const char* name, int32_t seed);
ManagedStyle* NewStyle(const GUIStyleRecord& value);
// A script with m_Style filled (seed 1), m_Unset null and m_Styles = {filled (seed 2), null}.
StyleScript* NewFilledStyleScript();
void ExpectSameStyle(const GUIStyleRecord& actual, const GUIStyleRecord& expected);
} // namespace scriptfieldtest
