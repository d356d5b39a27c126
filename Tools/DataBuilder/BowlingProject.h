#pragma once
// The bowling game's data folder:
//   boot.config                  no graphics jobs;
//   globalgamemanagers(.assets)  every global manager of this build with the shared defaults
//                                (but the audio manager's volume, kMixVolume), the pins' tag
//                                and the lane's layer, the player settings (the product,
//                                portrait only), the build settings listing both scenes
//                                and the graphics interfaces (OpenGL ES 3, then 2), the script
//                                manager listing the engine's, the UI library's and
//                                the game's images, and one script asset per script class the
//                                scenes use (preloaded); the game's shaders (GameShaders.h)
//                                and the skybox shaders (BuiltinShaders.h);
//   resources.assets             the resources scripts load by path: the sixteen ball skins
//                                ("BallSkins/Ball0".."BallSkins/Ball15") and the music track
//                                ("Music/LaneTheme"), listed by the resource manager, the skins'
//                                pixels not inline but streamed from
//   sharedassets1.resource       beside the game scene's shared assets: the skins' pixels, each
//                                skin's whole mip chain in turn, which reach the device through
//                                the asynchronous upload queue when the skins load;
//   sounds.resource              the scenes' sounds (GameSounds.h), one clip container each;
//   resources.resource           the music track's clip container (Ogg Vorbis);
//   level0 "Assets/Scenes/Loading.virel": the loading scene (Bowling::BuildLoadingScene);
//   level1 "Assets/Scenes/Lane.virel": the game scene (Bowling::BuildGameScene), its assets (the
//                                physic materials, the game's meshes, the skin and display-ball materials, the
//                                banner pictures' textures and sprites) in its shared assets,
//                                and its render settings: flat ambient, no fog, the key light as
//                                the sun;
//   each scene's shared assets preloading the scripts and assets it uses; the empty built-in
//   resources.
// Objects are numbered in the order the scene routines make them, so the same sources write
// the same bytes.
//
// Threads: main thread, with the engine's classes registered and the persistent manager created;
// Build starts the managed runtime when it is not running (the scripts' fields are written from
// their managed objects). Failure: false, with the first thing that failed logged.

#include <cstdint>

class DataProject;

namespace BowlingProject
{
inline constexpr const char kLoadingScenePath[] = "Assets/Scenes/Loading.virel";
inline constexpr const char kGameScenePath[] = "Assets/Scenes/Lane.virel";
inline constexpr const char kProductName[] = "Lane Ten Bowling";
inline constexpr const char kCompanyName[] = "Lane Games";
inline constexpr const char kResourcesFile[] = "resources.assets";
inline constexpr const char kSkinPixelsFile[] = "sharedassets1.resource";
inline constexpr const char kMusicFile[] = "resources.resource";
inline constexpr const char kSoundsFile[] = "sounds.resource";
// The audio manager's volume: the game's sounds keep their levels to one another, and the mix of
// the loudest of them together stays below full scale.
inline constexpr float kMixVolume = 0.6f;
// The music track's local id in the resources, after the skins'.
inline constexpr int64_t kMusicLocalId = 17;

bool Fill(DataProject& project);
// Starts the managed runtime for the game's scripts when it is not running and installs the script
// manager's hooks, as Build does first: what a process needs to load a folder another one built.
// False, logged, when the runtime cannot start.
bool StartScripts();
// Builds the project into the folder (a folder named "Data"); false when anything failed.
bool Build(const char* folder);
} // namespace BowlingProject
