#pragma once
// The names of the builtin shader parameters, by group (per-draw matrices, vectors, matrices,
// textures): the position of a name in its group is the parameter's index in the device's
// builtin parameter block. Older shaders' aliases and the names of the parameter arrays are
// looked up like names. Lookups are case-sensitive.
//
// The lookup structure is built by InitBuiltinParamNames at start-up (or by the first lookup),
// on the main thread; afterwards any thread may look up. CleanupBuiltinParamNames frees it.

#include <cstdint>

void InitBuiltinParamNames();
void CleanupBuiltinParamNames();

// True when the name is in the group; the index is stored when a pointer is given.
bool FindBuiltinPerDrawParam(const char* name, int* index);
bool FindBuiltinVectorParam(const char* name, int* index);
bool FindBuiltinMatrixParam(const char* name, int* index);
bool FindBuiltinTextureParam(const char* name, int* index);

// The array size recorded at an index: the element count at the first index of a parameter
// array, 1 elsewhere (and for indices outside the group).
uint16_t GetBuiltinVectorArraySize(int index);
uint16_t GetBuiltinMatrixArraySize(int index);

// The name at an index, or "<noninit>" for an index outside the group.
const char* GetBuiltinMatrixName(int index);
const char* GetBuiltinVectorName(int index);
const char* GetBuiltinTextureName(int index);
