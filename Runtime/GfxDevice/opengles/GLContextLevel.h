#pragma once
// GL context levels: what a GL context guarantees, from OpenGL ES 2.0 up to desktop GL 4.5.
// Levels 1-4 are the ES levels, 5-12 the desktop ones. GetGLLevelInfo answers a level's GL
// version, its initial shader requirement mask and the name the device's creation log shows;
// levels outside 1-12 answer zeros and an empty name.

#include <cstdint>

enum GLContextLevel : int32_t
{
    kGLLevelNone = 0,
    kGLLevelES20 = 1,
    kGLLevelES30 = 2,
    kGLLevelES31 = 3,
    kGLLevelES31AEP = 4,
    kGLLevelGL32 = 5,
    kGLLevelGL33 = 6,
    kGLLevelGL40 = 7,
    kGLLevelGL41 = 8,
    kGLLevelGL42 = 9,
    kGLLevelGL43 = 10,
    kGLLevelGL44 = 11,
    kGLLevelGL45 = 12,
};

struct GLLevelInfo
{
    int major;
    int minor;
    uint32_t shaderRequirementMask;
    const char* displayName;        // " <OpenGL ES 3.0>"
    const char* clampedDisplayName; // " <OpenGL ES 3.0 (no extensions)>"
};

const GLLevelInfo& GetGLLevelInfo(int level);

inline bool IsGLESLevel(int level)
{
    return level >= kGLLevelES20 && level <= kGLLevelES31AEP;
}
inline bool IsGLDesktopLevel(int level)
{
    return level >= kGLLevelGL32 && level <= kGLLevelGL45;
}
