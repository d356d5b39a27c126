// Writes the seed corpus of fuzz_shaderblob: 12 bytes of decompressed length, compressed length
// and offset, then the compressed bytes, of the forms stored shaders bring: a compressed blob of
// several entries, one behind other data, an uncompressed blob (which the fuzzer reads directly
// as well) and a blob of one large entry.

#include "Runtime/Shaders/ShaderBlobWriter.h"
#include "fuzz/SeedWriter.h"

#include <string>
#include <vector>

namespace
{
ShaderBlobTestBytes BlobSeed(const ShaderBlobTestBytes& raw, uint32_t leadingBytes)
{
    const ShaderBlobTestBytes compressed = CompressShaderBlobTestBytes(raw);
    ShaderBlobEntryWriter header;
    header.Word(static_cast<uint32_t>(raw.size())).Word(static_cast<uint32_t>(compressed.size())).Word(leadingBytes);
    ShaderBlobTestBytes seed = header.Bytes();
    seed.insert(seed.end(), leadingBytes, 0x5A);
    seed.insert(seed.end(), compressed.begin(), compressed.end());
    return seed;
}
} // namespace

int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (folder == nullptr)
        return 2;
    std::vector<ShaderBlobTestBytes> entries;
    for (uint32_t i = 0; i < 4; ++i)
        entries.push_back(MakeShaderBlobTestEntry(i + 1, 5 + i * 9));
    const ShaderBlobTestBytes blob = MakeShaderBlobTestTable(entries);
    bool ok = WriteSeed(folder, "blob-four-entries", BlobSeed(blob, 0));
    ok = WriteSeed(folder, "blob-behind-other-data", BlobSeed(blob, 40)) && ok;

    ShaderBlobEntryWriter raw;
    raw.Word(0).Word(0).Word(0);
    ShaderBlobTestBytes rawSeed = raw.Bytes();
    const ShaderBlobTestBytes single = MakeShaderBlobTestTable({MakeShaderBlobTestEntry(9)});
    rawSeed.insert(rawSeed.end(), single.begin(), single.end());
    ok = WriteSeed(folder, "blob-uncompressed", rawSeed) && ok;

    ok = WriteSeed(folder, "blob-large-code",
                   BlobSeed(MakeShaderBlobTestTable({MakeShaderBlobTestEntry(2, 3000)}), 0)) &&
         ok;
    return ok ? 0 : 1;
}
