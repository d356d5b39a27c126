#pragma once
// Images from PNG files, the view that shows one, and the activity indicator.
//
// A UIImage holds 8-bit RGBA pixels, top row first, and a scale: pixels per point, taken from a
// file name's "@2x" or "@3x" before its extension (1 otherwise). Images come from PNG bytes
// (libpng), from a PNG file, or by name from the main bundle's asset catalog: its folder
// "Assets", where a name is the file "<name>@<s>x.png" for the main screen's scale s, else
// "<name>.png". A missing file answers null quietly; a file that cannot be read or decoded, an
// image larger than kMaxImageSide on a side, or one whose header claims more pixels than its
// data can hold (refused before any pixels are made, Runtime/Core/Utilities/PNGHeader.h),
// answers null and logs why. The caller owns what the Create functions return.
//
// A UIImageView owns the image it shows and takes its size at creation. Main thread.

#include "Kits/UIKit/UIView.h"
#include "Runtime/Core/Containers/DynamicArray.h"

#include <cstddef>
#include <cstdint>

class UIImage
{
public:
    static constexpr uint32_t kMaxImageSide = 16384;

    // name: how the log names the image.
    static UIImage* CreateFromPNGData(const uint8_t* data, size_t size, double scale, const char* name);
    static UIImage* CreateWithContentsOfFile(const char* path);
    static UIImage* CreateNamed(const char* name);
    ~UIImage() = default;

    uint32_t GetPixelWidth() const { return m_Width; }
    uint32_t GetPixelHeight() const { return m_Height; }
    double GetScale() const { return m_Scale; }
    // In points.
    CGSize GetSize() const { return CGSize{m_Width / m_Scale, m_Height / m_Scale}; }
    // Width * height * 4 bytes, R G B A, top row first.
    const uint8_t* GetPixels() const { return m_Pixels.data(); }

    // The scale a file name gives: 3 for "...@3x.png", 2 for "...@2x.png", else 1.
    static double ScaleOfFileName(const char* path);

private:
    UIImage() : m_Pixels(kMemUtility) {}

    uint32_t m_Width = 0;
    uint32_t m_Height = 0;
    double m_Scale = 1.0;
    dynamic_array<uint8_t> m_Pixels;
};

class UIImageView : public UIView
{
public:
    // Takes the image (null: none); the frame is the image's size in points.
    explicit UIImageView(UIImage* image);
    ~UIImageView() override;

    UIImage* GetImage() const { return m_Image; }
    // Takes the image and frees the one shown before.
    void SetImage(UIImage* image);

private:
    UIImage* m_Image = nullptr;
};

// The platform's spinning wheel: a style (0 large white, 1 white, 2 gray; any other number is
// kept as given) and whether it turns. It is 37 points square in the large style, 20 otherwise.
// Nothing is drawn.
class UIActivityIndicatorView : public UIView
{
public:
    explicit UIActivityIndicatorView(int style);

    int GetStyle() const { return m_Style; }
    bool IsAnimating() const { return m_Animating; }
    void StartAnimating() { m_Animating = true; }
    void StopAnimating() { m_Animating = false; }
    // Moves the view so that its centre is at the point of its superview.
    void SetCenter(const CGPoint& center);
    CGPoint GetCenter() const;

private:
    int m_Style;
    bool m_Animating = false;
};
