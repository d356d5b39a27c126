#pragma once
// Application events the shell reports between frames, delivered to scripts at the start of
// the next frame: the display list changed (the managed Display class's FireDisplaysUpdated),
// the application will resign (OnApplicationPause with true to every game object) or has
// become active (OnApplicationPause with false). Each queued event is delivered once, by the
// player loop's application-events phase, in that order, so a resign and a return before the
// next frame reach scripts as true then false in one frame. Queuing an event twice before a
// frame delivers it once.
//
// The library's start-up record installs RunDeferredApplicationEvents in the player loop and
// its cleanup removes it. Main thread only; an exception of FireDisplaysUpdated is logged.

void QueueDisplaysChanged();
void QueueApplicationPause();
void QueueApplicationResume();
bool IsApplicationPauseQueued();
bool IsApplicationResumeQueued();

void RunDeferredApplicationEvents();
