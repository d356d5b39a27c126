/*
 * Decodes LZMA data behind a properties header, as a whole block or chunk by chunk, on top of the
 * LZMA SDK. Both paths check the header first, because the SDK sizes its memory from it. A block
 * decodes in one call and keeps nothing afterwards. A stream keeps its decoder and dictionary in a
 * LzmaStreamState, which must be created before the first DecompressStream call, is set up from
 * the header in that call, and is destroyed at the end.
 */
#include "Runtime/Core/Compression/LzmaDecompressor.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"

#include <lzma/LzmaDec.h>

#include <new>

namespace
{
// The SDK's allocations may be large (the stream dictionary): a failure comes back to the
// decoder as SZ_ERROR_MEM instead of ending the process.
void* LzmaAlloc(void*, size_t size)
{
    return AllocateWithLabel(size, kDefaultMemoryAlignment, kMemFile, kAllocateOptionMayFail, __FILE__, __LINE__);
}

void LzmaFree(void*, void* address)
{
    FreeWithLabel(address, kMemFile);
}

ISzAlloc s_LzmaAllocator = {&LzmaAlloc, &LzmaFree};

// The memory behind the opaque stream pointer. The flag tells whether the decoder holds SDK
// allocations, which decides what reset and destroy must free and whether the next chunk starts
// with a header.
struct LzmaStreamState
{
    CLzmaDec decoder;
    bool initialised;
};

const char* DescribeResult(SRes result)
{
    switch (result)
    {
    case SZ_ERROR_DATA:
        return "the data is corrupt";
    case SZ_ERROR_MEM:
        return "out of memory";
    case SZ_ERROR_UNSUPPORTED:
        return "unsupported properties";
    case SZ_ERROR_INPUT_EOF:
        return "the data ends early";
    default:
        return "decoder error";
    }
}

// Checks the properties header before the SDK sizes anything from it.
bool CheckProperties(const Byte* header, const char* what)
{
    CLzmaProps properties;
    // This call only parses, so nothing has been allocated when a header is refused.
    const SRes result = LzmaProps_Decode(&properties, header, LZMA_PROPS_SIZE);
    if (result != SZ_OK)
    {
        ErrorStringMsg("LZMA %s: the properties header is invalid (%s).", what, DescribeResult(result));
        return false;
    }
    // The dictionary size comes straight from the input, where 5 bytes could ask for almost 4 GB.
    // The limit itself, 1u << 28 or 268435456 bytes, is still accepted.
    if (properties.dicSize > LzmaDecompressor::kMaxDictionarySize)
    {
        ErrorStringMsg("LZMA %s: the properties header asks for a %u-byte dictionary, more than the %u allowed.", what,
                       static_cast<unsigned>(properties.dicSize),
                       static_cast<unsigned>(LzmaDecompressor::kMaxDictionarySize));
        return false;
    }
    return true;
}
} // namespace

bool LzmaDecompressor::Decompress(const void* source, size_t* sourceSize, void* destination, size_t* destinationSize)
{
    if (source == nullptr || sourceSize == nullptr || destinationSize == nullptr ||
        (destination == nullptr && *destinationSize != 0))
    {
        ErrorString("LZMA decompression: a buffer or size is missing.");
        return false;
    }
    if (*sourceSize < LZMA_PROPS_SIZE)
    {
        ErrorStringMsg("LZMA decompression: %zu bytes cannot hold the %d-byte properties header.", *sourceSize,
                       LZMA_PROPS_SIZE);
        return false;
    }
    const Byte* header = static_cast<const Byte*>(source);
    if (!CheckProperties(header, "decompression"))
        return false;

    // The SDK gets only the bytes after the header: a 100-byte source leaves 95.
    SizeT consumed = *sourceSize - LZMA_PROPS_SIZE;
    SizeT produced = *destinationSize;
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    // The destination itself serves as the dictionary here, so only the probability tables go
    // through s_LzmaAllocator. LZMA_FINISH_ANY lets decoding stop at a full destination without an
    // end mark, while input that runs out earlier comes back as SZ_ERROR_INPUT_EOF.
    const SRes result = LzmaDecode(static_cast<Byte*>(destination), &produced, header + LZMA_PROPS_SIZE, &consumed,
                                   header, LZMA_PROPS_SIZE, LZMA_FINISH_ANY, &status, &s_LzmaAllocator);
    if (result != SZ_OK)
    {
        ErrorStringMsg("LZMA decompression failed: %s (%zu source bytes, %zu destination bytes).",
                       DescribeResult(result), *sourceSize, *destinationSize);
        return false;
    }
    *sourceSize = consumed + LZMA_PROPS_SIZE;
    *destinationSize = produced;
    return true;
}

bool LzmaDecompressor::CreateOrResetStreamState(void** state)
{
    if (state == nullptr)
    {
        ErrorString("LZMA stream: no place for the state.");
        return false;
    }
    LzmaStreamState* stream = static_cast<LzmaStreamState*>(*state);
    if (stream == nullptr)
    {
        void* block = AllocateWithLabel(sizeof(LzmaStreamState), kDefaultMemoryAlignment, kMemFile, kAllocateOptionNone,
                                        __FILE__, __LINE__);
        if (block == nullptr)
            return false;
        stream = new (block) LzmaStreamState;
        // Nulls the decoder's buffer pointers, which LzmaDec_Allocate looks at before it
        // allocates.
        LzmaDec_Construct(&stream->decoder);
        *state = stream;
    }
    else if (stream->initialised)
    {
        // The next stream brings its own header, possibly with other properties, so the old tables
        // and dictionary are released here.
        LzmaDec_Free(&stream->decoder, &s_LzmaAllocator);
        LzmaDec_Construct(&stream->decoder);
    }
    // Placement new leaves this flag unset, so a new state needs the assignment as much as a reset
    // one; it makes the next chunk start with a header.
    stream->initialised = false;
    return true;
}

void LzmaDecompressor::DestroyStreamState(void* state)
{
    LzmaStreamState* stream = static_cast<LzmaStreamState*>(state);
    if (stream == nullptr)
        return;
    // A state that never got past its header owns no SDK memory.
    if (stream->initialised)
        LzmaDec_Free(&stream->decoder, &s_LzmaAllocator);
    stream->~LzmaStreamState();
    FreeWithLabel(stream, kMemFile);
}

bool LzmaDecompressor::DecompressStream(void* state, const void* source, size_t* sourceSize, void* destination,
                                        size_t* destinationSize, DecompressFinishMode finishMode)
{
    LzmaStreamState* stream = static_cast<LzmaStreamState*>(state);
    if (stream == nullptr)
    {
        ErrorString("LZMA stream: no state.");
        return false;
    }
    if (sourceSize == nullptr || destinationSize == nullptr || (source == nullptr && *sourceSize != 0) ||
        (destination == nullptr && *destinationSize != 0))
    {
        ErrorString("LZMA stream: a buffer or size is missing.");
        return false;
    }

    const Byte* in = static_cast<const Byte*>(source);
    size_t inLeft = *sourceSize;
    size_t consumed = 0;
    if (!stream->initialised)
    {
        // The header must arrive in one piece. A refused short chunk leaves the state and both
        // sizes as they were, so the call can be repeated with more bytes.
        if (inLeft < LZMA_PROPS_SIZE)
        {
            ErrorStringMsg("LZMA stream: the first chunk of %zu bytes cannot hold the %d-byte properties header.",
                           inLeft, LZMA_PROPS_SIZE);
            return false;
        }
        if (!CheckProperties(in, "stream"))
            return false;
        const SRes result = LzmaDec_Allocate(&stream->decoder, in, LZMA_PROPS_SIZE, &s_LzmaAllocator);
        if (result != SZ_OK)
        {
            ErrorStringMsg("LZMA stream: the decoder cannot be set up (%s).", DescribeResult(result));
            return false;
        }
        LzmaDec_Init(&stream->decoder);
        // Set only once allocation has succeeded; after a failure the next call expects the header
        // again.
        stream->initialised = true;
        in += LZMA_PROPS_SIZE;
        inLeft -= LZMA_PROPS_SIZE;
        consumed = LZMA_PROPS_SIZE;
    }

    // LZMA_FINISH_END makes a full destination an error if the stream does not end there, so it
    // suits only the last piece of output.
    const ELzmaFinishMode mode = finishMode == kDecompressFinishEnd ? LZMA_FINISH_END : LZMA_FINISH_ANY;
    Byte* out = static_cast<Byte*>(destination);
    const size_t outCapacity = *destinationSize;
    size_t produced = 0;
    // A destination of 0 bytes skips the loop, so such a first call just consumes the header.
    while (produced < outCapacity)
    {
        SizeT chunkIn = inLeft;
        SizeT chunkOut = outCapacity - produced;
        ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
        const SRes result =
            LzmaDec_DecodeToBuf(&stream->decoder, out + produced, &chunkOut, in, &chunkIn, mode, &status);
        in += chunkIn;
        inLeft -= chunkIn;
        consumed += chunkIn;
        produced += chunkOut;
        if (result != SZ_OK)
        {
            ErrorStringMsg("LZMA stream decompression failed: %s after %zu source bytes.", DescribeResult(result),
                           consumed);
            *sourceSize = consumed;
            *destinationSize = produced;
            return false;
        }
        // Running out of input is a normal stop here, unlike in Decompress: the decoder keeps its
        // position and the next call carries on.
        if (status == LZMA_STATUS_FINISHED_WITH_MARK || status == LZMA_STATUS_NEEDS_MORE_INPUT)
            break;
        if (chunkIn == 0 && chunkOut == 0)
            break; // no progress possible with what is left
    }
    *sourceSize = consumed;
    *destinationSize = produced;
    return true;
}
