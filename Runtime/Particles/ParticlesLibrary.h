#pragma once
// Adds the start-up and cleanup records of the particle library, and first those of the
// libraries it builds on, to the start-up registry.

void RegisterParticlesLibrary();
