/*
 * Builds two managed assemblies out of plain C++ structs and functions, so that managed classes
 * exist without any compiled script code. Get is the way in: it starts the runtime if none is
 * running, runs Declare on the first call and returns the shared class table s_Classes. Declare
 * registers the classes, fields and methods, and also stores some of the handles in the static
 * s_Class members. DeclareEngineHelpers goes through Get first, then adds a second image with
 * stack trace helpers, whose behaviour follows the shared s_Switches.
 */
#include "Runtime/Scripting/Tests/TestAssembly.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Scripting/ManagedRuntime.h"

#include <cstddef>

namespace testassembly
{
// These handles stay null until Declare has run, so a call to Get must come before any use of
// them.
OzmirtClass* Base::s_Class = nullptr;
OzmirtClass* Derived::s_Class = nullptr;
OzmirtClass* Vec2::s_Class = nullptr;
OzmirtClass* AllTypes::s_Class = nullptr;
OzmirtClass* Slot::s_Class = nullptr;
OzmirtClass* Node::s_Class = nullptr;

namespace
{
// A null image field here means "not declared yet"; Get tests it to decide whether to run Declare.
Classes s_Classes = {};

// The object header comes first, so a pointer to the managed object is also a pointer to this
// struct and offsetof gives the field offset to register.
struct Counter
{
    OzmirtObject header;
    int32_t m_Value;
};

// Answers 1 where DerivedSpeak answers 2, so the result of a virtual call shows which
// implementation ran.
int32_t BaseSpeak(Base*)
{
    return 1;
}

int32_t DerivedSpeak(Derived*)
{
    return 2;
}

int32_t Add(int32_t a, int32_t b)
{
    return a + b;
}

// Registered as "Pick" without parameters, while Derived has a "Pick" with one. A lookup by name
// has to take the parameter count into account to tell them apart.
int32_t BasePickNone(Base*)
{
    return 10;
}

int32_t DerivedPickOne(Derived*, int32_t value)
{
    return value;
}

int32_t BaseStaticPick()
{
    return 30;
}

// Converts the managed text to an engine string, appends it and creates a new managed string:
// "Ann" gives "Hello, Ann".
OzmirtString* Greet(OzmirtString* name)
{
    core::string text = "Hello, ";
    text += ManagedRuntime::StringToEngineString(name);
    return ozmirt_string_new(text.c_str());
}

bool Negate(bool value)
{
    return !value;
}

float Scale(float value, float factor)
{
    return value * factor;
}

void SetOut(int32_t* out, int32_t value)
{
    *out = value * 2;
}

int32_t BaseHealth(Base* self)
{
    return self->m_Health;
}

// self points straight at x and y, with no object header in front, because Vec2 is a value type.
// For (3, 4) the result is 9 + 16 = 25.
float Vec2Length2(Vec2* self)
{
    return self->x * self->x + self->y * self->y;
}

float Vec2Dot(Vec2 a, Vec2 b)
{
    return a.x * b.x + a.y * b.y;
}

// Receives the enum as its underlying int32, so a stored value of 2 gives 102. Declare registers
// it as "ColorToInt" with Color as the parameter type.
int32_t ModeToInt(int32_t mode)
{
    return mode + 100;
}

// The message is passed as an argument to "%s" and not as the format itself, so a percent sign in
// it stays plain text.
void ThrowInvalid(OzmirtString* message)
{
    ManagedRuntime::RaiseException(kManagedExceptionInvalidOperation, "%s",
                                   ManagedRuntime::StringToEngineString(message).c_str());
}

void RaiseKind(int32_t kind, OzmirtString* message)
{
    ManagedRuntime::RaiseException(ManagedExceptionKind(kind), "%s",
                                   ManagedRuntime::StringToEngineString(message).c_str());
}

// Raises indirectly: the exception starts in a second managed call, made through the runtime, and
// has to pass through this method's frame.
void CallsThrow(OzmirtString* message)
{
    OzmirtMethod* method = ManagedRuntime::FindMethod(s_Classes.thrower, "ThrowInvalid", 1);
    // A string is a reference type, so the slot holds the object pointer itself. The null passed
    // below stands for the missing instance, as ThrowInvalid is static.
    void* arguments[1] = {message};
    ozmirt::CallManaged(method, nullptr, arguments);
}

// The non-zero value tells an object whose constructor ran from one that still holds zeroed
// memory.
void CounterConstruct(Counter* self)
{
    self->m_Value = 42;
}

void ThrowingConstruct(OzmirtObject*)
{
    ManagedRuntime::RaiseArgumentNullException("target");
}

// One instance shared by all callers of DeclareEngineHelpers. Switches and the call count keep
// their values from one caller to the next until someone resets them.
EngineHelperSwitches s_Switches;
bool s_HelpersDeclared = false;

void ExtractStringFromExceptionInternal(OzmirtObject* exception, OzmirtString** message, OzmirtString** trace)
{
    // Raised before either output is written, so message and trace keep what the caller put there.
    if (s_Switches.extractThrows)
        ozmirt::RaiseManaged("System", "NotSupportedException", "no text today");
    // Takes the class of the object itself, so the text names the actual exception type, for
    // example "System.FormatException: bad trace".
    OzmirtClass* klass = ozmirt_object_get_class(exception);
    core::string text = ozmirt_class_get_namespace(klass);
    text += ".";
    text += ozmirt_class_get_name(klass);
    text += ": ";
    text += ManagedRuntime::StringToEngineString(ozmirt_exception_get_message(exception));
    *message = ozmirt_string_new(text.c_str());
    *trace = ozmirt_exception_get_stack_trace(exception);
}

OzmirtString* PostprocessStacktrace(OzmirtString* text, bool)
{
    // Counted before the possible throw, so failed calls are included.
    ++s_Switches.postprocessCalls;
    if (s_Switches.postprocessThrows)
        ozmirt::RaiseManaged("System", "FormatException", "bad trace");
    return text;
}

void SetProjectFolder(OzmirtString*) {}

OzmirtString* ExtractStackTrace()
{
    return ozmirt_string_new("Game.Script:Update ()");
}

// Field offsets are taken from the C++ structs, so a change to a struct's fields needs the
// matching change here. A class must be declared before it serves as a parent, a field type or an
// attribute.
void Declare()
{
    Classes& c = s_Classes;
    c.image = ozmirt_image_create("TestAssembly.dll");
    OzmirtClass* object = ozmirt::CorlibClass("System", "Object");
    OzmirtClass* attribute = ozmirt::CorlibClass("System", "Attribute");

    c.speaker = ozmirt::DeclareInterface(c.image, "Game", "ISpeaker");
    // An interface method has no body, hence the abstract flag and the null function.
    ozmirt::AddMethod(c.speaker, "Speak", ozmirt::TypeOf(ozmirt::CorlibClass("System", "Int32")), {},
                      kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual | kOzmirtMethodAttrAbstract, nullptr);
    c.marker = ozmirt::DeclareClass(c.image, "Game", "MarkerAttribute", attribute, kOzmirtObjectHeaderSize);

    c.base = ozmirt::DeclareClass(c.image, "Game", "Base", object, sizeof(Base));
    Base::s_Class = c.base;
    ozmirt::AddInterface(c.base, c.speaker);
    ozmirt::AddField(c.base, "m_Health", ozmirt::TypeOf(ozmirt::CorlibClass("System", "Int32")),
                     offsetof(Base, m_Health));
    ozmirt::AddInstanceMethod<&BaseSpeak>(c.base, "Speak", kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual);
    ozmirt::AddInstanceMethod<&BasePickNone>(c.base, "Pick");
    ozmirt::AddStaticMethod<&BaseStaticPick>(c.base, "Choose");
    ozmirt::AddInstanceMethod<&BaseHealth>(c.base, "GetHealth");

    c.derived = ozmirt::DeclareClass(c.image, "Game", "Derived", c.base, sizeof(Derived));
    Derived::s_Class = c.derived;
    ozmirt::AddAttribute(c.derived, c.marker);
    ozmirt::AddField(c.derived, "m_Speed", ozmirt::TypeOf(ozmirt::CorlibClass("System", "Single")),
                     offsetof(Derived, m_Speed));
    // Same name, signature and virtual flag as Base's "Speak", which makes it an override and not
    // a separate method.
    ozmirt::AddInstanceMethod<&DerivedSpeak>(c.derived, "Speak", kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual);
    ozmirt::AddInstanceMethod<&DerivedPickOne>(c.derived, "Pick");
    // Reuses the function under the name of Base's static "Choose", so one name stands for a
    // static method without parameters on Base and an instance method with one on Derived.
    ozmirt::AddInstanceMethod<&DerivedPickOne>(c.derived, "Choose");
    ozmirt::AddStaticMethod<&Add>(c.derived, "Add");
    ozmirt::AddStaticMethod<&Greet>(c.derived, "Greet");
    ozmirt::AddStaticMethod<&Negate>(c.derived, "Negate");
    ozmirt::AddStaticMethod<&Scale>(c.derived, "Scale");
    ozmirt::AddStaticMethod<&SetOut>(c.derived, "SetOut");

    // Three levels of nesting: Inner and Deep pass an empty namespace and are placed by their
    // declaring class, so "Game.Util" is given on Outer alone.
    c.outer = ozmirt::DeclareClass(c.image, "Game.Util", "Outer", object, kOzmirtObjectHeaderSize);
    c.inner = ozmirt::DeclareClass(c.image, "", "Inner", object, kOzmirtObjectHeaderSize, kOzmirtTypeAttrNestedPublic,
                                   c.outer);
    c.deep = ozmirt::DeclareClass(c.image, "", "Deep", object, kOzmirtObjectHeaderSize, kOzmirtTypeAttrNestedPublic,
                                  c.inner);
    ozmirt::AddStaticMethod<&Add>(c.deep, "Add");

    c.vec2 = ozmirt::DeclareValueType(c.image, "Game", "Vec2", sizeof(Vec2));
    Vec2::s_Class = c.vec2;
    OzmirtType* single = ozmirt::TypeOf(ozmirt::CorlibClass("System", "Single"));
    // The struct has no header, yet value type fields are registered at their boxed position, so
    // the header size is added: x lies at header + 0 and y at header + 4.
    ozmirt::AddField(c.vec2, "x", single, kOzmirtObjectHeaderSize + offsetof(Vec2, x));
    ozmirt::AddField(c.vec2, "y", single, kOzmirtObjectHeaderSize + offsetof(Vec2, y));
    ozmirt::AddInstanceMethod<&Vec2Length2>(c.vec2, "Length2");
    ozmirt::AddStaticMethod<&Vec2Dot>(c.vec2, "Dot");

    c.mode = ozmirt::DeclareEnum(c.image, "Game", "Mode", ozmirt::CorlibClass("System", "Int16"));
    c.color = ozmirt::DeclareEnum(c.image, "Game", "Color", ozmirt::CorlibClass("System", "Int32"), c.outer);
    // The C++ parameter is a plain int32_t, from which Color cannot be deduced, so the signature
    // is spelled out.
    ozmirt::AddStaticMethodTyped<&ModeToInt>(
        c.derived, "ColorToInt", ozmirt::TypeOf(ozmirt::CorlibClass("System", "Int32")), {ozmirt::TypeOf(c.color)});

    c.allTypes = ozmirt::DeclareClass(c.image, "Game", "AllTypes", object, sizeof(AllTypes));
    AllTypes::s_Class = c.allTypes;
    struct FieldRow
    {
        const char* name;
        OzmirtClass* klass;
        int32_t offset;
    };
    // Each row ties a managed name and type to the C++ member at that offset; a new member of
    // AllTypes needs a row here. Vec2 and Mode must already be declared, since their handles are
    // used as field types.
    const FieldRow rows[] = {
        {"m_Bool", ozmirt::CorlibClass("System", "Boolean"), offsetof(AllTypes, m_Bool)},
        {"m_Char", ozmirt::CorlibClass("System", "Char"), offsetof(AllTypes, m_Char)},
        {"m_SByte", ozmirt::CorlibClass("System", "SByte"), offsetof(AllTypes, m_SByte)},
        {"m_Byte", ozmirt::CorlibClass("System", "Byte"), offsetof(AllTypes, m_Byte)},
        {"m_Short", ozmirt::CorlibClass("System", "Int16"), offsetof(AllTypes, m_Short)},
        {"m_UShort", ozmirt::CorlibClass("System", "UInt16"), offsetof(AllTypes, m_UShort)},
        {"m_Int", ozmirt::CorlibClass("System", "Int32"), offsetof(AllTypes, m_Int)},
        {"m_UInt", ozmirt::CorlibClass("System", "UInt32"), offsetof(AllTypes, m_UInt)},
        {"m_Long", ozmirt::CorlibClass("System", "Int64"), offsetof(AllTypes, m_Long)},
        {"m_ULong", ozmirt::CorlibClass("System", "UInt64"), offsetof(AllTypes, m_ULong)},
        {"m_Float", ozmirt::CorlibClass("System", "Single"), offsetof(AllTypes, m_Float)},
        {"m_Double", ozmirt::CorlibClass("System", "Double"), offsetof(AllTypes, m_Double)},
        {"m_String", ozmirt::CorlibClass("System", "String"), offsetof(AllTypes, m_String)},
        {"m_Object", object, offsetof(AllTypes, m_Object)},
        {"m_Vec", c.vec2, offsetof(AllTypes, m_Vec)},
        {"m_Mode", c.mode, offsetof(AllTypes, m_Mode)},
        {"m_Ints", ozmirt_array_class_get(ozmirt::CorlibClass("System", "Int32"), 1), offsetof(AllTypes, m_Ints)},
    };
    for (const FieldRow& row : rows)
        ozmirt::AddField(c.allTypes, row.name, ozmirt::TypeOf(row.klass), row.offset);

    c.thrower = ozmirt::DeclareClass(c.image, "Game", "Thrower", object, kOzmirtObjectHeaderSize);
    ozmirt::AddStaticMethod<&ThrowInvalid>(c.thrower, "ThrowInvalid");
    ozmirt::AddStaticMethod<&CallsThrow>(c.thrower, "CallsThrow");
    ozmirt::AddStaticMethod<&RaiseKind>(c.thrower, "RaiseKind");
    ozmirt::AddInstanceMethod<&ThrowingConstruct>(c.thrower, ".ctor");

    // Slot has a Node field and Node has a Slot field, so both classes are declared before either
    // gets its fields.
    c.slot = ozmirt::DeclareValueType(c.image, "Game", "Slot", sizeof(Slot));
    Slot::s_Class = c.slot;
    c.node = ozmirt::DeclareClass(c.image, "Game", "Node", c.base, sizeof(Node));
    Node::s_Class = c.node;
    ozmirt::AddField(c.slot, "m_Target", ozmirt::TypeOf(c.node), kOzmirtObjectHeaderSize + offsetof(Slot, m_Target));
    ozmirt::AddField(c.slot, "m_Count", ozmirt::TypeOf(ozmirt::CorlibClass("System", "Int32")),
                     kOzmirtObjectHeaderSize + offsetof(Slot, m_Count));
    ozmirt::AddField(c.node, "m_Next", ozmirt::TypeOf(c.node), offsetof(Node, m_Next));
    ozmirt::AddField(c.node, "m_Children", ozmirt::TypeOf(ozmirt_array_class_get(c.node, 1)),
                     offsetof(Node, m_Children));
    // Embedded by value. Node is a class whose struct already begins with the header inside Base,
    // so no header size is added, unlike for Slot's own fields above.
    ozmirt::AddField(c.node, "m_Slot", ozmirt::TypeOf(c.slot), offsetof(Node, m_Slot));
    ozmirt::AddField(c.node, "m_Other", ozmirt::TypeOf(object), offsetof(Node, m_Other));
    // Static fields live in a block of their own, laid out as NodeStatics. The offset of s_Root
    // counts from the start of that block, not from an object.
    ozmirt::SetStaticDataSize(c.node, sizeof(NodeStatics));
    ozmirt::AddField(c.node, "s_Root", ozmirt::TypeOf(c.node), offsetof(NodeStatics, s_Root),
                     kOzmirtFieldAttrPublic | kOzmirtFieldAttrStatic);

    c.counter = ozmirt::DeclareClass(c.image, "Game", "Counter", object, sizeof(Counter));
    ozmirt::AddField(c.counter, "m_Value", ozmirt::TypeOf(ozmirt::CorlibClass("System", "Int32")),
                     offsetof(Counter, m_Value));
    ozmirt::AddInstanceMethod<&CounterConstruct>(c.counter, ".ctor");
}
} // namespace

EngineHelperSwitches& DeclareEngineHelpers()
{
    // Called for its effect: the runtime has to be running before the image and classes below can
    // be created.
    Get();
    if (!s_HelpersDeclared)
    {
        s_HelpersDeclared = true;
        OzmirtImage* image = ozmirt_image_create("VirelEngine.dll");
        OzmirtClass* utility = ozmirt::DeclareClass(image, "VirelEngine", "StackTraceUtility",
                                                    ozmirt::CorlibClass("System", "Object"), kOzmirtObjectHeaderSize);
        OzmirtClass* string = ozmirt::CorlibClass("System", "String");
        // The two OzmirtString** outputs are declared as by-reference strings, and the exception
        // as System.Object, through an explicit signature.
        ozmirt::AddStaticMethodTyped<&ExtractStringFromExceptionInternal>(
            utility, "ExtractStringFromExceptionInternal", ozmirt::TypeOf(ozmirt::CorlibClass("System", "Void")),
            {ozmirt::TypeOf(ozmirt::CorlibClass("System", "Object")), ozmirt::ByRefTypeOf(string),
             ozmirt::ByRefTypeOf(string)});
        ozmirt::AddStaticMethod<&PostprocessStacktrace>(utility, "PostprocessStacktrace");
        ozmirt::AddStaticMethod<&SetProjectFolder>(utility, "SetProjectFolder");
        ozmirt::AddStaticMethod<&ExtractStackTrace>(utility, "ExtractStackTrace");
    }
    return s_Switches;
}

const Classes& Get()
{
    // A runtime that is already running is used as it is, without a second initialization.
    if (!ozmirt_is_running())
        ManagedRuntime::Initialize("Managed", "Managed", 0, nullptr);
    if (s_Classes.image == nullptr)
        Declare();
    return s_Classes;
}
} // namespace testassembly
