#pragma once
// The bowling game's meshes, generated (there are no modelled ones): positions, normals,
// texture coordinates and tangents, one sub-mesh of triangles each, wound clockwise seen from
// the side their normals face (the device's front faces). Each fits the collider of the object
// that shows it, in that object's space, so that what is drawn is what the physics hits:
//   "Lane"   the lane's wood between the gutters: a box 10 wide, 1 high (its top at the lane
//            object's +0.5) and as long as the lane (LaneLayout.h), u across and v along its top;
//   "Gutter" a gutter's trough: a half pipe of radius 1 along z (as long as the lane), its rims
//            level with the lane's top (the gutter object's -0.5), its normals facing into the
//            trough;
//   "Pin"    a pin turned round the y axis, 1.5 high and at most 0.2 across the belly, standing
//            on its base at -0.75;
//   "Ball"   a sphere of radius 0.5; u runs round it, v from the bottom pole to the top, so that
//            the skins' band wraps its equator. The ball model and every display ball show it;
//   "Block"  a cube 1 on a side round the object's place, u and v across each face: the pit,
//            its walls, the side boards and the masking show it scaled to their boxes.
//
// Any thread may fill a mesh it alone holds; the scene routines run on the main thread.
// Failure: false when the mesh refuses the geometry (logged by the mesh).

#include <cstddef>

class Mesh;

namespace Bowling
{
inline constexpr const char kLaneMesh[] = "Lane";
inline constexpr const char kGutterMesh[] = "Gutter";
inline constexpr const char kPinMesh[] = "Pin";
inline constexpr const char kBallMesh[] = "Ball";
inline constexpr const char kBlockMesh[] = "Block";

struct GameMesh
{
    const char* name;
    bool (*fill)(Mesh& mesh);
};

// The five meshes in the order above.
const GameMesh* GetGameMeshes(size_t& count);
const GameMesh* FindGameMesh(const char* name);

bool FillLaneMesh(Mesh& mesh);
bool FillGutterMesh(Mesh& mesh);
bool FillPinMesh(Mesh& mesh);
bool FillBallMesh(Mesh& mesh);
bool FillBlockMesh(Mesh& mesh);
} // namespace Bowling
