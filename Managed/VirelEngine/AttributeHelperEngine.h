#pragma once
// The attributes scripts put on their component classes, and AttributeHelperEngine, whose four
// static questions the scripting bridge asks about a script class (passed and answered as
// System.Type objects):
//   GetParentTypeDisallowingMultipleInclusion: of the chain from the class up to (not
//     including) MonoBehaviour, the class nearest to MonoBehaviour that declares
//     SingleInstanceComponentAttribute; null when none does (or for null).
//   GetRequiredComponents: the component types the chain's NeedsComponentAttributes name
//     (non-null slots, class by class from the given one up, each class's attributes in order),
//     as a Type[]; null when none. A class whose base is MonoBehaviour and which is the first
//     of the walk to declare anything, declaring exactly one attribute, answers that
//     attribute's three slots as they are, nulls included.
//   CheckIsEditorScript: whether a class of that chain declares RunInEditorAttribute.
//   GetDefaultExecutionOrderFor: the order of the first DefaultExecutionOrder attribute the
//     class has, its bases' included; 0 without one.
// Each class's own attributes are read without those of its bases, except for the order.

#include "Kits/ozmirt/ozmirt.h"

#include <cstdint>

namespace VirelEngine
{
struct SystemType;

// VirelEngine.NeedsComponentAttribute: three type slots, any of which may be null, in order.
struct NeedsComponentAttribute
{
    OzmirtObject header;
    SystemType* m_Type0;
    SystemType* m_Type1;
    SystemType* m_Type2;
    static OzmirtClass* s_Class;
};

// VirelEngine.DefaultExecutionOrder: the order, read through get_order.
struct DefaultExecutionOrder
{
    OzmirtObject header;
    int32_t m_Order;
    static OzmirtClass* s_Class;
};

// VirelEngine.MenuPathAttribute: a menu path and an order (0 unless given). Only tools read it.
struct MenuPathAttribute
{
    OzmirtObject header;
    OzmirtString* m_Path;
    int32_t m_Order;
    static OzmirtClass* s_Class;
};

// Data-only attributes that tools read; the player never looks at them.
// VirelEngine.ToolOnlyAttribute and VirelEngine.KeepForToolsAttribute: no data.
// VirelEngine.ToolLevelAttribute: its public "level", 1 unless set after construction.
struct ToolLevelAttribute
{
    OzmirtObject header;
    int32_t level;
    static OzmirtClass* s_Class;
};

// VirelEngine.ToolDefaultValueAttribute: one value (get_Value). Two are equal when both values
// are null or the values are equal by their own equality; the hash is the value's (0 for null).
struct ToolDefaultValueAttribute
{
    OzmirtObject header;
    OzmirtObject* m_Value;
    static OzmirtClass* s_Class;
};

// VirelEngine.NativeClassNameAttribute: the native class a managed class stands for
// (get_Name, set_Name).
struct NativeClassNameAttribute
{
    OzmirtObject header;
    OzmirtString* m_Name;
    static OzmirtClass* s_Class;
};

// VirelEngine.ValueRangeAttribute: the minimum and maximum an editor offers for a serialized
// script field; nothing at run time reads them.
struct ValueRangeAttribute
{
    OzmirtObject header;
    float min;
    float max;
    static OzmirtClass* s_Class;
};

struct SingleInstanceComponentAttribute
{
    OzmirtObject header;
    static OzmirtClass* s_Class;
};

struct RunInEditorAttribute
{
    OzmirtObject header;
    static OzmirtClass* s_Class;
};

// The class initialiser makes one one-element array of each of the three component attributes
// (each holding a new attribute), kept in these statics.
struct AttributeHelperEngineStatics
{
    OzmirtArray* singleInstanceAttributes;
    OzmirtArray* runInEditorAttributes;
    OzmirtArray* needsComponentAttributes;
};

struct AttributeHelperEngine
{
    static OzmirtClass* s_Class;
    // The statics, the class initialised first.
    static AttributeHelperEngineStatics* Statics();

    static SystemType* GetParentTypeDisallowingMultipleInclusion(SystemType* type);
    static OzmirtArray* GetRequiredComponents(SystemType* type);
    static bool CheckIsEditorScript(SystemType* type);
    static int32_t GetDefaultExecutionOrderFor(SystemType* type);
};
} // namespace VirelEngine
