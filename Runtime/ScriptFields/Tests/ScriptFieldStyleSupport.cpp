/*
 * Support for the GUI style tests: managed classes for a style and for a script using it are
 * declared at run time, and a minimal GUI module reports that style class to the serializer.
 * StyleModuleScope installs the module and rebuilds the transfer tables, in that order, and undoes
 * both when it ends. Styles are filled from a seed, wrapped in managed objects whose constructor
 * allocates the native record, and compared member by member after a transfer. The log of names is
 * shared by the whole process.
 */
#include "Runtime/ScriptFields/Tests/ScriptFieldStyleSupport.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Interfaces/IIMGUI.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/ScriptFields/ScriptFieldSerialization.h"
#include "Runtime/ScriptFields/Testing/ScriptFieldTestSupport.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace scriptfieldtest
{
namespace
{
// The native styles live as long as the process, reachable from here.
std::vector<GUIStyleRecord*>& KeptStyles()
{
    // The vector itself is allocated and never deleted, so it is not destroyed at exit and the
    // records stay reachable to the very end.
    static std::vector<GUIStyleRecord*>* s_Styles = new std::vector<GUIStyleRecord*>();
    return *s_Styles;
}

// Runs as the managed constructor, so a style made by NewObject already has a record when NewStyle
// writes into it.
void StyleConstruct(ManagedStyle* self)
{
    self->m_NativeStyle = VIREL_NEW(GUIStyleRecord, kMemScriptManager)();
    KeptStyles().push_back(self->m_NativeStyle);
}

void StyleAfterDeserialize(ManagedStyle* self)
{
    // A wrapper without a record is logged as "?", which keeps the callback from following a null
    // pointer and matches no name that the tests expect.
    AfterDeserializeLog().push_back(self->m_NativeStyle != nullptr ? self->m_NativeStyle->m_Name.c_str() : "?");
}

// Only GetGUIStyleClass matters to the serialization tests; the other overrides do nothing or
// return a fixed value so that the interface can be instantiated.
class StandInGUIModule : public IIMGUI
{
public:
    bool RunGUIMethod(int32_t, ObjectGUIState&, int32_t, int32_t, OzmirtMethod*, OzmirtObject*, int32_t) override
    {
        return false;
    }
    void AddGUIBehaviour(BehaviourListNode&) override {}
    OzmirtClass* GetGUIStyleClass() override { return StyleClass(); }
    void Unused1() override {}
    void Unused2() override {}
    int32_t Unused3() override { return 0; }
    int32_t GetGUITargetDisplays(OzmirtClass*) override { return 1; }
};
// Has no state of its own, so one instance serves each scope in turn.
StandInGUIModule s_Module;
} // namespace

// Declares the class on the first call and hands out the same one later, so the module and the
// script's fields agree on one style class.
OzmirtClass* StyleClass()
{
    static OzmirtClass* s_Class = nullptr;
    if (s_Class != nullptr)
        return s_Class;
    const Assemblies& assemblies = Get();
    s_Class = ozmirt::DeclareClass(assemblies.scripts.image, "VirelEngine", "GUIStyle",
                                   ozmirt::CorlibClass("System", "Object"), sizeof(ManagedStyle));
    // The managed field is called m_Ptr while the struct calls it m_NativeStyle; the offset is
    // what ties the two together.
    ozmirt::AddField(s_Class, "m_Ptr", ozmirt::TypeOf(ozmirt::CorlibClass("System", "IntPtr")),
                     offsetof(ManagedStyle, m_NativeStyle), kOzmirtFieldAttrPrivate);
    ozmirt::AddInstanceMethod<&StyleConstruct>(s_Class, ".ctor");
    ozmirt::AddInstanceMethod<&StyleAfterDeserialize>(s_Class, "InternalOnAfterDeserialize");
    return s_Class;
}

// The fields are declared in the order in which the test expects their callbacks to be logged.
OzmirtClass* StyleScriptClass()
{
    static OzmirtClass* s_Class = nullptr;
    if (s_Class != nullptr)
        return s_Class;
    const Assemblies& assemblies = Get();
    s_Class = ozmirt::DeclareClass(assemblies.scripts.image, "StyleTests", "Skinned", assemblies.core.monoBehaviour,
                                   sizeof(StyleScript));
    OzmirtType* style = ozmirt::TypeOf(StyleClass());
    ozmirt::AddField(s_Class, "m_Style", style, offsetof(StyleScript, m_Style), kOzmirtFieldAttrPublic);
    ozmirt::AddField(s_Class, "m_Unset", style, offsetof(StyleScript, m_Unset), kOzmirtFieldAttrPublic);
    ozmirt::AddField(s_Class, "m_Styles", ArrayTypeOf(StyleClass()), offsetof(StyleScript, m_Styles),
                     kOzmirtFieldAttrPublic);
    return s_Class;
}

StyleModuleScope::StyleModuleScope()
{
    StyleClass();
    // The module must be in place before the tables are built, because they get their style row
    // only while it is there.
    SetIMGUIInterface(&s_Module);
    RegisterScriptFieldTransferTables();
    AfterDeserializeLog().clear();
}

StyleModuleScope::~StyleModuleScope()
{
    // The module goes first and the tables are rebuilt after it; the other way round they would
    // keep the style row. No earlier module is put back, so scopes must not be nested.
    SetIMGUIInterface(nullptr);
    RegisterScriptFieldTransferTables();
}

std::vector<std::string>& AfterDeserializeLog()
{
    static std::vector<std::string> s_Log;
    return s_Log;
}

// Running counters give neighbouring members different values, so exchanged members show. For seed
// 1 the backgrounds are 101 to 108 and the font is 109.
GUIStyleRecord FilledStyle(const char* name, int32_t seed)
{
    GUIStyleRecord style;
    style.m_Name = name;
    int32_t reference = seed * 100;
    float colour = float(seed);
    for (GUIStyleStateRecord GUIStyleRecord::*state : kGUIStyleStates)
    {
        (style.*state).m_Background = ++reference;
        for (float& component : (style.*state).m_TextColor)
            component = (colour += 0.125f);
    }
    // For seed 1 the first offset is {11, -12, 13, 14} and the second starts at 15. Braced
    // initializers are evaluated from left to right, which makes the repeated increments well
    // defined.
    int32_t side = seed * 10;
    for (RectOffset GUIStyleRecord::*offset : kGUIStyleOffsets)
        style.*offset = RectOffset{++side, -(++side), ++side, ++side};
    style.m_Font = ++reference;
    style.m_FontSize = 12 + seed;
    style.m_FontStyle = 2;
    style.m_Alignment = 4 + seed;
    style.m_WordWrap = true;
    style.m_RichText = false;
    style.m_TextClipping = 1;
    style.m_ImagePosition = 3;
    style.m_ContentOffset[0] = 1.5f * float(seed);
    style.m_ContentOffset[1] = -2.0f;
    style.m_FixedWidth = 30.0f + float(seed);
    style.m_FixedHeight = 40.0f;
    style.m_StretchWidth = false;
    style.m_StretchHeight = true;
    return style;
}

// Copies the value into the record that the constructor allocated; the pointer itself stays the
// one that KeptStyles holds.
ManagedStyle* NewStyle(const GUIStyleRecord& value)
{
    ManagedStyle* style = As<ManagedStyle>(NewObject(StyleClass()));
    *style->m_NativeStyle = value;
    return style;
}

StyleScript* NewFilledStyleScript()
{
    StyleScript* script = As<StyleScript>(NewObject(StyleScriptClass()));
    script->m_Style = NewStyle(FilledStyle("Button", 1));
    script->m_Unset = nullptr;
    // Element 1 is left null, to be stored as a default style.
    script->m_Styles = NewArray(StyleClass(), 2);
    ElementAt<ManagedStyle*>(script->m_Styles, 0) = NewStyle(FilledStyle("Item", 2));
    return script;
}

// Uses only non-fatal checks, so one run lists each differing member, and the traces name the
// state or offset it belongs to.
void ExpectSameStyle(const GUIStyleRecord& actual, const GUIStyleRecord& expected)
{
    EXPECT_STREQ(actual.m_Name.c_str(), expected.m_Name.c_str());
    // The bounds 8 here and 4 below must match the tables of members and names, which are indexed
    // side by side; a longer table would be checked only in part.
    for (size_t i = 0; i < 8; ++i)
    {
        SCOPED_TRACE(kGUIStyleStateNames[i]);
        const GUIStyleStateRecord& a = actual.*kGUIStyleStates[i];
        const GUIStyleStateRecord& e = expected.*kGUIStyleStates[i];
        EXPECT_EQ(a.m_Background, e.m_Background);
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(a.m_TextColor[c], e.m_TextColor[c]);
    }
    for (size_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(kGUIStyleOffsetNames[i]);
        const RectOffset& a = actual.*kGUIStyleOffsets[i];
        const RectOffset& e = expected.*kGUIStyleOffsets[i];
        EXPECT_EQ(a.m_Left, e.m_Left);
        EXPECT_EQ(a.m_Right, e.m_Right);
        EXPECT_EQ(a.m_Top, e.m_Top);
        EXPECT_EQ(a.m_Bottom, e.m_Bottom);
    }
    EXPECT_EQ(actual.m_Font, expected.m_Font);
    EXPECT_EQ(actual.m_FontSize, expected.m_FontSize);
    EXPECT_EQ(actual.m_FontStyle, expected.m_FontStyle);
    EXPECT_EQ(actual.m_Alignment, expected.m_Alignment);
    EXPECT_EQ(actual.m_WordWrap, expected.m_WordWrap);
    EXPECT_EQ(actual.m_RichText, expected.m_RichText);
    EXPECT_EQ(actual.m_TextClipping, expected.m_TextClipping);
    EXPECT_EQ(actual.m_ImagePosition, expected.m_ImagePosition);
    EXPECT_EQ(actual.m_ContentOffset[0], expected.m_ContentOffset[0]);
    EXPECT_EQ(actual.m_ContentOffset[1], expected.m_ContentOffset[1]);
    EXPECT_EQ(actual.m_FixedWidth, expected.m_FixedWidth);
    EXPECT_EQ(actual.m_FixedHeight, expected.m_FixedHeight);
    EXPECT_EQ(actual.m_StretchWidth, expected.m_StretchWidth);
    EXPECT_EQ(actual.m_StretchHeight, expected.m_StretchHeight);
}
} // namespace scriptfieldtest
