#pragma once
// The sprites of the game's interface, made when the scene is built: each a texture of its own
// drawn here (bilinear, clamped, no CPU copy kept) and a sprite over the whole of it, at 100
// pixels a unit. Panels, buttons and the slider's track and fill carry slicing borders so that
// they stretch to any size with their frames kept; the check mark, the slider's handle and the
// loading bar are drawn whole. Main thread, while a scene is built.

#include <cstdint>

class Sprite;
class Texture2D;

namespace VirelEngine
{
struct Sprite;
}

namespace Bowling
{
class SceneMaker;

struct InterfaceSprites
{
    VirelEngine::Sprite* panel = nullptr;
    VirelEngine::Sprite* button = nullptr;
    VirelEngine::Sprite* checkmark = nullptr;
    VirelEngine::Sprite* sliderTrack = nullptr;
    VirelEngine::Sprite* sliderFill = nullptr;
    VirelEngine::Sprite* sliderHandle = nullptr;
    // The scoreboard's frame and mark boxes: a thin light outline round a dark fill.
    VirelEngine::Sprite* cell = nullptr;
};

// The sprites as assets of the scene the maker builds; a sprite that cannot be made is logged
// and left null.
InterfaceSprites MakeInterfaceSprites(SceneMaker& maker);
// The loading screen's bar, an asset of the loading scene.
VirelEngine::Sprite* MakeLoadingBarSprite(SceneMaker& maker);

// The game's pictures as they are drawn: the texture bilinear, clamped and kept on the device
// alone, the sprite over the whole of it around its centre at 100 pixels a unit, with the
// slicing border on each side; the sprite's script object.
VirelEngine::Sprite* CoverTexture(::Sprite& sprite, ::Texture2D& texture, float border);
} // namespace Bowling
