#pragma once
// The image "BowlingGame.dll" (namespace "Bowling"): the game's script components, one source
// each (BallController, PanelAnimator, PinTrigger, ...) and the AxisSetters utility. The start-up
// record adds the image's declaration to the managed runtime's, after the engine's images.

struct OzmirtImage;

namespace Bowling
{
inline constexpr const char kAssembly[] = "BowlingGame.dll";
inline constexpr const char kNamespace[] = "Bowling";

// Creates the image and declares every class; an image of that name existing already is logged
// and nothing is declared.
void DeclareGameScripts();
void RegisterGameScriptRecords();
} // namespace Bowling
