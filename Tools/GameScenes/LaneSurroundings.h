#pragma once
// The parts of the game scene that close the lane in (LaneLayout.h lays them out), each a solid
// box on the lane's layer drawn as the game's block (GameMeshes.h) scaled to it, with a lit
// material of the game (GameMaterials.h): the side boards along the lane, the kickbacks either
// side of the deck and the pit, the pit's floor and its back wall, the wall under the deck's end
// that keeps what falls into the pit from rolling under the lane, and the masking over the deck's
// far end. The kickbacks, the back wall and the masking stand on the layer the lane's mirror
// leaves out.
//
// Threads: main thread, where the scene routines run (BowlingScene.h). Ownership: the maker owns
// what it makes. Failure: a part, material or mesh the maker cannot make is logged; the routine
// then answers false and makes what it can.

class PhysicMaterial;
struct Vector3f;

namespace Bowling
{
class SceneMaker;
struct GameSceneObjects;

// The surroundings, their colliders of the physic material, into the scene's fields.
bool BuildLaneSurroundings(SceneMaker& maker, GameSceneObjects& scene, PhysicMaterial* surface);

// The spot of pin i (0..9) on the deck, the middle of its body: the head pin first, then the
// rows of 2, 3 and 4 pins behind it, each from left to right.
Vector3f PinSpot(int i);
} // namespace Bowling
