#pragma once
// ClipperIndex: the clip regions of the UI, which clip their graphics once a frame between the
// layout and the graphic rebuilds (CanvasRebuildQueue). No clip region exists yet, so Cull has
// none to ask. Main thread only.

namespace VirelEngineUI
{
struct ClipperIndex
{
    static void Cull();
};
} // namespace VirelEngineUI
