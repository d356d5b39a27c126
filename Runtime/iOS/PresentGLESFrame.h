#pragma once
// The platform layer's part of the OpenGL ES device's life: the device's hooks (master context,
// context ownership, context-lost and usable queries, the selected rendering API) go to the
// master-context services, and presenting hands the frame's statistics to the shell.
//
// Main thread (the thread that owns the device), except where a function says otherwise.

#include "Runtime/Core/Containers/String.h"

#include <cstdint>

// Fills the shell's frame-statistics record from the real device's frame statistics and calls
// the shell's present callback with it (nothing without a device or a callback). With
// "-frame-png <file>" on the command line a headless run also writes the presented frame to
// that PNG file, replacing the previous frame's.
void PresentGLESFrame();

// With "-frames-png <folder>" on the command line, the next presented frame is also written
// into that folder as "frame-<n>.png", numbered from 1 in the order kept, with "-<suffix>"
// before ".png" when a suffix is given (at most 31 characters are kept). Any thread; the request
// waits for the next present. Called on the main thread while the device runs on the render
// thread, the request goes to the render thread with the frames' commands, and the frame kept is
// the main thread's next one however far behind the render thread runs.
void KeepNextPresentedFrame(const char* suffix);
// The frames written so far into the "-frames-png" folder. On the main thread through the render
// thread it first waits for the frames recorded so far, and for the Metal frames presented to be
// shown and written (or dropped). A Metal frame not shown within the limit
// (SetKeptFramesShownLimit; two minutes unless set, 0: the frames are looked at once) is logged
// with its path and left out, and allShown, when given, is set false; else true. A kept frame's
// number is given when it is presented, so a frame that could not be written leaves its number
// unused.
int GetKeptFrameCount(bool* allShown = nullptr);
void SetKeptFramesShownLimit(int seconds);
// Where the frames are shown in a window, a kept frame is what the window shows: the writer is
// called with the file's path once the shell has presented the frame, and answers whether it
// wrote it. Null: the frame is read back from the device before it is presented. Main thread,
// before the first frame.
typedef bool (*KeptFrameWriter)(const char* path, void* user);
void SetKeptFrameWriter(KeptFrameWriter writer, void* user);

// Metal frames reach the screen once their command buffer has completed, after the present.
// The shell notes each drawable it presents (the device's thread), which takes the kept-frame
// request of that present, and tags the drawable with the answer; the layer's present handler
// hands each shown frame (RGBA, top row first, any thread) with its drawable's tag to
// WriteShownMetalFrame: "-frame-png" gets it, and the kept frame of that tag (whatever frames
// were shown or dropped before it) is written into the "-frames-png" folder, or, with a
// kept-frame writer, its path is answered for the shell to hand to
// ShowKeptMetalFrameThroughWriter once the window shows the frame (main thread). Pixels null:
// the tagged drawable was dropped on its way, and its kept frame is left out with a warning.
// fromPixels: the kept frame is written from the pixels even with a kept-frame writer (the frame
// went into the window as it completed, so the window may show a later one by the time the
// main thread reads it). A
// present without a drawable drew nothing: it takes its request, which is left out the same way.
uint64_t NoteMetalDrawablePresented();
void NoteMetalFramePresentedWithoutDrawable();
// Whether the shown frame of the tag is to be written (a kept frame, or "-frame-png"); any thread.
bool MetalFrameWantsPixels(uint64_t tag);
core::string WriteShownMetalFrame(const uint8_t* rgba, int width, int height, uint64_t tag, bool fromPixels = false);
void ShowKeptMetalFrameThroughWriter(const core::string& path);

struct VirelFrameStats;
class GfxDeviceStats;
// The record's counters from the statistics (the player's timing values are not kept yet: 0).
void FillVirelFrameStats(const GfxDeviceStats& stats, VirelFrameStats& out);

// Adds the start-up record that installs the OpenGL ES device's hooks.
void RegisterGLESDeviceHookRecords();
