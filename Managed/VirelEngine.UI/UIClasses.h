#pragma once
// The image "VirelEngine.UI.dll" (namespace "VirelEngine.UI"): the UI library. Its controls
// live in Controls/: the selectable base with its states and transitions (Selectable.h), the
// button (Button.h), the toggle and toggle set (Toggle.h), the slider (Slider.h), the scroll
// area (ScrollArea.h), the text entry field (TextEntryField.h), the dropdown (Dropdown.h), the
// navigation record and the neighbour search (SelectableNavigation.h), and the factory of
// ready-made controls (StandardControlFactory.h).
// The image also holds the library's generic helpers: the list-backed
// set, the pools (ListBackedSet.h, RecyclingPool.h) and the tweens (TweenRecords.h,
// TweenPlayer.h); its core graphics live in CoreGraphics/ (the graphic base, the image, the mesh
// builder, the state colours, the text style record and the font watcher), the text and texture
// graphics in ImagesAndText/, the controls' records in Controls/, the layout in Layout/ and the
// stencil masks and rect clip masks in Masking/.
// Main thread only.

#include "Managed/VirelEngine.UI/Controls/Button.h"
#include "Managed/VirelEngine.UI/Controls/Selectable.h"
#include "Managed/VirelEngine.UI/Controls/Slider.h"
#include "Managed/VirelEngine.UI/Controls/Toggle.h"
#include "Managed/VirelEngine/SceneObjects.h"
#include "Managed/VirelEngine/SpritesAndTextures.h"

#include <cstdint>

namespace VirelEngineUI
{
inline constexpr const char kAssembly[] = "VirelEngine.UI.dll";
inline constexpr const char kNamespace[] = "VirelEngine.UI";

// Creates the image and declares the classes; an image of that name existing already is logged
// and nothing is declared.
void Declare();
void RegisterUIRecords();
} // namespace VirelEngineUI
