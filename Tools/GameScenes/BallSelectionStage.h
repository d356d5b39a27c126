#pragma once
// The ball-selection stage of the game scene, made through the scene routine's maker
// (BowlingScene.h), so that the tests and the data builder hold the same objects:
//   BuildBallSelectionStage: the stage root names::kSelectRoot with the carousel names::kCarousel
//   and the swipe hint names::kSwipeHint; on the carousel the eight slot holders "BallSlot0" ..
//   "BallSlot7", each holding its two display balls "BallSlot<s>Page0" and "BallSlot<s>Page1",
//   every display ball a MeshFilter of the stage's ball mesh (made by the scene routine first)
//   and a MeshRenderer of the one shared display material (the controller puts
//   skin s + 8 r on each ball's own copy at start). Under the ball-selection screen's root (when
//   given): the random-skin toggle names::kRandomToggle (Toggle), the page markers, the title
//   and page texts (Text), the extra object and the one-time hint.
//   FitBallModel: the ball model's MeshFilter shows the ball mesh and its MeshRenderer (both added
//   when it has no renderer) gets the skin material,
//   whose main texture the controller changes before every roll.
// The sixteen skin textures are not made here: they are resources under kSkinResourcePrefix + i
// (lower case in the resource container).
//
// Main thread, with the game's script classes declared. Failure: what the maker cannot make is
// logged by it; the routine answers false and the stage stays partial.

#include "Managed/Game/BallController.h"
#include "Tools/GameScenes/BowlingScene.h"

namespace Bowling
{
inline constexpr const char kDisplayBallMaterial[] = "BallDisplay";
inline constexpr const char kBallSkinMaterial[] = "BallSkin";

// The stage's objects live in the scene's record (BallSelectionStageObjects, BowlingScene.h).
static_assert(sizeof(BallSelectionStageObjects::holders) / sizeof(::GameObject*) == kSkinSlots &&
                  sizeof(BallSelectionStageObjects::balls) / sizeof(::GameObject*) == kSkins,
              "one holder per slot, one display ball per skin");

bool BuildBallSelectionStage(SceneMaker& maker, ::GameObject* selectionScreen, BallSelectionStageObjects& stage);
bool FitBallModel(SceneMaker& maker, ::GameObject& ballModel, BallSelectionStageObjects& stage);
} // namespace Bowling
