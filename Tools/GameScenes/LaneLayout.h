#pragma once
// Where the lane, its pin deck and its pit lie in the game scene, in the game's units: the lane
// runs along +z, x is across it and its top is at y = 0. The rack sets the scale: its pins stand
// 0.9 apart, a real rack's 30.48 cm, so a unit is about 34 cm. At that scale the lane keeps a
// real lane's proportions: the head pin stands 60 pin spacings (18.29 m) beyond the foul line,
// where the ball waits for each roll, and the deck ends 0.87 m behind the head pin, where the pit
// begins.
//
// The camera follows the ball only while the ball is short of z = 85 and then waits at z = 75,
// so a deck that begins beyond 100 is seen whole from there, the pins falling back into the pit
// against its back wall, under the masking that hangs over the deck's far end.
//
// Plain constants: any thread.

namespace Bowling
{
namespace lane
{
inline constexpr float kPinSpacing = 0.9f;
// The rows of the rack, one behind the other: 1, 2, 3 and 4 pins.
inline constexpr float kRowSpacing = 0.8f;
inline constexpr float kFoulLineZ = 55.0f;
inline constexpr float kHeadPinZ = kFoulLineZ + 60.0f * kPinSpacing;
inline constexpr float kBackRowZ = kHeadPinZ + 3.0f * kRowSpacing;
inline constexpr float kDeckEndZ = kHeadPinZ + 2.7f;
// The approach before the foul line, on which the ball is aimed.
inline constexpr float kLaneStartZ = 40.0f;
inline constexpr float kLaneLength = kDeckEndZ - kLaneStartZ;
inline constexpr float kLaneMiddleZ = (kLaneStartZ + kDeckEndZ) * 0.5f;
// The wood between the gutters, and the gutters with it, inside the side boards.
inline constexpr float kWoodWidth = 10.0f;
inline constexpr float kLaneWidth = 14.0f;
// The pit behind the deck: its floor below the lane, its back wall (the cushion the balls and
// pins are thrown into) at its far end.
inline constexpr float kPitFloorY = -3.0f;
inline constexpr float kPitLength = 6.0f;
inline constexpr float kBackWallZ = kDeckEndZ + kPitLength;
// The kickbacks, the tall boards either side of the deck and the pit, begin a little before the
// head pin; the low side boards run along the lane up to them.
inline constexpr float kKickbackStartZ = kHeadPinZ - 3.0f;
// The masking's lower edge over the deck's far end: above the pins and the ball as the camera
// sees them, below the camera's height.
inline constexpr float kMaskingBottomY = 3.6f;
} // namespace lane
} // namespace Bowling
