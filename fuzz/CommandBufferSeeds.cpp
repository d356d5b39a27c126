// Writes the seed corpus of fuzz_commandbuffer: a few well-formed records (global values, a
// keyword, matrices, the depth bias, a viewport, a counted float array), a counted array whose
// count passes the stream's end, and an unknown code between two records. Each record is a code
// byte and its payload of the code's size (with the counted values after it), as the fuzzer reads
// it; the first byte sizes the lists.

#include <cstdint>
#include <cstdio>
#include <string>

namespace
{
void Write(const std::string& folder, const char* name, const std::string& bytes)
{
    const std::string path = folder + "/" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

std::string Word(int32_t value)
{
    return std::string(reinterpret_cast<const char*>(&value), 4);
}

std::string Float(float value)
{
    return std::string(reinterpret_cast<const char*>(&value), 4);
}

std::string Record(uint8_t code, const std::string& payload)
{
    return std::string(1, char(code)) + payload;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 1;
    const std::string folder = argv[1];
    std::string matrix;
    for (int i = 0; i < 16; ++i)
        matrix += Float(i % 5 == 0 ? 2.0f : 0.0f);
    const std::string good = std::string(1, '\x01') + Record(22, Word(7) + Float(1.5f)) +
                             Record(23, Word(8) + Float(1) + Float(2) + Float(3) + Float(4)) +
                             Record(30, Word(40) + Word(1)) + Record(32, Float(1) + Float(2)) +
                             Record(31, matrix + matrix + std::string("\x01\x01\x00\x00", 4)) +
                             Record(16, Word(0) + Word(0) + Word(8) + Word(8)) +
                             Record(27, Word(9) + Word(2) + Float(0.5f) + Float(0.25f)) + Record(21, Word(3));
    Write(folder, "good", good);
    Write(folder, "count-past-end", std::string(1, '\x00') + Record(28, Word(9) + Word(100000)));
    Write(folder, "unknown",
          std::string(1, '\x02') + Record(22, Word(7) + Float(1)) + Record(45, "") + Record(22, Word(8) + Float(2)));
    return 0;
}
