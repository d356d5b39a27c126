/*
 * Looks up a context level's version, shader mask and log names in a constant table, so no GL call
 * is needed.
 */
#include "Runtime/GfxDevice/opengles/GLContextLevel.h"

namespace
{
// Rows are indexed by the GLContextLevel value, so their order must match the enum. Rows 3 and 4
// differ only in their names.
const GLLevelInfo kLevels[13] = {
    {0, 0, 0, "", ""},
    {2, 0, 0xe3, " <OpenGL ES 2.0>", " <OpenGL ES 2.0 (no extensions)>"},
    {3, 0, 0xff7, " <OpenGL ES 3.0>", " <OpenGL ES 3.0 (no extensions)>"},
    {3, 1, 0xcff7, " <OpenGL ES 3.1>", " <OpenGL ES 3.1 (no extensions)>"},
    {3, 1, 0xcff7, " <OpenGL ES 3.1 AEP>", " <OpenGL ES 3.1 AEP (no extensions)>"},
    {3, 2, 0x201fff, " <OpenGL 3.2>", " <OpenGL 3.2 (no extensions)>"},
    {3, 3, 0x201fff, " <OpenGL 3.3>", " <OpenGL 3.3 (no extensions)>"},
    {4, 0, 0x201fff, " <OpenGL 4.0>", " <OpenGL 4.0 (no extensions)>"},
    {4, 1, 0x233fff, " <OpenGL 4.1>", " <OpenGL 4.1 (no extensions)>"},
    {4, 2, 0x233fff, " <OpenGL 4.2>", " <OpenGL 4.2 (no extensions)>"},
    {4, 3, 0x23ffff, " <OpenGL 4.3>", " <OpenGL 4.3 (no extensions)>"},
    {4, 4, 0x23ffff, " <OpenGL 4.4>", " <OpenGL 4.4 (no extensions)>"},
    {4, 5, 0x23ffff, " <OpenGL 4.5>", " <OpenGL 4.5 (no extensions)>"},
};
} // namespace

const GLLevelInfo& GetGLLevelInfo(int level)
{
    // The level is a plain int, so both ends are checked: -1 and 13 fall back to row 0.
    return kLevels[level >= 0 && level <= kGLLevelGL45 ? level : 0];
}
