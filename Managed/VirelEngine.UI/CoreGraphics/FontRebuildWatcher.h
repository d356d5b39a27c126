#pragma once
// VirelEngine.UI.FontRebuildWatcher: for every font, the set of texts that draw with it, so that
// when the engine rebuilds a font's glyph atlas each of its texts rebuilds its mesh against the
// new glyph coordinates. The watcher holds one handler on the engine's atlas-rebuilt event
// exactly while it follows at least one font: the first Track subscribes it, the Untrack that
// empties the map unsubscribes it.
//
// Track and Untrack take the text's font as it is now, so a text must untrack before its font
// changes; a text without a live font is neither tracked nor untracked, and tracking a text
// twice keeps it once. RebuildTextsFor tells every text of the font (in no set order); an
// exception from one text's handler goes on to the event's caller and the rest are not told.
//
// Main thread only; the engine raises the event on the main thread. Members run under a
// managed-call boundary.

#include "Kits/ozmirt/ozmirt.h"

#include <cstdint>

namespace VirelEngine
{
struct Font;
}

namespace VirelEngineUI
{
struct Text;

struct FontRebuildWatcher
{
    static inline OzmirtClass* s_Class = nullptr;

    static void Track(Text* text);
    static void Untrack(Text* text);
    static void RebuildTextsFor(VirelEngine::Font* font);
    // The number of fonts followed and of the texts followed for one font (0 for a font not
    // followed).
    static int32_t FontCount();
    static int32_t TextCountFor(VirelEngine::Font* font);
};

void DeclareFontRebuildWatcher(OzmirtImage* image);
} // namespace VirelEngineUI
