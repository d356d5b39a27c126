#pragma once
// The demo project: the smallest data folder that exercises the player's start-up, its scene
// loads and the script lifecycle.
//   boot.config                  headless: no graphics jobs, the player in batch mode;
//   globalgamemanagers(.assets)  every global manager of this build, the default 0.02 s fixed step, the
//                                script manager listing the engine's images and
//                                "DemoScripts.dll", the two demo script assets (preloaded);
//   level0 "Assets/Demo/level0.virel": "Demo Root" with Demo.LifecycleLog and Demo.SceneSwitch
//                                (which loads "level1" after some frames), its child "Demo Child"
//                                with Demo.LifecycleLog;
//   level1 "Assets/Demo/level1.virel": "Level One" with Demo.LifecycleLog;
//   each scene's shared assets preloading the scripts it uses; the empty built-in resources.

class DataProject;

namespace DemoProject
{
// Fills the project; false (logged) when an object could not be made.
bool Fill(DataProject& project);
// Builds the project into the folder (a folder named "Data"); false when anything failed.
bool Build(const char* folder);
} // namespace DemoProject
