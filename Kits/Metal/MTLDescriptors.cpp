/*
 * Fills in a 2D texture descriptor, working out its mipmap count.
 */
#include "Kits/Metal/MTLDescriptors.h"

MTLTextureDescriptor* MTLTextureDescriptor::Texture2DDescriptor(MTLPixelFormat format, uint32_t width, uint32_t height,
                                                                bool mipmapped)
{
    MTLTextureDescriptor* descriptor = new MTLTextureDescriptor();
    descriptor->pixelFormat = format;
    descriptor->width = width;
    descriptor->height = height;
    uint32_t levels = 1;
    // Halves the larger side down to 1: 256 x 100 takes eight steps, giving nine levels.
    for (uint32_t size = width > height ? width : height; mipmapped && size > 1; size >>= 1)
        ++levels;
    descriptor->mipmapLevelCount = levels;
    return descriptor;
}
