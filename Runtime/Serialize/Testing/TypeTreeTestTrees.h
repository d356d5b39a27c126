#pragma once
// Test support: small type trees in the shapes the serializer builds (a string as an aligned
// character array, vectors of values, nested classes, object references), shared by the type
// tree tests and the fuzz seeds. The trees hold common and local names alike. Plain functions
// on a caller's tree; call them with the core runtime up (the common-string pool is used).

#include "Runtime/Serialize/TypeTree.h"

#include <cstdint>

// Adds a field under the parent with the names, byte size and meta flags given.
TypeTreeIterator AddTestField(TypeTree& tree, const TypeTreeIterator& parent, const char* type, const char* name,
                              int32_t byteSize, uint32_t metaFlag = 0);

// Adds an array node "Array" with its "size" and element "data" children.
TypeTreeIterator AddTestArray(TypeTree& tree, const TypeTreeIterator& parent, const char* elementType,
                              int32_t elementSize, uint32_t metaFlag = 0);

// Base : MyBehaviour
//   m_Name : string -> Array -> size, data (char)   (the array aligned)
//   m_Count : int
//   m_Scale : float (version 2)
//   m_Points : vector -> Array -> size, data (Vector3f)
//   m_Custom : MyCustomType -> m_Weight : float
// Every node carries its index as field index.
void BuildTestBehaviourTree(TypeTree& tree);

// Base : GameObject
//   m_Component : vector -> Array -> size, data (pair -> first : int, second : PPtr<Component>
//   with m_FileID : int and m_PathID : SInt64, followed as a reference)
//   m_Layer : unsigned int
void BuildTestGameObjectTree(TypeTree& tree);
