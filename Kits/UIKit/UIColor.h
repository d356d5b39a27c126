#pragma once
// A colour of red, green, blue and alpha components from 0 to 1. Views keep one as their
// background; nothing here draws it.

struct UIColor
{
    double red;
    double green;
    double blue;
    double alpha;
};

inline bool operator==(const UIColor& a, const UIColor& b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}
inline bool operator!=(const UIColor& a, const UIColor& b)
{
    return !(a == b);
}

constexpr UIColor kUIColorClear = {0.0, 0.0, 0.0, 0.0};
constexpr UIColor kUIColorBlack = {0.0, 0.0, 0.0, 1.0};
constexpr UIColor kUIColorWhite = {1.0, 1.0, 1.0, 1.0};
