#pragma once
// CopyTexture: copies the contents of one texture into another on the graphics device and, when
// both textures keep CPU pixels, makes the same copy in those pixels so that what a script reads
// stays what the device holds. Four forms: the whole texture, one element (a cube face or array
// slice) with all its mips, one element at one mip level, and a rectangle of one element and mip
// level. The arguments are checked first, in a fixed order; the first one that fails is logged as
// an error naming the texture and the copy returns false with nothing copied. Main thread.

class Texture;

bool CopyTexture(Texture* src, Texture* dst);
bool CopyTexture(Texture* src, int srcElement, Texture* dst, int dstElement);
bool CopyTexture(Texture* src, int srcElement, int srcMip, Texture* dst, int dstElement, int dstMip);
bool CopyTexture(Texture* src, int srcElement, int srcMip, int srcX, int srcY, int srcWidth, int srcHeight,
                 Texture* dst, int dstElement, int dstMip, int dstX, int dstY);
