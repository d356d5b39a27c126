/*
 * Turns a PNG or JPEG byte stream into pixels in the caller's buffer, in two steps: Open stores
 * the read callback and runs the format's ReadHeader, then Decode checks the destination against
 * the size found and writes the rows. libpng and libjpeg pull bytes through ReadStream; their
 * fatal errors reach callbacks that record the reason with Fail and longjmp to the setjmp of the
 * method that is running. Library state made in ReadHeader lives on into Decode, which destroys it
 * as it ends, so one Open serves one Decode and a second Decode returns false.
 */
#include "Runtime/Textures/ImageDecoder.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/GfxDevice/ImageRef.h"

#include <png.h>
// jpeglib.h needs size_t and FILE declared before it.
#include <cstdio>
#include <jpeglib.h>

#include <csetjmp>
#include <cstring>

// Every function below that calls setjmp holds only trivially destructible locals, and no C++
// frame with destructors lies between it and the library's longjmp: the jump skips nothing that
// needs unwinding.

size_t ReadImageMemory(void* userData, void* destination, size_t count)
{
    ImageMemoryStream* stream = static_cast<ImageMemoryStream*>(userData);
    // A request past the end is cut, not refused: with 10 bytes left and 16 asked for, 10 are
    // copied and the return value tells the caller that the data ended.
    const size_t delivered = count < stream->remaining ? count : stream->remaining;
    if (delivered != 0)
        std::memcpy(destination, stream->data, delivered);
    stream->data += delivered;
    stream->remaining -= delivered;
    return delivered;
}

// The callback has to be stored before ReadHeader, which reads from the stream at once. A false
// return leaves the reason in m_Error and the size at 0 x 0.
bool ImageDecoder::Open(void* userData, ImageReadFunction read)
{
    m_UserData = userData;
    m_Read = read;
    if (read == nullptr)
        Fail("no stream");
    if (!m_Failed)
        ReadHeader();
    if (m_Failed)
        SetSize(0, 0);
    return !m_Failed;
}

// Library callbacks call this just before they jump, so it holds nothing that would need
// unwinding. The first reason stays, cut to 199 characters and a closing zero; later calls leave
// the text alone.
void ImageDecoder::Fail(const char* reason)
{
    if (!m_Failed)
        std::snprintf(m_Error, sizeof(m_Error), "%s", reason != nullptr ? reason : "unknown error");
    m_Failed = true;
    m_Width = 0;
    m_Height = 0;
}

void ImageDecoder::SetSize(int width, int height)
{
    m_Width = m_Failed ? 0 : width;
    m_Height = m_Failed ? 0 : height;
}

// Both Decode methods pass through here before they write a pixel. A refusal fails the decoder for
// good, so the caller cannot try again with another destination. Zero bytes per pixel is how they
// report a target format they do not support.
bool ImageDecoder::CheckDestination(const ImageRef& destination, int bytesPerPixel)
{
    if (m_Failed)
        return false;
    if (bytesPerPixel == 0)
    {
        Fail("the target format cannot take a decoded image");
        return false;
    }
    // Width and height must match exactly, but rows may be longer than their pixels: 100 pixels at
    // 4 bytes need rowBytes of at least 400, and 512 passes too. The product is taken in 64 bits
    // so that a large width cannot wrap.
    if (!destination.HasData() || destination.width != m_Width || destination.height != m_Height ||
        destination.rowBytes < int64_t(m_Width) * bytesPerPixel)
    {
        Fail("the destination does not match the image's size");
        return false;
    }
    return true;
}

// ---- PNG ----------------------------------------------------------------------------------------

const char* const PngDecoder::kRequestedVersion = "1.6.10";

namespace
{
// libpng does not allow an error handler to return. The message is stored first because the jump
// abandons the rest of the call.
void PngError(png_structp png, png_const_charp message)
{
    static_cast<ImageDecoder*>(png_get_error_ptr(png))->Fail(message);
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

void PngRead(png_structp png, png_bytep data, size_t length)
{
    ImageDecoder* decoder = static_cast<ImageDecoder*>(png_get_io_ptr(png));
    // libpng has no notion of a short read, so fewer bytes than it asked for must become an error,
    // which leads to PngError and the jump.
    if (decoder->ReadStream(data, length) < length)
        png_error(png, "Read Error");
}
} // namespace

PngDecoder::~PngDecoder()
{
    Destroy();
}

// Clearing both pointers lets this run again from the destructor without effect, and makes a later
// Decode stop at its first test.
void PngDecoder::Destroy()
{
    if (m_Png == nullptr)
        return;
    png_structp png = static_cast<png_structp>(m_Png);
    png_infop info = static_cast<png_infop>(m_Info);
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    m_Png = nullptr;
    m_Info = nullptr;
}

void PngDecoder::ReadHeader()
{
    png_structp png = png_create_read_struct(kRequestedVersion, this, &PngError, &PngWarning);
    // A refused version string gives null and a warning, which PngWarning drops. The decoder has
    // not failed at that point, so a second try with the version of the header compiled against is
    // still open.
    if (png == nullptr)
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, &PngError, &PngWarning);
    if (png == nullptr)
    {
        Fail("libpng made no read structure");
        return;
    }
    m_Png = png;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr)
    {
        Fail("libpng made no info structure");
        Destroy();
        return;
    }
    m_Info = info;
    // Errors in the calls below land here with their reason already recorded. The jump target is
    // valid only while this frame lives, which is why Decode sets its own.
    if (setjmp(png_jmpbuf(png)))
    {
        Destroy();
        return;
    }
    png_set_read_fn(png, this, &PngRead);
    png_read_info(png, info);
    SetSize(int(png_get_image_width(png, info)), int(png_get_image_height(png, info)));
}

// Picks libpng transformations so that grey, palette and colour images of any bit depth leave as
// 8-bit pixels of four bytes in the target's order, then reads straight into the destination's
// rows.
bool PngDecoder::Decode(const ImageRef& destination, int flags)
{
    if (IsFailed() || m_Png == nullptr)
        return false;
    const TextureFormat target = destination.format;
    const bool known = target == kTexFormatBGRA32 || target == kTexFormatARGB32 || target == kTexFormatRGBA32;
    if (!CheckDestination(destination, known ? 4 : 0))
    {
        Destroy();
        return false;
    }
    png_structp png = static_cast<png_structp>(m_Png);
    png_infop info = static_cast<png_infop>(m_Info);
    const int height = GetHeight();
    // The flip costs no copying, since libpng writes through row pointers: with height 4 and
    // kDecodeBottomUp, image row 0 points at destination row 3. The array is filled before setjmp
    // and its pointer does not change afterwards, so the error path can still free it.
    png_bytepp rows = static_cast<png_bytepp>(VIREL_MALLOC(kMemTempAlloc, sizeof(png_bytep) * size_t(height)));
    for (int y = 0; y < height; ++y)
        rows[y] = destination.RowPointer((flags & kDecodeBottomUp) != 0 ? height - 1 - y : y);
    if (setjmp(png_jmpbuf(png)))
    {
        VIREL_FREE(kMemTempAlloc, rows);
        Destroy();
        return false;
    }

    const int bitDepth = png_get_bit_depth(png, info);
    const int colorType = png_get_color_type(png, info);
    // A tRNS chunk counts as alpha because png_set_tRNS_to_alpha turns it into a channel further
    // down. Filler is asked for just when neither source supplies the fourth byte.
    const bool hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (target == kTexFormatBGRA32)
    {
        png_set_bgr(png);
        if (!hasAlpha)
            png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    }
    else if (target == kTexFormatARGB32)
    {
        // Without alpha, 0xFF goes in front of the colour. The swap acts on pixels with real alpha
        // and moves it from last to first, so both cases end as A, R, G, B.
        if (!hasAlpha)
            png_set_filler(png, 0xFF, PNG_FILLER_BEFORE);
        png_set_swap_alpha(png);
    }
    else if (!hasAlpha)
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);

    png_set_strip_16(png);
    png_set_packing(png);
    if (!m_Strict)
        png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS) != 0)
        png_set_tRNS_to_alpha(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    // The gamma step applies just when the file states its gamma. A file value of 0.5 gives 0.5 *
    // 2.0 = 1, which leaves the samples as they are.
    double fileGamma = 0.0;
    if (png_get_gAMA(png, info, &fileGamma) != 0)
        png_set_gamma(png, 2.0, fileGamma);
    // Seven passes for an interlaced image, one otherwise. Later passes fill in pixels between
    // earlier ones, so they all go over the same rows. png_read_update_info must follow the last
    // transformation, as it fixes the row layout tested below.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // Whatever the header combined, each row must come out as four bytes a pixel, or the
    // rows below would be written past their ends.
    if (png_get_rowbytes(png, info) != size_t(GetWidth()) * 4)
        png_error(png, "the image does not convert to four bytes a pixel");
    for (int pass = 0; pass < passes; ++pass)
        png_read_rows(png, rows, nullptr, png_uint_32(height));
    png_read_end(png, nullptr);

    VIREL_FREE(kMemTempAlloc, rows);
    Destroy();
    return !IsFailed();
}

// ---- JPEG ---------------------------------------------------------------------------------------

struct JpegDecoder::ErrorManager
{
    // Must stay the first member: info->err points at it, and JpegErrorExit casts that pointer
    // back to the whole structure. JpegSource and JpegProgress rely on the same layout.
    jpeg_error_mgr library;
    std::jmp_buf jump;
    JpegDecoder* decoder;
};

namespace
{
constexpr size_t kJpegBufferSize = 65536;
// A progressive JPEG may repeat scans without end, each one a pass over the whole image; real
// files have a few dozen at most.
constexpr int kMaxJpegScans = 500;

struct JpegSource
{
    jpeg_source_mgr library;
    ImageDecoder* decoder;
    JOCTET* buffer;
};

void JpegErrorExit(j_common_ptr info)
{
    JpegDecoder::ErrorManager* manager = reinterpret_cast<JpegDecoder::ErrorManager*>(info->err);
    (*info->err->output_message)(info);
    char message[JMSG_LENGTH_MAX] = {};
    (*info->err->format_message)(info, message);
    manager->decoder->Fail(message);
    std::longjmp(manager->jump, 1);
}

struct JpegProgress
{
    jpeg_progress_mgr library;
    JpegDecoder::ErrorManager* errors;
};

// The library calls this again and again while it works, so the count is tested even inside one
// long call. Scan 500 passes and scan 501 fails the image.
void JpegProgressMonitor(j_common_ptr info)
{
    JpegProgress* progress = reinterpret_cast<JpegProgress*>(info->progress);
    if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number <= kMaxJpegScans)
        return;
    progress->errors->decoder->Fail("the JPEG has more scans than an image needs");
    std::longjmp(progress->errors->jump, 1);
}

void JpegSourceNothing(j_decompress_ptr) {}

// A short read is taken as the end of the data, so a read callback must deliver the full count
// while it has bytes. An empty stream yields just the two marker bytes.
boolean JpegFill(j_decompress_ptr info)
{
    JpegSource* source = reinterpret_cast<JpegSource*>(info->src);
    size_t delivered = source->decoder->ReadStream(source->buffer, kJpegBufferSize);
    // At the end of the data an end-of-image marker closes whatever arrived, so that a cut
    // stream ends like a whole one.
    if (delivered < kJpegBufferSize)
    {
        source->buffer[delivered] = 0xFF;
        source->buffer[delivered + 1] = JPEG_EOI;
        delivered += 2;
    }
    source->library.next_input_byte = source->buffer;
    source->library.bytes_in_buffer = delivered;
    return TRUE;
}

void JpegSkip(j_decompress_ptr info, long count)
{
    if (count <= 0)
        return;
    jpeg_source_mgr* source = info->src;
    size_t remaining = size_t(count);
    // A skip may reach beyond the buffer: with 100 bytes left and 300 to skip, 100 are dropped, a
    // fill follows and 200 come off the new data. Each fill brings at least the two marker bytes,
    // so the loop ends even after the stream has run out.
    while (remaining > source->bytes_in_buffer)
    {
        remaining -= source->bytes_in_buffer;
        JpegFill(info);
    }
    source->next_input_byte += remaining;
    source->bytes_in_buffer -= remaining;
}

// The library's colour space for each target format, with its bytes per pixel; 0 for a
// target a JPEG is not decoded into.
J_COLOR_SPACE JpegColorSpace(TextureFormat target, int& bytesPerPixel)
{
    static_assert(JCS_RGB == 2 && JCS_EXT_RGBA == 12 && JCS_EXT_ARGB == 15 && JCS_EXT_BGR == 8 && JCS_EXT_BGRA == 13,
                  "libjpeg-turbo colour space codes");
    bytesPerPixel = 4;
    switch (target)
    {
    case kTexFormatRGB24:
        bytesPerPixel = 3;
        return JCS_RGB;
    case kTexFormatRGBA32:
        return JCS_EXT_RGBA;
    case kTexFormatARGB32:
        return JCS_EXT_ARGB;
    case kTexFormatBGR24:
        bytesPerPixel = 3;
        return JCS_EXT_BGR;
    case kTexFormatBGRA32:
        return JCS_EXT_BGRA;
    default:
        bytesPerPixel = 0;
        return JCS_UNKNOWN;
    }
}
} // namespace

JpegDecoder::~JpegDecoder()
{
    Destroy();
}

// The order matters: the library's pools, which hold the JpegSource, its buffer and the
// JpegProgress, go first, and the error manager that m_Info->err points at goes last.
void JpegDecoder::Destroy()
{
    if (m_Info != nullptr)
    {
        jpeg_destroy_decompress(m_Info);
        VIREL_FREE(kMemTexture, m_Info);
        m_Info = nullptr;
    }
    if (m_ErrorManager != nullptr)
    {
        VIREL_FREE(kMemTexture, m_ErrorManager);
        m_ErrorManager = nullptr;
    }
}

void JpegDecoder::ReadHeader()
{
    m_Info = static_cast<jpeg_decompress_struct*>(VIREL_MALLOC(kMemTexture, sizeof(jpeg_decompress_struct)));
    m_ErrorManager = static_cast<ErrorManager*>(VIREL_MALLOC(kMemTexture, sizeof(ErrorManager)));
    if (m_Info == nullptr || m_ErrorManager == nullptr)
    {
        Fail("no memory for the JPEG decoder");
        Destroy();
        return;
    }
    std::memset(static_cast<void*>(m_Info), 0, sizeof(jpeg_decompress_struct));
    std::memset(static_cast<void*>(m_ErrorManager), 0, sizeof(ErrorManager));
    m_ErrorManager->decoder = this;
    // The error manager must be in place before jpeg_CreateDecompress, which can already fail and
    // which clears the structure except for err and the client data. The source and the progress
    // monitor are therefore attached after it.
    m_Info->err = jpeg_std_error(&m_ErrorManager->library);
    m_ErrorManager->library.error_exit = &JpegErrorExit;
    if (setjmp(m_ErrorManager->jump))
    {
        Destroy();
        return;
    }
    // JPEG_LIB_VERSION is 62 for libjpeg62-turbo.
    jpeg_CreateDecompress(m_Info, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
    JpegSource* source = static_cast<JpegSource*>(
        (*m_Info->mem->alloc_small)(reinterpret_cast<j_common_ptr>(m_Info), JPOOL_PERMANENT, sizeof(JpegSource)));
    source->decoder = this;
    // Two bytes more than a fill reads, for the end-of-image marker.
    source->buffer = static_cast<JOCTET*>(
        (*m_Info->mem->alloc_small)(reinterpret_cast<j_common_ptr>(m_Info), JPOOL_PERMANENT, kJpegBufferSize + 2));
    source->library.init_source = &JpegSourceNothing;
    source->library.fill_input_buffer = &JpegFill;
    source->library.skip_input_data = &JpegSkip;
    source->library.resync_to_restart = &jpeg_resync_to_restart;
    source->library.term_source = &JpegSourceNothing;
    m_Info->src = &source->library;
    JpegProgress* progress = static_cast<JpegProgress*>(
        (*m_Info->mem->alloc_small)(reinterpret_cast<j_common_ptr>(m_Info), JPOOL_PERMANENT, sizeof(JpegProgress)));
    progress->library.progress_monitor = &JpegProgressMonitor;
    progress->errors = m_ErrorManager;
    m_Info->progress = &progress->library;
    // The pool memory is not cleared and init_source does nothing, so this first fill is what
    // gives the source a valid pointer and count before parsing starts.
    JpegFill(m_Info);
    if (jpeg_read_header(m_Info, TRUE) != JPEG_HEADER_OK || m_Info->image_height == 0)
    {
        Fail("no JPEG header");
        Destroy();
        return;
    }
    SetSize(int(m_Info->image_width), int(m_Info->image_height));
}

bool JpegDecoder::Decode(const ImageRef& destination, int flags)
{
    if (IsFailed() || m_Info == nullptr)
        return false;
    int bytesPerPixel = 0;
    const J_COLOR_SPACE space = JpegColorSpace(destination.format, bytesPerPixel);
    if (!CheckDestination(destination, bytesPerPixel))
    {
        Destroy();
        return false;
    }
    // The buffer still refers to the frame of ReadHeader, which has returned, so it must be set
    // again before the next library call.
    if (setjmp(m_ErrorManager->jump))
    {
        Destroy();
        return false;
    }
    m_Info->out_color_space = space;
    if (!jpeg_start_decompress(m_Info))
    {
        Fail("JPEG decompression did not start");
        Destroy();
        return false;
    }
    // The destination was checked against the header's size, so rows of another length or number
    // would be written outside it.
    if (int(m_Info->output_width) != GetWidth() || int(m_Info->output_height) != GetHeight() ||
        m_Info->output_components != bytesPerPixel)
    {
        Fail("the JPEG decodes to another size than its header's");
        Destroy();
        return false;
    }
    const int height = GetHeight();
    const bool bottomUp = (flags & kDecodeBottomUp) != 0;
    while (m_Info->output_scanline < m_Info->output_height)
    {
        const int line = int(m_Info->output_scanline);
        JSAMPROW row = destination.RowPointer(bottomUp ? height - 1 - line : line);
        if (jpeg_read_scanlines(m_Info, &row, 1) != 1)
        {
            Fail("the JPEG ended before its last line");
            Destroy();
            return false;
        }
    }
    jpeg_finish_decompress(m_Info);
    Destroy();
    return !IsFailed();
}
