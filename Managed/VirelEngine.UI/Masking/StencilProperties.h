#pragma once
// The names under which the UI shaders ("UI/Default" and "UI/DefaultETC1", written by the data
// builder) take their stencil state, colour mask and alpha clip from a material, and the codes
// of the engine's shader stencil state the masks use. The stencil material cache sets exactly
// these on its copies, so the two must agree; both include this header.

#include <cstdint>

namespace VirelEngineUI
{
inline constexpr const char kStencilIdProperty[] = "_Stencil";
inline constexpr const char kStencilOperationProperty[] = "_StencilOp";
inline constexpr const char kStencilComparisonProperty[] = "_StencilComp";
inline constexpr const char kStencilReadMaskProperty[] = "_StencilReadMask";
inline constexpr const char kStencilWriteMaskProperty[] = "_StencilWriteMask";
inline constexpr const char kColorMaskProperty[] = "_ColorMask";
// A float (1 or 0) beside the keyword, for shaders that branch on it rather than on a variant.
inline constexpr const char kAlphaClipProperty[] = "_UseUIAlphaClip";
inline constexpr const char kAlphaClipKeyword[] = "VIREL_UI_ALPHACLIP";

// The six integer properties in the order the cache tests and sets them.
inline constexpr const char* kStencilProperties[] = {kStencilIdProperty,         kStencilOperationProperty,
                                                     kStencilComparisonProperty, kStencilReadMaskProperty,
                                                     kStencilWriteMaskProperty,  kColorMaskProperty};

inline constexpr int32_t kStencilOpKeep = 0;
inline constexpr int32_t kStencilOpZero = 1;
inline constexpr int32_t kStencilOpReplace = 2;
inline constexpr int32_t kCompareEqual = 3;
inline constexpr int32_t kCompareAlways = 8;
inline constexpr int32_t kColorWriteNone = 0;
inline constexpr int32_t kColorWriteAll = 15;
} // namespace VirelEngineUI
