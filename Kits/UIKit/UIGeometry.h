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

// An affine transform of points: x' = a x + c y + tx, y' = b x + d y + ty.
struct CGAffineTransform
{
    double a;
    double b;
    double c;
    double d;
    double tx;
    double ty;
};

constexpr CGAffineTransform kCGAffineTransformIdentity = {1.0, 0.0, 0.0, 1.0, 0.0, 0.0};

// A rotation by the angle (radians, counter-clockwise in the transform's own terms).
CGAffineTransform CGAffineTransformMakeRotation(double angle);
// first, then second.
CGAffineTransform CGAffineTransformConcat(const CGAffineTransform& first, const CGAffineTransform& second);
// A transform that cannot be inverted is answered unchanged.
CGAffineTransform CGAffineTransformInvert(const CGAffineTransform& transform);
bool CGAffineTransformIsIdentity(const CGAffineTransform& transform);
