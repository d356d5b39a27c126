#pragma once
// ImageDecoder: reads one PNG (PngDecoder, over libpng) or JPEG (JpegDecoder, over libjpeg-turbo)
// image from a stream: Open reads the header, so that the caller can size a destination, and
// Decode writes the pixels into it in the target texture format, top row first or, with
// kDecodeBottomUp, the image's first row into the destination's last row.
//
// Failure: a library error jumps back into the decoder, which marks itself failed; a failed
// decoder reports width and height 0, decodes nothing and stays failed. Nothing escapes: libpng
// warnings are dropped, a JPEG error prints the library's message through its output routine.
// The reason of the first failure is kept for the caller's log (GetError).
//
// Ownership and threads: a decoder lives on its caller's stack for one image and frees the
// library's structures when it is destroyed; the stream's bytes belong to the caller and must
// outlive Open and Decode. Any thread, one decoder per thread.

#include "Runtime/GfxDevice/GfxFormat.h"

#include <cstddef>
#include <cstdint>

struct ImageRef;
struct jpeg_decompress_struct;

// Delivers up to count bytes into destination; answers how many it delivered.
typedef size_t (*ImageReadFunction)(void* userData, void* destination, size_t count);

// A read position in bytes held in memory; the user data of ReadImageMemory.
struct ImageMemoryStream
{
    const uint8_t* data;
    size_t remaining;
};
// Copies min(count, remaining) bytes, advances the position and lowers the count.
size_t ReadImageMemory(void* userData, void* destination, size_t count);

enum ImageDecodeFlags
{
    kDecodeBottomUp = 1 << 0,
};

class ImageDecoder
{
public:
    virtual ~ImageDecoder() = default;
    ImageDecoder(const ImageDecoder&) = delete;
    ImageDecoder& operator=(const ImageDecoder&) = delete;

    // Stores the stream and reads the header.
    bool Open(void* userData, ImageReadFunction read);
    // Writes the image into the destination, whose format is the target format and whose size
    // must be the image's; anything else fails the decoder. True when the decoder has not failed.
    virtual bool Decode(const ImageRef& destination, int flags) = 0;

    bool IsFailed() const { return m_Failed; }
    int GetWidth() const { return m_Width; }
    int GetHeight() const { return m_Height; }
    const char* GetError() const { return m_Error; }

    // The library's pages on the stream: delivers count bytes from the stream, fewer at its end.
    size_t ReadStream(void* destination, size_t count) { return m_Read(m_UserData, destination, count); }
    // Marks the decoder failed, keeping the first reason given.
    void Fail(const char* reason);

protected:
    ImageDecoder() = default;
    virtual void ReadHeader() = 0;
    // True when the destination can take the image in the target format with bytes per pixel.
    bool CheckDestination(const ImageRef& destination, int bytesPerPixel);
    void SetSize(int width, int height);

private:
    bool m_Failed = false;
    int m_Width = 0;
    int m_Height = 0;
    void* m_UserData = nullptr;
    ImageReadFunction m_Read = nullptr;
    char m_Error[200] = {};
};

class PngDecoder : public ImageDecoder
{
public:
    PngDecoder() = default;
    ~PngDecoder() override;
    bool Decode(const ImageRef& destination, int flags) override;

    // The version the read structure is asked for; the library's own when it refuses this one.
    static const char* const kRequestedVersion;

protected:
    void ReadHeader() override;

private:
    void Destroy();
    void* m_Png = nullptr;
    void* m_Info = nullptr;
    // With strict set, CRC errors fail the image; never set by the loader.
    bool m_Strict = false;
};

class JpegDecoder : public ImageDecoder
{
public:
    JpegDecoder() = default;
    ~JpegDecoder() override;
    bool Decode(const ImageRef& destination, int flags) override;

    struct ErrorManager;

protected:
    void ReadHeader() override;

private:
    void Destroy();
    jpeg_decompress_struct* m_Info = nullptr;
    ErrorManager* m_ErrorManager = nullptr;
};
