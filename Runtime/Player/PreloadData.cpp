/*
 * Defines the PreloadData class for the object system and gives each instance two empty lists,
 * which serialisation fills later.
 */
#include "Runtime/Player/PreloadData.h"

#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

VIREL_IMPLEMENT_OBJECT_CLASS(PreloadData, "", PreloadData::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(PreloadData)

PreloadData::PreloadData(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_Assets(kMemDynamicArray), m_Dependencies(label)
{
}

PreloadData::~PreloadData() = default;

// Needed before a file that holds a PreloadData is read, since the registry's factory makes the
// instances.
void RegisterPreloadDataClasses(TypeRegistry& registry)
{
    PreloadData::RegisterClassType(registry);
}
