/*
 * Builds type trees by hand, node by node, so that tests have known shapes to compare or read
 * with. AddTestField adds one named node, AddTestArray builds the array shape from it, and the two
 * Build functions reset the caller's tree before filling it.
 */
#include "Runtime/Serialize/Testing/TypeTreeTestTrees.h"

TypeTreeIterator AddTestField(TypeTree& tree, const TypeTreeIterator& parent, const char* type, const char* name,
                              int32_t byteSize, uint32_t metaFlag)
{
    TypeTreeIterator it = tree.AddChild(parent);
    TypeTreeNode* node = tree.GetNode(it);
    if (node == nullptr)
        return it;
    tree.SetTypeString(it, type);
    tree.SetNameString(it, name);
    // Fetched again so that the pointer from before the two string calls is not relied on.
    node = tree.GetNode(it);
    node->m_ByteSize = byteSize;
    node->m_MetaFlag = metaFlag;
    return it;
}

TypeTreeIterator AddTestArray(TypeTree& tree, const TypeTreeIterator& parent, const char* elementType,
                              int32_t elementSize, uint32_t metaFlag)
{
    TypeTreeIterator array = AddTestField(tree, parent, "Array", "Array", -1, metaFlag);
    if (TypeTreeNode* node = tree.GetNode(array))
        node->m_IsArray = 1;
    // The size node has to come before the element: callers reach the element with
    // Children().Next().
    AddTestField(tree, array, "int", "size", 4);
    AddTestField(tree, array, elementType, "data", elementSize);
    return array;
}

void BuildTestBehaviourTree(TypeTree& tree)
{
    tree.Reset();
    const TypeTreeIterator root = tree.Root();
    tree.SetTypeString(root, "MyBehaviour");
    tree.SetNameString(root, "Base");

    const TypeTreeIterator name = AddTestField(tree, root, "string", "m_Name", -1, kTypeTreeAnyChildAligns);
    AddTestArray(tree, name, "char", 1, kTypeTreeAlignBytes);
    AddTestField(tree, root, "int", "m_Count", 4);
    const TypeTreeIterator scale = AddTestField(tree, root, "float", "m_Scale", 4);
    tree.GetNode(scale)->m_Version = 2;
    const TypeTreeIterator points = AddTestField(tree, root, "vector", "m_Points", -1);
    AddTestArray(tree, points, "Vector3f", 12);
    const TypeTreeIterator custom = AddTestField(tree, root, "MyCustomType", "m_Custom", 4);
    AddTestField(tree, custom, "float", "m_Weight", 4);

    // Numbered last, when the node count is final, so that the index of a node equals its place in
    // the tree.
    for (size_t i = 0; i < tree.GetNodeCount(); ++i)
        tree.GetNode(TypeTreeIterator(&tree, i))->m_Index = static_cast<int32_t>(i);
}

void BuildTestGameObjectTree(TypeTree& tree)
{
    tree.Reset();
    const TypeTreeIterator root = tree.Root();
    tree.SetTypeString(root, "GameObject");
    tree.SetNameString(root, "Base");

    const TypeTreeIterator components = AddTestField(tree, root, "vector", "m_Component", -1);
    // The sizes add up from below: 4 for m_FileID and 8 for m_PathID make the 12 of the reference,
    // and 4 more for first make the 16 of the pair.
    const TypeTreeIterator array = AddTestArray(tree, components, "pair", 16);
    const TypeTreeIterator pair = array.Children().Next();
    AddTestField(tree, pair, "int", "first", 4);
    const TypeTreeIterator second = AddTestField(tree, pair, "PPtr<Component>", "second", 12, kTypeTreeFollowReference);
    AddTestField(tree, second, "int", "m_FileID", 4, 1);
    AddTestField(tree, second, "SInt64", "m_PathID", 8, 1);
    AddTestField(tree, root, "unsigned int", "m_Layer", 4);
}
