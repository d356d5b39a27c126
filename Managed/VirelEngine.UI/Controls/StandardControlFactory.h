#pragma once
// VirelEngine.UI.StandardControlFactory: builds ready-made controls as new, unparented game-object
// hierarchies with their sizes, colours and sprites: panel, button, text, image, texture image,
// slider, scrollbar, toggle, text entry field, scroll area and dropdown. It keeps no state but
// its constants. The caller hands the sprites to use in a Resources record (the nested value
// type VirelEngine.UI.StandardControlFactory/Resources) and gets back the root object.
//
// Every object below a root is attached with its parent's layer, it and all its descendants. A
// dropdown comes back with its list template inactive and three options, the caption showing
// the first. The built controls keep the state colour set's defaults. Texts draw in the built-in
// font in a dark grey.
//
// Main thread only, under a managed-call boundary.

#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/Color.h"
#include "Managed/VirelEngine/Vector3.h"

namespace VirelEngine
{
struct GameObject;
struct Sprite;
} // namespace VirelEngine

namespace VirelEngineUI
{
struct StandardControlFactory
{
    struct Resources
    {
        VirelEngine::Sprite* m_Standard;        // button, slider fill, scrollbar handle, toggle box, dropdown
        VirelEngine::Sprite* m_Background;      // panel, slider and scrollbar tracks, scroll area
        VirelEngine::Sprite* m_EntryBackground; // text entry field
        VirelEngine::Sprite* m_Knob;            // slider handle
        VirelEngine::Sprite* m_Checkmark;       // toggle and dropdown row marks
        VirelEngine::Sprite* m_DropdownArrow;
        VirelEngine::Sprite* m_ViewportMask; // scroll area and dropdown list viewports

        static inline OzmirtClass* s_Class = nullptr;
    };

    static inline OzmirtClass* s_Class = nullptr;

    static constexpr float kThickWidth = 160.0f, kThickHeight = 30.0f;
    static constexpr float kThinWidth = 160.0f, kThinHeight = 20.0f;
    static constexpr float kImageSize = 100.0f;
    static VirelEngine::Color SelectableColor() { return VirelEngine::Color(1.0f, 1.0f, 1.0f, 1.0f); }
    static VirelEngine::Color PanelColor() { return VirelEngine::Color(1.0f, 1.0f, 1.0f, 0.392f); }
    static VirelEngine::Color TextColor()
    {
        return VirelEngine::Color(50.0f / 255.0f, 50.0f / 255.0f, 50.0f / 255.0f, 1.0f);
    }

    // The building blocks: a new object with a rect transform of the size; one attached to the
    // parent; and the attachment itself (nothing for a parent that is none or destroyed).
    static VirelEngine::GameObject* Root(OzmirtString* name, VirelEngine::Vector2 size);
    static VirelEngine::GameObject* Child(OzmirtString* name, VirelEngine::GameObject* parent);
    static void Attach(VirelEngine::GameObject* child, VirelEngine::GameObject* parent);

    static VirelEngine::GameObject* MakePanel(Resources resources);
    static VirelEngine::GameObject* MakeButton(Resources resources);
    static VirelEngine::GameObject* MakeText(Resources resources);
    static VirelEngine::GameObject* MakeImage(Resources resources);
    static VirelEngine::GameObject* MakeTextureImage(Resources resources);
    static VirelEngine::GameObject* MakeSlider(Resources resources);
    static VirelEngine::GameObject* MakeScrollbar(Resources resources);
    static VirelEngine::GameObject* MakeToggle(Resources resources);
    static VirelEngine::GameObject* MakeTextEntryField(Resources resources);
    static VirelEngine::GameObject* MakeScrollArea(Resources resources);
    static VirelEngine::GameObject* MakeDropdown(Resources resources);
};

void DeclareStandardControlFactory(OzmirtImage* image);
} // namespace VirelEngineUI
