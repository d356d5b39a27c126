#pragma once
// The hidden shaders of the built-in resources that refresh reflection probes: each draws one
// face of a cube's mip as a quad (position through virel_MatrixVP after virel_ObjectToWorld),
// its first texture coordinates' three components the direction of the texel in the cube, every
// test passing, nothing culled or written to depth, OpenGL ES 3 only (the cube's mips need
// explicit levels). "Hidden/CubeBlend" writes the mix of the cubes "_TexA" and "_TexB" by
// "_value", both at mip "_Level"; "Hidden/CubeCopy" copies "_MainTex" at mip "_Level" (a
// fraction blends two mips); "Hidden/CubeBlur" writes "_MainTex" at mip "_Level" filtered over a
// square of (2 "_Radius" + 1) squared taps across the face, "_Texel" x "_Scale" apart, weighted by
// a Gaussian of the radius.
// Plain descriptions: any thread may make them.

#include "Tools/DataBuilder/BuiltinShaders.h"

#include <cstddef>

// By resource name and local id in the built-in resources.
const BuiltinResourceShader* GetBuiltinProbeShaders(size_t& count);
