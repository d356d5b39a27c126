#pragma once
// VirelEngine.UI.Navigation: the value record, held by every selectable, that says how move
// input leaves the control: NavigationMode None (and no selection on press), the automatic
// searches Horizontal, Vertical or both (Automatic, the two bits together), or Explicit, the four
// neighbour fields as they are. Copied on assignment; stored data under the former field names
// ("mode", "selectOnUp", ...) is read into the fields. get_DefaultNavigation is Automatic with no
// neighbours. Equals compares the modes and each neighbour with the engine's object equality, so
// a destroyed neighbour equals none. Plain accessors; main thread, as the object equality is.

#include "Kits/ozmirt/ozmirt.h"

#include <cstdint>

namespace VirelEngineUI
{
struct Selectable;

enum NavigationMode : int32_t
{
    kNavigationNone = 0,
    kNavigationHorizontal = 1,
    kNavigationVertical = 2,
    kNavigationAutomatic = 3,
    kNavigationExplicit = 4,
};

struct Navigation
{
    int32_t m_Mode;
    Selectable* m_SelectOnUp;
    Selectable* m_SelectOnDown;
    Selectable* m_SelectOnLeft;
    Selectable* m_SelectOnRight;

    static inline OzmirtClass* s_Class = nullptr;
    static inline OzmirtClass* s_ModeClass = nullptr;

    static Navigation DefaultNavigation();
    static bool EqualsRecord(Navigation* self, Navigation other);
};

void DeclareNavigation(OzmirtImage* image);
} // namespace VirelEngineUI
