#pragma once
// The built-in GUI skin "GameSkin/GameSkin.guiskin" of the built-in resources: a GUISkin script
// object whose control styles are at their defaults and whose font is the built-in font, so that
// the immediate-mode GUI's default skin resolves in the player.
// Main thread, with the managed runtime started and the script manager awake over the
// immediate-mode GUI's assembly, whose GUISkin class the script asset must name. Failure (the
// script does not resolve to that class, or the skin gets no managed object) is logged and
// answered false.

#include <cstdint>

class DataFileBuilder;
class MonoScript;
class Object;

inline constexpr int64_t kBuiltinSkinLocalId = 11000;

bool AddBuiltinSkin(DataFileBuilder& file, const MonoScript& script, Object* font);
