#pragma once
// The built-in spot cookie "Soft.psd" of the built-in resources: a generated soft disc (alpha),
// clamped at its edges, that spot lights without a cookie of their own project, so that a spot
// light's pool fades out towards the rim of its cone. Main thread, with the texture classes
// registered. Failure to make the texture is logged and answered false.

#include <cstdint>

class DataFileBuilder;

inline constexpr int64_t kBuiltinSpotCookieLocalId = 10001;
inline constexpr int32_t kBuiltinSpotCookieSize = 64;

// The cookie's value at (x, y) of the texture, both in 0..1: 1 in the middle, 0 from the rim on.
float BuiltinSpotCookieValue(float x, float y);

bool AddBuiltinSpotCookie(DataFileBuilder& file);
