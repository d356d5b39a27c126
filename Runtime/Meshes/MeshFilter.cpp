#include "Runtime/Meshes/MeshFilter.h"

#include "Runtime/Objects/GameObject.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

VIREL_IMPLEMENT_OBJECT_CLASS(MeshFilter, "", MeshFilter::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(MeshFilter)

MeshFilter::MeshFilter(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}

MeshFilter::~MeshFilter() = default;
