#pragma once
// A small managed assembly declared in C++ for the scripting tests: "TestAssembly.dll" with
// classes in the namespaces "Game" and "Game.Util", nesting, value types, enums, virtual and
// static methods, one field of each element type and methods that throw.

#include "Kits/ozmirt/ozmirt.h"

#include <cstdint>

namespace testassembly
{
struct Base
{
    OzmirtObject header;
    int32_t m_Health;
    static OzmirtClass* s_Class;
};

struct Derived
{
    Base base;
    float m_Speed;
    static OzmirtClass* s_Class;
};

struct Vec2
{
    float x;
    float y;
    static OzmirtClass* s_Class;
};

struct AllTypes
{
    OzmirtObject header;
    bool m_Bool;
    char16_t m_Char;
    int8_t m_SByte;
    uint8_t m_Byte;
    int16_t m_Short;
    uint16_t m_UShort;
    int32_t m_Int;
    uint32_t m_UInt;
    int64_t m_Long;
    uint64_t m_ULong;
    float m_Float;
    double m_Double;
    OzmirtString* m_String;
    OzmirtObject* m_Object;
    Vec2 m_Vec;
    int16_t m_Mode;
    OzmirtArray* m_Ints;
    static OzmirtClass* s_Class;
};

struct Node;
struct Slot
{
    Node* m_Target;
    int32_t m_Count;
    static OzmirtClass* s_Class;
};

// An object graph for the reachability walk: derives from Base, refers to other nodes directly,
// through an array, through an embedded value and through an object of another class.
struct Node
{
    Base base;
    Node* m_Next;
    OzmirtArray* m_Children;
    Slot m_Slot;
    OzmirtObject* m_Other;
    static OzmirtClass* s_Class;
};

struct NodeStatics
{
    Node* s_Root;
};

struct Classes
{
    OzmirtImage* image;
    OzmirtClass* base;
    OzmirtClass* derived;
    OzmirtClass* outer;
    OzmirtClass* inner;
    OzmirtClass* deep;
    OzmirtClass* vec2;
    OzmirtClass* mode;  // enum backed by int16
    OzmirtClass* color; // enum backed by int32
    OzmirtClass* allTypes;
    OzmirtClass* thrower;
    OzmirtClass* counter;
    OzmirtClass* speaker; // interface implemented by Base
    OzmirtClass* marker;  // attribute on Derived
    OzmirtClass* slot;
    OzmirtClass* node;
};

// Starts the runtime when needed and declares the assembly once; later calls return it.
const Classes& Get();

// Declares, once, a "VirelEngine.dll" with the script helpers StackTraceUtility relies on:
// exception text "Class: message" and the runtime's frames, post-processing that keeps the text,
// and "ExtractStackTrace" answering "Game.Script:Update ()". The switches make them throw.
struct EngineHelperSwitches
{
    bool extractThrows = false;
    bool postprocessThrows = false;
    int postprocessCalls = 0;
};
EngineHelperSwitches& DeclareEngineHelpers();
} // namespace testassembly
