#pragma once
// The compiled programs of a shader: a stored shader carries one LZ4-compressed blob per
// shader-compiler platform it was built for; reading the shader decompresses only the blob of
// the platform the running graphics device needs. A decompressed blob is a table of entries
// (an entry count, then an offset and a length per entry, little-endian 32-bit words), and each
// entry describes one compiled variant: program type, keywords, code, vertex bindings,
// constant buffers and resource bindings. A sub-program of the parsed form names its entry by
// its blob index.
//
// Everything here reads bytes from files: every range is checked against the bytes it lies in,
// a malformed blob or entry is logged and gives nothing, and nothing is read outside the
// buffers. Any thread may call these (a shader is read on the thread that loads its file).

#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Containers/String.h"

#include <cstddef>
#include <cstdint>

class IDecompressor;
struct SerializedSubProgram;

typedef core::vector<uint8_t, kMemShader> ShaderProgramBlobBytes;

enum
{
    kShaderProgramEntryMagic = 0x0C044F32,
    kShaderCompilerPlatformForNullDevice = 20,
    kShaderRendererPlatformTableSize = 23
};

// The shader compiler platform of a renderer type (the number the real device reports); the
// shared platform 20 for a type outside the table.
uint32_t GetShaderCompilerPlatformForRenderer(int rendererType);

// The per-platform arrays of a stored shader, parallel: entry i describes platform i's blob.
struct ShaderPlatformBlobs
{
    const uint32_t* platforms = nullptr;
    const uint32_t* offsets = nullptr;
    const uint32_t* compressedLengths = nullptr;
    const uint32_t* decompressedLengths = nullptr;
    size_t platformCount = 0;           // entries of platforms
    size_t offsetCount = 0;             // entries of offsets
    size_t compressedLengthCount = 0;   // entries of compressedLengths
    size_t decompressedLengthCount = 0; // entries of decompressedLengths
    const uint8_t* compressedBlob = nullptr;
    size_t compressedBlobSize = 0;
};

// The index of the renderer's platform in platforms, from the front; 0 when none fits (logged
// as "Desired shader compiler platform %u is not available in shader blob", except for the null
// device, renderer type 4, which takes index 0 silently).
size_t FindPlatformBlobIndex(const uint32_t* platforms, size_t count, int rendererType);

// Decompresses one platform's blob into destination with the given LZ4 decompressor. A
// compressed or decompressed length of 0 leaves destination as it was (true). A range outside
// compressedBlob, a decompressed length no LZ4 block of that size can produce, or data that does
// not decompress to exactly decompressedLength bytes is logged, empties destination and answers
// false.
bool DecompressPlatformBlob(IDecompressor& decompressor, const uint8_t* compressedBlob, size_t compressedBlobSize,
                            ShaderProgramBlobBytes& destination, uint32_t decompressedLength, uint32_t compressedLength,
                            uint32_t offset);

// The whole step a shader read runs after its blob arrays: nothing when there are no platforms;
// else the renderer's platform is found and only its blob decompressed into destination, through
// an LZ4 decompressor made for this call under the temporary label. Arrays too short for the
// chosen index, like any failed decompression, are logged, empty destination and answer false.
bool SelectAndDecompressPlatformBlob(const ShaderPlatformBlobs& blobs, int rendererType,
                                     ShaderProgramBlobBytes& destination);

// The entry table of a decompressed blob. An empty blob is a valid table of no entries. A blob
// too short for its count, or an entry whose range lies outside the blob, makes the table
// invalid, with no entries: that is logged once, when the table is built, as the warning
// "Failed to find expected binary shader data in '%s'." with the shader's name ("<unknown
// shader>" without one) and instance id.
class ShaderProgramBlobTable
{
public:
    ShaderProgramBlobTable(const uint8_t* blob, size_t size, const char* shaderName = nullptr, int instanceId = 0);

    bool IsValid() const { return m_Valid; }
    uint32_t GetEntryCount() const { return m_Valid ? m_Count : 0; }
    // The bytes of entry index; false for an index at or past the count or an invalid table.
    bool GetEntry(uint32_t index, const uint8_t*& first, const uint8_t*& end) const;

private:
    const uint8_t* m_Blob;
    uint32_t m_Count;
    bool m_Valid;
};

// The GPU program type of an entry; 0 when it is shorter than 8 bytes or its magic is wrong.
int GetBinarySubProgramType(const uint8_t* first, const uint8_t* end);

// A new sub-program filled from an entry (names as text, name indices and the blob index -1),
// or null, logged, when the entry is malformed. The caller owns the result
// (delete through DeleteBinarySubProgram).
SerializedSubProgram* ReadBinarySubProgram(const uint8_t* first, const uint8_t* end);
void DeleteBinarySubProgram(SerializedSubProgram* subProgram);

// Reads one entry string (a 32-bit length, the bytes, padding to 4) at position, moving it past
// the padding; false, with position unchanged, when it does not fit before end.
bool ReadBinaryString(const uint8_t*& position, const uint8_t* end, core::string& value);
