// Writes the seed corpus of fuzz_compressedmesh: records the encoder makes of a skinned mesh with
// every attribute (two texture-coordinate sets, byte colours), of a mesh with float colours
// outside 0..1, of a triangle alone and of no vertices, and an older record without its
// texture-coordinate info; each read streamed and checked, in both stream layouts.

#include "Runtime/Meshes/CompressedMesh.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/BlockMemoryCacheWriter.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/SeedWriter.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Gives the fuzzer's input form: one mode byte, then the record as the binary writer streams it.
// The record's bytes are the same for each mode, so a seed's mode changes only how the fuzzer
// reads and decodes them.
std::vector<uint8_t> Stored(uint8_t mode, CompressedMesh& record)
{
    BlockMemoryCacheWriter writer(kMemTempAlloc);
    BinaryWriteTransfer transfer(0);
    transfer.GetCursor().Open(writer);
    record.Transfer(transfer);
    transfer.GetCursor().Finish();
    // Every byte starts as the mode, and the copy then overwrites all but the first.
    std::vector<uint8_t> bytes(1 + static_cast<size_t>(writer.GetFileLength()), mode);
    if (bytes.size() > 1)
        writer.CopyTo(bytes.data() + 1);
    return bytes;
}

// Copies raw floats, so the channel must be stored as floats and have room for all the values. A
// channel without a pointer is skipped silently; the stride is asked for only because the call
// needs it.
void PutFloats(VertexData& data, int channel, uint32_t vertex, std::vector<float> values)
{
    uint32_t stride = 0;
    uint8_t* at = data.GetChannelPointer(channel, vertex, stride);
    if (at != nullptr)
        std::memcpy(at, values.data(), values.size() * sizeof(float));
}

// The source only points into the caller's arrays, which must live until Compress returns. An
// empty skin passes a count of zero; level indexes kMeshCompressionBits.
CompressedMesh Encode(const VertexData& vertices, const std::vector<uint16_t>& indices,
                      const std::vector<BoneWeights4>& skin, int level)
{
    CompressedMeshSource source;
    source.vertexData = &vertices;
    source.indices = indices.data();
    source.indexCount = indices.size();
    source.skin = skin.data();
    source.skinCount = skin.size();
    CompressedMesh record;
    record.Compress(source, kMeshCompressionBits[level]);
    return record;
}
} // namespace

int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (!folder)
        return 2;
    StartFuzzedEngine(&argc, &argv);

    // Six channel bits for the six channels the loop fills; 0x01 is the position and 0x04 the
    // colour, as the smaller meshes below show.
    const uint32_t everything = 0x01 | 0x02 | 0x04 | 0x08 | 0x10 | 0x80;
    VertexData full;
    full.Resize(6, everything, 0, kSingleStreamLayout, kDefaultChannelFormats);
    std::vector<BoneWeights4> skin;
    for (uint32_t v = 0; v < 6; ++v)
    {
        const float t = static_cast<float>(v);
        PutFloats(full, kShaderChannelVertex, v, {t, 1.0f - t, 0.5f * t});
        // Unit length, since 0.36 + 0.64 = 1, with z changing sign from vertex to vertex.
        PutFloats(full, kShaderChannelNormal, v, {0.6f * std::cos(t), 0.6f * std::sin(t), v % 2 ? 0.8f : -0.8f});
        PutFloats(full, kShaderChannelTangent, v, {0.0f, 1.0f, 0.0f, v % 2 ? 1.0f : -1.0f});
        PutFloats(full, kShaderChannelTexCoord0, v, {0.2f * t, 0.1f * t});
        // Leaves the 0..1 range: vertex 5 gets (20, -5).
        PutFloats(full, kShaderChannelTexCoord1, v, {4.0f * t, -t});
        uint32_t stride = 0;
        uint8_t* color = full.GetChannelPointer(kShaderChannelColor, v, stride);
        // Colours are bytes here, so they bypass PutFloats; the largest red is 40 * 5 = 200, which
        // still fits.
        const uint8_t rgba[4] = {static_cast<uint8_t>(40 * v), 128, 255, 255};
        std::memcpy(color, rgba, 4);
        // The weights sum to 1 either way; vertices 0 and 3 have a zero before a non-zero last
        // weight.
        skin.push_back(BoneWeights4{{0.4f, 0.3f, v % 3 ? 0.2f : 0.0f, v % 3 ? 0.1f : 0.3f}, {0, 1, 2, 3}});
    }
    const std::vector<uint16_t> indices = {0, 1, 2, 2, 3, 4, 4, 5, 0};

    ChannelFormat floatColors[kShaderChannelCount];
    std::memcpy(floatColors, kDefaultChannelFormats, sizeof(floatColors));
    // Only the colour differs from the default formats: four floats, which lets PutFloats write
    // it.
    floatColors[kShaderChannelColor] = ChannelFormat{kChannelFormatFloat, 4};
    VertexData bright;
    bright.Resize(3, 0x01 | 0x04, 0, kSingleStreamLayout, floatColors);
    for (uint32_t v = 0; v < 3; ++v)
    {
        PutFloats(bright, kShaderChannelVertex, v, {static_cast<float>(v), 0.0f, 0.0f});
        PutFloats(bright, kShaderChannelColor, v, {2.0f * v, 0.5f, -0.25f, 1.0f});
    }

    VertexData triangle;
    triangle.Resize(3, 0x01, 0, kSingleStreamLayout, kDefaultChannelFormats);
    for (uint32_t v = 0; v < 3; ++v)
        PutFloats(triangle, kShaderChannelVertex, v, {v == 1 ? 1.0f : 0.0f, v == 2 ? 1.0f : 0.0f, 0.0f});
    const std::vector<uint16_t> triangleIndices = {0, 1, 2};

    VertexData none;
    CompressedMesh older = Encode(full, indices, {}, 3);
    // Cleared after encoding, so the coordinate data stays in the record without the info
    // describing it.
    older.m_UVInfo = 0;

    struct Named
    {
        std::string name;
        CompressedMesh record;
    };
    std::vector<Named> records;
    records.push_back({"skinned", Encode(full, indices, skin, 1)});
    records.push_back({"skinned-level3", Encode(full, indices, skin, 3)});
    records.push_back({"float-colors", Encode(bright, triangleIndices, {}, 2)});
    records.push_back({"triangle", Encode(triangle, triangleIndices, {}, 2)});
    records.push_back({"no-vertices", Encode(none, {}, {}, 1)});
    records.push_back({"older-uv", older});

    bool ok = true;
    // Six records in four modes give 24 seeds; "triangle-2" is the streamed read with the split
    // layout. WriteSeed stands before the && so that one failure does not stop the remaining
    // writes.
    for (Named& named : records)
        for (uint8_t mode = 0; mode < 4; ++mode)
            ok = WriteSeed(folder, named.name + "-" + std::to_string(mode), Stored(mode, named.record)) && ok;
    if (!ok)
        std::fprintf(stderr, "could not write the seeds into %s\n", folder);
    return ok ? 0 : 1;
}
