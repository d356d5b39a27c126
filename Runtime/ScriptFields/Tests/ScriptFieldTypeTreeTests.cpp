/*
 * Checks the type tree that describing a script object's fields yields, and ties it to the bytes a
 * streamed write of the same object gives. An expected tree is a flat list of rows in pre-order,
 * where depth alone tells the parent; small helpers append the shapes that recur, and the
 * comparison pairs rows with nodes by index. The actual tree comes from running
 * TransferScriptFields with a TypeTreeTransfer under a root opened by hand. Two tests run the same
 * function with a BinaryWriteTransfer as well and walk the written bytes by the tree, which must
 * end exactly at the end of the data.
 */
#include "Runtime/ScriptFields/ScriptFieldSerialization.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/BlockMemoryCacheWriter.h"
#include "Runtime/ScriptFields/Tests/ScriptFieldStyleSupport.h"
#include "Runtime/ScriptFields/Testing/ScriptFieldTestAssembly.h"
#include "Runtime/ScriptFields/Testing/ScriptFieldTestSupport.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
using namespace scriptfieldtest;

// Marks a node whose value is followed by padding to a multiple of 4.
const uint32_t kAlign = kTypeTreeAlignBytes;
// In the expected rows a node has this flag when some node below it has kAlign, so adding an
// aligned member means setting it on all the parents up to the root.
const uint32_t kChildAligns = kTypeTreeAnyChildAligns;
// Carried by the compact vector node as well as by its members; AddCompact sets it on both.
const uint32_t kCompact = 0x200000;
const uint32_t kBool = kScriptFieldMetaBoolean;
const uint32_t kChar = kScriptFieldMetaChar;
const uint32_t kFixed = kScriptFieldMetaFixedBuffer;

// One node of the expected tree. The parent of a row is the nearest earlier row whose depth is one
// less, so moving a row can silently change what it belongs to.
struct ExpectedNode
{
    int depth;
    std::string type;
    std::string name;
    // The sum of the sizes below the node, or -1 as soon as something below has a variable length.
    // Padding is not counted. AABB, for example, is 12 + 12 = 24, while a class that holds a
    // string is -1.
    int32_t byteSize;
    uint32_t metaFlags;
    // The last two members have defaults, so a plain row stops after its flags.
    int version = 1;
    bool isArray = false;
};
typedef std::vector<ExpectedNode> ExpectedTree;

// Shapes that recur inside the table: the string layout, the compact vector layouts and a
// reference, each at a depth and carrying the flags inherited from above.
void AddString(ExpectedTree& rows, int depth, const std::string& name, uint32_t inherited, uint32_t ownAlign = 0)
{
    // The string node has no bit 1 of its own; it starts at the rows below, on top of whatever was
    // inherited. With inherited 0 the flags are kChildAligns, then 1 | kAlign, then 1 and 1.
    rows.push_back({depth, "string", name, -1, inherited | kChildAligns | ownAlign});
    // Padding belongs to the Array because it follows the characters: "hello" takes 4 + 5 + 3 = 12
    // bytes. The version 1 is spelled out because positional initialization can't reach isArray
    // without it.
    rows.push_back({depth + 1, "Array", "Array", -1, inherited | 1 | kAlign, 1, true});
    rows.push_back({depth + 2, "int", "size", 4, inherited | 1});
    rows.push_back({depth + 2, "char", "data", 1, inherited | 1});
}

// Appends a node and its members, taking the size from the number of names: three give 12 bytes,
// four give 16. This holds for 4-byte members, which is also the size each member row gets.
// memberFlags goes to the members and not to the node itself, as the color rows need.
void AddCompact(ExpectedTree& rows, int depth, const std::string& type, const std::string& name,
                const std::vector<std::string>& members, const std::string& memberType, uint32_t inherited,
                uint32_t memberFlags = 0)
{
    rows.push_back({depth, type, name, static_cast<int32_t>(4 * members.size()), inherited | kCompact});
    for (const std::string& member : members)
        rows.push_back({depth + 1, memberType, member, 4, inherited | kCompact | memberFlags});
}

// The size is the 4-byte file id plus the 8-byte path id, with no gap between them. The type is a
// parameter because it names the field's declared class, as in PPtr<$Object> and PPtr<$Texture2D>.
// No row here is aligned, so an array of references needs no alignment flags either.
void AddReference(ExpectedTree& rows, int depth, const std::string& type, const std::string& name, uint32_t inherited)
{
    rows.push_back({depth, type, name, 12, inherited});
    rows.push_back({depth + 1, "int", "m_FileID", 4, inherited | 1});
    rows.push_back({depth + 1, "SInt64", "m_PathID", 8, inherited | 1});
}

// A fixed buffer is described as a vector with a size row, although its length never changes, and
// kFixed is on all four rows. Pass small for elements narrower than 4 bytes: the vector node then
// has an align flag besides the one on its Array, as ordinary arrays of 1- and 2-byte elements do.
void AddFixedBuffer(ExpectedTree& rows, int depth, const std::string& name, const std::string& elementType,
                    int32_t elementSize, bool small)
{
    rows.push_back({depth, "vector", name, -1, kFixed | kChildAligns | (small ? kAlign : 0)});
    rows.push_back({depth + 1, "Array", "Array", -1, kFixed | kAlign, 1, true});
    rows.push_back({depth + 2, "int", "size", 4, kFixed});
    rows.push_back({depth + 2, elementType, "data", elementSize, kFixed});
}

// The depth is a parameter because the same fields appear at depth 2 below m_Nested and at depth 4
// below the element of m_NestedArray.
void AddNestedClassFields(ExpectedTree& rows, int depth)
{
    rows.push_back({depth, "int", "m_Value", 4, 0});
    AddString(rows, depth, "m_Name", 0);
}

// The two buffers cover both cases of AddFixedBuffer: 4-byte ints without the extra align flag,
// and 2-byte shorts with it.
void AddNestedStructFields(ExpectedTree& rows, int depth)
{
    rows.push_back({depth, "float", "m_X", 4, 0});
    rows.push_back({depth, "int", "m_Y", 4, 0});
    AddFixedBuffer(rows, depth, "m_Buffer", "int", 4, false);
    AddFixedBuffer(rows, depth, "m_Shorts", "SInt16", 2, true);
}

// The number of names matters as much as their spelling, since AddCompact derives the node's byte
// size from it.
const std::vector<std::string> kXYZ = {"x", "y", "z"};
const std::vector<std::string> kXY = {"x", "y"};
const std::vector<std::string> kXYZW = {"x", "y", "z", "w"};

// Every node of the tree of Game.AllFields under a "Base" root, in order.
ExpectedTree AllFieldsTree()
{
    // Rows have to follow the order in which the fields are transferred, because ExpectTree pairs
    // them with the nodes by index. A new field in AllFields needs its rows at the matching place
    // here.
    ExpectedTree t;
    t.push_back({0, "MonoBehaviour", "Base", -1, kChildAligns});
    t.push_back({1, "int", "m_Int32", 4, 0});
    // A bool has the same type and size as m_Byte further down, and just the kBool flag tells them
    // apart. Numbers narrower than 4 bytes carry kAlign when they are fields of their own, but not
    // as array elements.
    t.push_back({1, "UInt8", "m_Boolean", 1, kBool | kAlign});
    t.push_back({1, "float", "m_Single", 4, 0});
    AddString(t, 1, "m_String", 0);
    AddCompact(t, 1, "Vector3f", "m_Vector3", kXYZ, "float", 0);
    AddCompact(t, 1, "int3_storage", "m_Vector3Int", kXYZ, "int", 0);
    AddCompact(t, 1, "Vector2f", "m_Vector2", kXY, "float", 0);
    AddCompact(t, 1, "int2_storage", "m_Vector2Int", kXY, "int", 0);
    AddCompact(t, 1, "Quaternionf", "m_Quaternion", kXYZW, "float", 0);
    // The trailing 1 is put on the members alone, so r, g, b and a have a bit that the members of
    // the vectors above lack.
    AddCompact(t, 1, "ColorRGBA", "m_Color", {"r", "g", "b", "a"}, "float", 0, 1);
    // The box itself is not compact; the flag starts at the two vectors inside it, whose 12 bytes
    // each make up the 24.
    t.push_back({1, "AABB", "m_Bounds", 24, 0});
    AddCompact(t, 2, "Vector3f", "m_Center", kXYZ, "float", 0);
    AddCompact(t, 2, "Vector3f", "m_Extent", kXYZ, "float", 0);
    t.push_back({1, "BoundsInt", "m_BoundsInt", 24, 0});
    AddCompact(t, 2, "int3_storage", "m_Position", kXYZ, "int", 0);
    AddCompact(t, 2, "int3_storage", "m_Size", kXYZ, "int", 0);
    t.push_back({1, "UInt8", "m_Byte", 1, kAlign});
    t.push_back({1, "SInt16", "m_Int16", 2, kAlign});
    t.push_back({1, "SInt64", "m_Int64", 8, 0});
    // As with bool, the flag is what separates a char from the plain UInt16 of m_UInt16.
    t.push_back({1, "UInt16", "m_Char", 2, kChar | kAlign});
    AddCompact(t, 1, "Vector4f", "m_Vector4", kXYZW, "float", 0);
    // The last value is the version. Rectf has 2 where RectInt, with the same four members, keeps
    // the default of 1.
    t.push_back({1, "Rectf", "m_Rect", 16, 0, 2});
    for (const char* member : {"x", "y", "width", "height"})
        t.push_back({2, "float", member, 4, 0});
    t.push_back({1, "RectInt", "m_RectInt", 16, 0});
    for (const char* member : {"x", "y", "width", "height"})
        t.push_back({2, "int", member, 4, 0});
    t.push_back({1, "Matrix4x4f", "m_Matrix4x4", 64, 0});
    // The names go row by row, so e01 is the second float and e10 the fifth. The write tests check
    // the same order in the bytes.
    for (const char* member : {"e00", "e01", "e02", "e03", "e10", "e11", "e12", "e13", "e20", "e21", "e22", "e23",
                               "e30", "e31", "e32", "e33"})
        t.push_back({2, "float", member, 4, 0});
    // Shares its type name with m_Color but holds one packed 4-byte member instead of four floats,
    // so size, version and children must all be compared to tell the two apart.
    t.push_back({1, "ColorRGBA", "m_Color32", 4, 0, 2});
    t.push_back({2, "unsigned int", "rgba", 4, 1});
    t.push_back({1, "BitField", "m_LayerMask", 4, 0, 2});
    t.push_back({2, "unsigned int", "m_Bits", 4, 0x400001});
    // Typed "string" yet with a fixed size of 4 and a single int below, unlike the rows of
    // AddString. Code that goes by the type name alone would mistake it for text.
    t.push_back({1, "string", "m_PropertyName", 4, kChildAligns});
    t.push_back({2, "int", "id", 4, kAlign});

    t.push_back({1, "AnimationCurve", "m_AnimationCurve", -1, kChildAligns, 2});
    // Everything below the curve node carries bit 1, but the curve node itself does not. Each key
    // is four floats, hence 16 bytes, and the three ints follow the whole key array.
    t.push_back({2, "vector", "m_Curve", -1, 1 | kChildAligns});
    t.push_back({3, "Array", "Array", -1, 1 | kAlign, 1, true});
    t.push_back({4, "int", "size", 4, 1});
    t.push_back({4, "Keyframe", "data", 16, 1, 2});
    for (const char* member : {"time", "value", "inSlope", "outSlope"})
        t.push_back({5, "float", member, 4, 1});
    for (const char* member : {"m_PreInfinity", "m_PostInfinity", "m_RotationOrder"})
        t.push_back({2, "int", member, 4, 1});

    // 8 keys of 16 bytes, 16 times of 2, the mode and the two counts.
    t.push_back({1, "Gradient", "m_Gradient", 8 * 16 + 16 * 2 + 4 + 2, kChildAligns, 2});
    for (int i = 0; i < 8; ++i)
        AddCompact(t, 2, "ColorRGBA", "key" + std::to_string(i), {"r", "g", "b", "a"}, "float", 1, 1);
    for (int i = 0; i < 8; ++i)
        t.push_back({2, "UInt16", "ctime" + std::to_string(i), 2, 1});
    for (int i = 0; i < 8; ++i)
        t.push_back({2, "UInt16", "atime" + std::to_string(i), 2, 1});
    t.push_back({2, "int", "m_Mode", 4, 1});
    t.push_back({2, "UInt8", "m_NumColorKeys", 1, 1});
    // This align flag is the reason for kChildAligns on the Gradient node. The members add up to
    // 166 bytes, which the stored form pads to 168.
    t.push_back({2, "UInt8", "m_NumAlphaKeys", 1, 1 | kAlign});

    t.push_back({1, "RectOffset", "m_RectOffset", 16, 0});
    for (const char* member : {"m_Left", "m_Right", "m_Top", "m_Bottom"})
        t.push_back({2, "int", member, 4, 0});
    t.push_back({1, "SInt8", "m_SByte", 1, kAlign});
    t.push_back({1, "UInt16", "m_UInt16", 2, kAlign});
    t.push_back({1, "unsigned int", "m_UInt32", 4, 0});
    t.push_back({1, "UInt64", "m_UInt64", 8, 0});
    t.push_back({1, "double", "m_Double", 8, 0});
    t.push_back({1, "int", "m_Mode", 4, 0});

    // With 4-byte elements the align flag is on the Array alone; the vector node just reports that
    // something below is aligned.
    t.push_back({1, "vector", "m_IntArray", -1, kChildAligns});
    t.push_back({2, "Array", "Array", -1, kAlign, 1, true});
    t.push_back({3, "int", "size", 4, 0});
    t.push_back({3, "int", "data", 4, 0});
    t.push_back({1, "vector", "m_FloatList", -1, kChildAligns});
    t.push_back({2, "Array", "Array", -1, kAlign, 1, true});
    t.push_back({3, "int", "size", 4, 0});
    t.push_back({3, "float", "data", 4, 0});
    t.push_back({1, "vector", "m_StringArray", -1, kChildAligns});
    // Both flags are needed here: the Array is aligned itself, and its string elements contain
    // aligned arrays of their own.
    t.push_back({2, "Array", "Array", -1, kAlign | kChildAligns, 1, true});
    t.push_back({3, "int", "size", 4, 0});
    AddString(t, 3, "data", 0);

    t.push_back({1, "NestedClass", "m_Nested", -1, kChildAligns});
    AddNestedClassFields(t, 2);
    t.push_back({1, "NestedStruct", "m_NestedStruct", -1, kChildAligns});
    AddNestedStructFields(t, 2);
    // For arrays and lists of script classes or structs the outer node has the element's type name
    // instead of "vector", and the Array has no kAlign of its own. Its kChildAligns comes from the
    // strings or buffers inside the element.
    t.push_back({1, "NestedClass", "m_NestedArray", -1, kChildAligns});
    t.push_back({2, "Array", "Array", -1, kChildAligns, 1, true});
    t.push_back({3, "int", "size", 4, 0});
    t.push_back({3, "NestedClass", "data", -1, kChildAligns});
    AddNestedClassFields(t, 4);
    t.push_back({1, "NestedStruct", "m_StructList", -1, kChildAligns});
    t.push_back({2, "Array", "Array", -1, kChildAligns, 1, true});
    t.push_back({3, "int", "size", 4, 0});
    t.push_back({3, "NestedStruct", "data", -1, kChildAligns});
    AddNestedStructFields(t, 4);

    AddReference(t, 1, "PPtr<$Object>", "m_Reference", 0);
    // No row of a reference array is aligned, so the vector has no kChildAligns either, unlike the
    // other arrays in this tree.
    t.push_back({1, "vector", "m_References", -1, 0});
    t.push_back({2, "Array", "Array", -1, 0, 1, true});
    t.push_back({3, "int", "size", 4, 0});
    AddReference(t, 3, "PPtr<$Object>", "data", 0);
    return t;
}

// Compares node by node and names the first node that differs.
void ExpectTree(const TypeTree& tree, const ExpectedTree& expected)
{
    // Also protects expected[i] in the loop. A fatal failure returns from this helper but not from
    // the test that called it, so statements after the call still run.
    ASSERT_EQ(tree.GetNodeCount(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const TypeTreeIterator it(&tree, i);
        const TypeTreeNode& node = *it.GetNode();
        const ExpectedNode& want = expected[i];
        // Tags failures in this pass with the row, for instance "node 3 'm_Single'", counting the
        // root as node 0. The checks below are non-fatal, so all differences of one node are
        // reported together.
        SCOPED_TRACE("node " + std::to_string(i) + " '" + want.name + "'");
        EXPECT_EQ(node.m_Depth, want.depth);
        EXPECT_STREQ(it.Type(), want.type.c_str());
        EXPECT_STREQ(it.Name(), want.name.c_str());
        EXPECT_EQ(node.m_ByteSize, want.byteSize);
        EXPECT_EQ(node.m_MetaFlag, want.metaFlags) << std::hex << node.m_MetaFlag << " != " << want.metaFlags;
        EXPECT_EQ(node.m_Version, want.version);
        EXPECT_EQ(node.m_IsArray != 0, want.isArray);
    }
}

// Extra script classes for the array shapes of the rows and for a reference to an engine class
// by its own name.
struct TreeArrays
{
    // Has to stay first, so that a pointer to the managed object can be used as a pointer to this
    // struct. The members after it reach the runtime through the offsetof values in
    // GetTreeTestClasses.
    ManagedObject base;
    OzmirtArray* m_Flags;     // bool[]
    OzmirtArray* m_Bytes;     // byte[]
    OzmirtArray* m_Chars;     // char[]
    OzmirtArray* m_Points;    // Vector3[]
    OzmirtArray* m_Curves;    // AnimationCurve[]
    ManagedObject* m_Texture; // VirelEngine.Texture2D
    OzmirtArray* m_Textures;  // VirelEngine.Texture2D[]
};

// Zeroed at first and then filled in one go by GetTreeTestClasses, where a set treeArrays means
// that everything is declared.
struct TreeTestClasses
{
    OzmirtClass* texture2D;
    OzmirtClass* treeArrays;
};

// Declares the classes on the first call and returns the same ones afterwards, so several tests
// can call it without declaring them twice. treeArrays is assigned last, after all its fields have
// been added, because the early return takes it as the sign of completion.
const TreeTestClasses& GetTreeTestClasses()
{
    static TreeTestClasses s_Classes = {};
    if (s_Classes.treeArrays != nullptr)
        return s_Classes;
    const Assemblies& assemblies = Get();
    // Comes before the fields because two of them are typed with this class. It derives from the
    // core object class, and its name ends up in the expected type PPtr<$Texture2D>.
    s_Classes.texture2D = ozmirt::DeclareClass(assemblies.core.image, "VirelEngine", "Texture2D",
                                               assemblies.core.object, sizeof(ManagedObject));
    OzmirtClass* klass = ozmirt::DeclareClass(assemblies.scripts.image, "Game", "TreeArrays",
                                              assemblies.core.monoBehaviour, sizeof(TreeArrays));
    // The order of these calls is the order of the rows in ArraysOfRowsAndNamedReferences;
    // changing one means changing the other.
    ozmirt::AddField(klass, "m_Flags", ArrayTypeOf(Corlib("Boolean")), offsetof(TreeArrays, m_Flags));
    ozmirt::AddField(klass, "m_Bytes", ArrayTypeOf(Corlib("Byte")), offsetof(TreeArrays, m_Bytes));
    ozmirt::AddField(klass, "m_Chars", ArrayTypeOf(Corlib("Char")), offsetof(TreeArrays, m_Chars));
    ozmirt::AddField(klass, "m_Points", ArrayTypeOf(assemblies.core.vector3), offsetof(TreeArrays, m_Points));
    ozmirt::AddField(klass, "m_Curves", ArrayTypeOf(assemblies.core.animationCurve), offsetof(TreeArrays, m_Curves));
    ozmirt::AddField(klass, "m_Texture", ozmirt::TypeOf(s_Classes.texture2D), offsetof(TreeArrays, m_Texture));
    ozmirt::AddField(klass, "m_Textures", ArrayTypeOf(s_Classes.texture2D), offsetof(TreeArrays, m_Textures));
    s_Classes.treeArrays = klass;
    return s_Classes;
}

// Gives each test registered transfer tables and an empty callback log, and builds trees through
// Describe. The script classes themselves are shared between tests.
class ScriptFieldTypeTreeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Assemblies = &Get();
        RegisterScriptFieldTransferTables();
        // The log is shared by the tests, so entries left by an earlier one would break a check
        // that it is empty.
        CallbackLog().clear();
    }

    // The tree of one managed object under a "Base" root.
    void Describe(OzmirtObject* object, OzmirtClass* klass, TypeTree& tree)
    {
        // TransferScriptFields adds just the fields, so the root is opened before it and closed
        // after it, which puts the fields at depth 1. The object is not merely read: a null nested
        // class field is filled in on the way.
        TypeTreeTransfer transfer(tree, 0);
        transfer.BeginTransfer("Base", "MonoBehaviour", nullptr, 0);
        TransferScriptFields(transfer, object, klass, nullptr);
        transfer.EndTransfer();
    }

    const Assemblies* m_Assemblies = nullptr;
};

// The object is described as it was created, with its arrays and lists still null. They must give
// their size and data rows all the same.
TEST_F(ScriptFieldTypeTreeTest, EveryFieldKindIsDescribedNodeByNode)
{
    const ScriptClasses& s = m_Assemblies->scripts;
    OzmirtObject* object = NewObject(s.allFields);
    ASSERT_NE(object, nullptr);
    TypeTree tree;
    Describe(object, s.allFields, tree);
    ExpectTree(tree, AllFieldsTree());
}

// Arrays of any length and filled fields give the same nodes: one element describes them all.
TEST_F(ScriptFieldTypeTreeTest, TreeDoesNotDependOnTheValues)
{
    const ScriptClasses& s = m_Assemblies->scripts;
    AllFields* filled = reinterpret_cast<AllFields*>(NewObject(s.allFields));
    ASSERT_NE(filled, nullptr);
    // Lengths of 5, 0 and 3 give the same rows as null arrays do. A transfer that described each
    // element would add nodes and fail the count check in ExpectTree.
    filled->m_IntArray = NewArray(Corlib("Int32"), 5);
    filled->m_StringArray = NewArray(Corlib("String"), 0);
    filled->m_NestedArray = NewArray(s.nestedClass, 3);
    TypeTree withValues;
    Describe(&filled->base.header, s.allFields, withValues);
    ExpectTree(withValues, AllFieldsTree());
}

// Covers element kinds that AllFields lacks, such as bool, char, vector and curve arrays, and a
// reference whose declared class is not the plain object class.
TEST_F(ScriptFieldTypeTreeTest, ArraysOfRowsAndNamedReferences)
{
    const TreeTestClasses& classes = GetTreeTestClasses();
    OzmirtObject* object = NewObject(classes.treeArrays);
    ASSERT_NE(object, nullptr);
    TypeTree tree;
    Describe(object, classes.treeArrays, tree);

    ExpectedTree t;
    t.push_back({0, "MonoBehaviour", "Base", -1, kChildAligns});
    // The 1- and 2-byte element arrays are aligned once more after the vector.
    t.push_back({1, "vector", "m_Flags", -1, kBool | kChildAligns | kAlign});
    // The flag of the element kind is on all four rows, even on the size, which is not a bool
    // itself.
    t.push_back({2, "Array", "Array", -1, kBool | kAlign, 1, true});
    t.push_back({3, "int", "size", 4, kBool});
    t.push_back({3, "UInt8", "data", 1, kBool});
    t.push_back({1, "vector", "m_Bytes", -1, kChildAligns | kAlign});
    t.push_back({2, "Array", "Array", -1, kAlign, 1, true});
    t.push_back({3, "int", "size", 4, 0});
    t.push_back({3, "UInt8", "data", 1, 0});
    t.push_back({1, "vector", "m_Chars", -1, kChar | kChildAligns | kAlign});
    t.push_back({2, "Array", "Array", -1, kChar | kAlign, 1, true});
    t.push_back({3, "int", "size", 4, kChar});
    t.push_back({3, "UInt16", "data", 2, kChar});
    t.push_back({1, "vector", "m_Points", -1, kChildAligns});
    t.push_back({2, "Array", "Array", -1, kAlign, 1, true});
    t.push_back({3, "int", "size", 4, 0});
    // The compact flag starts at the element; the vector, Array and size rows above it do not have
    // it.
    AddCompact(t, 3, "Vector3f", "data", kXYZ, "float", 0);
    t.push_back({1, "vector", "m_Curves", -1, kChildAligns});
    t.push_back({2, "Array", "Array", -1, kAlign | kChildAligns, 1, true});
    t.push_back({3, "int", "size", 4, 0});
    // The same shape as m_AnimationCurve in AllFieldsTree, two levels deeper. Bit 1 again begins
    // below the curve node, so the rows above it stay without.
    t.push_back({3, "AnimationCurve", "data", -1, kChildAligns, 2});
    t.push_back({4, "vector", "m_Curve", -1, 1 | kChildAligns});
    t.push_back({5, "Array", "Array", -1, 1 | kAlign, 1, true});
    t.push_back({6, "int", "size", 4, 1});
    t.push_back({6, "Keyframe", "data", 16, 1, 2});
    for (const char* member : {"time", "value", "inSlope", "outSlope"})
        t.push_back({7, "float", member, 4, 1});
    for (const char* member : {"m_PreInfinity", "m_PostInfinity", "m_RotationOrder"})
        t.push_back({4, "int", member, 4, 1});
    AddReference(t, 1, "PPtr<$Texture2D>", "m_Texture", 0);
    t.push_back({1, "vector", "m_Textures", -1, 0});
    t.push_back({2, "Array", "Array", -1, 0, 1, true});
    t.push_back({3, "int", "size", 4, 0});
    AddReference(t, 3, "PPtr<$Texture2D>", "data", 0);
    ExpectTree(tree, t);
}

TEST_F(ScriptFieldTypeTreeTest, NullNestedClassFieldHoldsNewObjectAfterwards)
{
    const ScriptClasses& s = m_Assemblies->scripts;
    AllFields* object = reinterpret_cast<AllFields*>(NewObject(s.allFields));
    ASSERT_NE(object, nullptr);
    // Set to null by hand, so the test holds whatever the constructor of AllFields does.
    object->m_Nested = nullptr;
    object->m_IntArray = nullptr;
    TypeTree tree;
    Describe(&object->base.header, s.allFields, tree);
    // Describing needs an instance to walk into, and the one it makes is stored in the field. The
    // constructed value shows that the constructor ran on it.
    ASSERT_NE(object->m_Nested, nullptr);
    EXPECT_EQ(object->m_Nested->m_Value, kNestedClassConstructedValue);
    // Arrays are only looked at, never created.
    EXPECT_EQ(object->m_IntArray, nullptr);
}

TEST_F(ScriptFieldTypeTreeTest, SerializationCallbacksNeitherRunNorAddNodes)
{
    const ScriptClasses& s = m_Assemblies->scripts;
    OzmirtObject* object = NewObject(s.callbackScript);
    ASSERT_NE(object, nullptr);
    // Cleared again after the object was created, so the last check sees nothing but what
    // describing it logged.
    CallbackLog().clear();
    TypeTree tree;
    Describe(object, s.callbackScript, tree);
    // All members have a fixed size, so the root gets 4 + 4 = 8 instead of -1, and with nothing
    // aligned below it has no flags. The row for m_Nested also shows that a null nested class is
    // walked.
    ExpectTree(tree, {{0, "MonoBehaviour", "Base", 8, 0},
                      {1, "int", "m_Value", 4, 0},
                      {1, "CallbackNested", "m_Nested", 4, 0},
                      {2, "int", "m_Value", 4, 0}});
    EXPECT_TRUE(CallbackLog().empty());
}

// Fields of base classes come first and are described like the derived class's own.
TEST_F(ScriptFieldTypeTreeTest, BaseClassFieldsComeFirst)
{
    const ScriptClasses& s = m_Assemblies->scripts;
    OzmirtObject* object = NewObject(s.derivedScript);
    ASSERT_NE(object, nullptr);
    TypeTree tree;
    Describe(object, s.derivedScript, tree);
    ExpectTree(
        tree,
        {{0, "MonoBehaviour", "Base", 8, 0}, {1, "int", "m_BaseValue", 4, 0}, {1, "int", "m_DerivedValue", 4, 0}});
}

// A style is one "GUIStyle" node with its members in stored order, and the tree spans exactly the
// bytes its streamed write gives.
TEST_F(ScriptFieldTypeTreeTest, GUIStylesAreDescribedMemberByMemberOverTheirWrittenBytes)
{
    // Opened first and held to the end of the test, so creating the style, describing it and
    // writing it all happen within the scope.
    StyleModuleScope module;
    StyleScript* object = NewFilledStyleScript();
    TypeTree tree;
    Describe(&object->base.header, StyleScriptClass(), tree);

    std::vector<std::string> members;
    // Stays -1 until m_Style is found and then holds its depth, which all later comparisons are
    // relative to.
    int styleDepth = -1;
    // Whether the member being walked is a state, whose two members are listed too.
    bool inState = false;
    // Collects the direct members of the style and, for states, one level more. With m_Style at
    // depth 1, a state is at 2 and its m_Background at 3, both kept, while m_FileID at 4 is passed
    // over. The children of a RectOffset are at 3 too but are dropped because inState is false.
    // The first node back at depth 1 ends the walk.
    for (size_t i = 0; i < tree.GetNodeCount(); ++i)
    {
        const TypeTreeIterator it(&tree, i);
        const int depth = it.GetNode()->m_Depth;
        if (styleDepth < 0 && std::string(it.Name()) == "m_Style")
        {
            EXPECT_STREQ("GUIStyle", it.Type());
            styleDepth = depth;
        }
        else if (styleDepth >= 0 && depth <= styleDepth)
            break;
        else if (styleDepth >= 0 && (depth == styleDepth + 1 || (depth == styleDepth + 2 && inState)))
            members.push_back(std::string(it.Type()) + " " + it.Name());
        // Updated after the node was handled, so it applies to the nodes that follow. Nodes deeper
        // than a direct member leave it alone, which keeps it true for both members of a state.
        if (styleDepth >= 0 && depth == styleDepth + 1)
            inState = std::string(it.Type()) == "GUIStyleState";
    }
    std::vector<std::string> expected = {"string m_Name"};
    for (const char* state : kGUIStyleStateNames)
    {
        expected.push_back(std::string("GUIStyleState ") + state);
        expected.push_back("PPtr<Texture2D> m_Background");
        expected.push_back("ColorRGBA m_TextColor");
    }
    for (const char* offset : kGUIStyleOffsetNames)
        expected.push_back(std::string("RectOffset ") + offset);
    // The style's own members are typed "bool" and PPtr<Font>, without the dollar sign, whereas
    // script fields are described as UInt8 and PPtr<$Object>.
    for (const char* member :
         {"PPtr<Font> m_Font", "int m_FontSize", "int m_FontStyle", "int m_Alignment", "bool m_WordWrap",
          "bool m_RichText", "int m_TextClipping", "int m_ImagePosition", "Vector2f m_ContentOffset",
          "float m_FixedWidth", "float m_FixedHeight", "bool m_StretchWidth", "bool m_StretchHeight"})
        expected.push_back(member);
    EXPECT_EQ(expected, members);

    BlockMemoryCacheWriter writer(kMemSerialization);
    BinaryWriteTransfer write(0);
    write.GetCursor().Open(writer);
    TransferScriptFields(write, &object->base.header, StyleScriptClass(), nullptr);
    ASSERT_TRUE(write.GetCursor().Finish());
    const uint64_t length = writer.GetFileLength();
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    writer.CopyTo(bytes.data());
    uint64_t position = 0;
    // Starts at byte 0 and moves position past one whole root value. A tree that describes too
    // little leaves position short of length, which the next check catches.
    ASSERT_TRUE(TypeTree::SkipStoredValue(tree.Root(), bytes.data(), length, position, false));
    EXPECT_EQ(position, length);
}

// The tree describes exactly the bytes the streamed write produces: skipping the written value
// by the tree lands on the end of the data.
TEST_F(ScriptFieldTypeTreeTest, TreeSpansExactlyTheWrittenBytes)
{
    const ScriptClasses& s = m_Assemblies->scripts;
    AllFields* object = reinterpret_cast<AllFields*>(NewObject(s.allFields));
    ASSERT_NE(object, nullptr);
    object->m_Boolean = true;
    // Text lengths that are not multiples of 4 bring padding into play: "seven" takes 4 + 5 + 3 =
    // 12 bytes. The two array strings below take 8 and 12, so that array is 4 + 8 + 12 = 24 bytes.
    object->m_String = ManagedRuntime::NewString("seven");
    object->m_IntArray = NewArray(Corlib("Int32"), 3);
    OzmirtArray* strings = NewArray(Corlib("String"), 2);
    ManagedRuntime::SetArrayElementReference(strings, 0,
                                             reinterpret_cast<ScriptingObjectPtr>(ManagedRuntime::NewString("a")));
    ManagedRuntime::SetArrayElementReference(strings, 1,
                                             reinterpret_cast<ScriptingObjectPtr>(ManagedRuntime::NewString("bcdef")));
    object->m_StringArray = strings;
    // Both elements are null here. The write stores a new instance in each, so the bytes hold two
    // full NestedClass values after the count.
    object->m_NestedArray = NewArray(s.nestedClass, 2);

    TypeTree tree;
    Describe(&object->base.header, s.allFields, tree);

    BlockMemoryCacheWriter writer(kMemSerialization);
    BinaryWriteTransfer write(0);
    write.GetCursor().Open(writer);
    // The same function that Describe calls, with a transfer that writes instead of describing. A
    // field kind handled differently by the two makes the skip below end in the wrong place.
    TransferScriptFields(write, &object->base.header, s.allFields, nullptr);
    ASSERT_TRUE(write.GetCursor().Finish());
    const uint64_t length = writer.GetFileLength();
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    writer.CopyTo(bytes.data());
    ASSERT_EQ(bytes.size(), length);

    uint64_t position = 0;
    ASSERT_TRUE(TypeTree::SkipStoredValue(tree.Root(), bytes.data(), length, position, false));
    EXPECT_EQ(position, length);
}
} // namespace
