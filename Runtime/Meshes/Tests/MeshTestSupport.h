#pragma once
// Test support: meshes owned by a test and deleted as objects when it ends.
#include "Runtime/Meshes/Mesh.h"

#include <memory>

struct MeshDeleter
{
    void operator()(Object* object) const { Object::Delete(object); }
};
typedef std::unique_ptr<Mesh, MeshDeleter> MeshPtr;
