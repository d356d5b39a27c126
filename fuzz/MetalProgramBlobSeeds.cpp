// Writes the seed corpus of fuzz_metalprogramblob: a vertex program's blob, one with bytes
// between its name and its source, one whose name runs into its source and one whose source
// offset lies inside the header.

#include <cstdint>
#include <cstdio>
#include <string>

namespace
{
void Write(const std::string& folder, const char* name, uint32_t sourceOffset, const std::string& rest)
{
    std::string blob(reinterpret_cast<const char*>(&sourceOffset), 4);
    blob += rest;
    const std::string path = folder + "/" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return;
    std::fwrite(blob.data(), 1, blob.size(), file);
    std::fclose(file);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 1;
    const std::string folder = argv[1];
    const std::string source = "#pragma virel_function vertex vertexMain\n"
                               "layout(location = 0) in vec4 position;\n"
                               "void main() { gl_Position = position; }\n";
    Write(folder, "vertex", 15, std::string("vertexMain\0", 11) + source);
    Write(folder, "padded", 20, std::string("vertexMain\0\0\0\0\0\0", 16) + source);
    Write(folder, "unterminated", 14, "vertexMain" + source);
    Write(folder, "header_offset", 4, std::string("vertexMain\0", 11) + source);
    return 0;
}
