#pragma once
// The time as shaders read it: five built-in vectors of the device's built-in value block,
// written before cameras render (graphics start-up and each camera's render setup).
//   "_Time"            (t / 20, t, 2t, 3t)
//   "_SinTime"         (sin(t/8), sin(t/4), sin(t/2), sin(t))
//   "_CosTime"         (cos(t/8), cos(t/4), cos(t/2), cos(t))
//   "_PiTime"          (fmod(t, pi), fmod(2t, pi), fmod(3t, pi), fmod(4t, pi))
//   "virel_DeltaTime"  (dt, 1/dt, smooth dt, 1/smooth dt)
// All in single precision. Both deltas are held within [0.005, 0.2], so a paused or stalled frame
// never hands a shader a zero or huge step (nor an infinite inverse).
//
// Main thread. Without a graphics device nothing is written; without a time manager the time and
// both deltas read as 0 (so the deltas as 0.005).

#include <cstdint>

// Built-in vector indexes of the five vectors, in the order they are written.
enum ShaderTimeVectorIndex
{
    kShaderVecTime = 73,
    kShaderVecSinTime = 74,
    kShaderVecCosTime = 75,
    kShaderVecPiTime = 76,
    kShaderVecDeltaTime = 77,
};

// Writes the five vectors for the time (seconds) and marks the built-in vectors as changed; a
// negative time means the time manager's time since its last reset.
void SetShaderTimeParameters(float time);
// SetShaderTimeParameters(-1): the form graphics start-up calls.
void SetShaderTimeParametersFromTimeManager();
