#pragma once
// Points, sizes and rectangles in points (a point is contentScaleFactor pixels), origin at the
// top-left, y downwards.

struct CGPoint
{
    double x;
    double y;
};

struct CGSize
{
    double width;
    double height;
};

struct CGRect
{
    CGPoint origin;
    CGSize size;
};

inline bool operator==(const CGSize& a, const CGSize& b)
{
    return a.width == b.width && a.height == b.height;
}
inline bool operator!=(const CGSize& a, const CGSize& b)
{
    return !(a == b);
}
