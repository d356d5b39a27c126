#pragma once
// Adds the start-up and cleanup records of the particle library, and first those of the
// libraries it builds on, to the start-up registry; the particle system class joins the engine's
// classes, registered and initialised by the engine's start-up.

void RegisterParticlesLibrary();
