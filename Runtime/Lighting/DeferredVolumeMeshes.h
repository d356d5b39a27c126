#pragma once
// The geometry of the built-in meshes the deferred lights and reflections draw as volumes, so
// that the data builder writes them into the built-in resources and tests can stand them in:
// "icosahedron.fbx" and "icosphere.fbx" (the icosahedron twice subdivided) enclose the unit
// sphere, their faces at least a distance 1 from the centre; "pyramid.fbx" has its apex at the
// origin and its square base at z = 1 over x and y in [-1, 1], enclosing a spot light's cone of
// range 1 and cotangent 1; "Cube.fbx" is the cube of edge 1 round the origin. Triangles wind
// counter-clockwise seen from outside; only positions. Plain functions: any thread.

#include "Runtime/Core/Math/Vector3.h"

#include <cstdint>
#include <vector>

class Mesh;

struct DeferredVolumeGeometry
{
    std::vector<Vector3f> positions;
    std::vector<uint32_t> indices;
};

// kind is one of DeferredVolumeMesh (DeferredLights.h); an unknown kind gives no geometry.
DeferredVolumeGeometry BuildDeferredVolumeGeometry(int kind);
// The geometry into the mesh (one triangle sub-mesh, bounds recalculated); false for an unknown
// kind or geometry the mesh refuses.
bool FillDeferredVolumeMesh(int kind, Mesh& mesh);
