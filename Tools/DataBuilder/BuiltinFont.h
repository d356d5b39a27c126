#pragma once
// The built-in font "Arial.ttf" of the built-in resources: a dynamic font over DejaVu Sans of
// fonts-dejavu-core, found through fontconfig when the data is built, with its glyph texture and
// its default material, whose main texture is that texture.
// Main thread, with the engine's classes registered (FreeType is started by the font class).
// Failure (the font file is not installed or FreeType refuses it) is logged and answered false.

#include <cstdint>

class DataFileBuilder;

inline constexpr int64_t kBuiltinFontLocalId = 10102;
inline constexpr int64_t kBuiltinFontTextureLocalId = 10103;
inline constexpr int64_t kBuiltinFontMaterialLocalId = 10104;
// The nominal pixel size of the built-in font.
inline constexpr int32_t kBuiltinFontSize = 16;

bool AddBuiltinFont(DataFileBuilder& file);
