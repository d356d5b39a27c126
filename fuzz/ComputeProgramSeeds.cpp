// Writes the seed corpus of fuzz_computeprogram: a kernel's blob with its threadgroup size, one
// shorter than its size words, and a shader's records with a value at the edge of its buffer.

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
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 1;
    const std::string folder = argv[1];
    const std::string kernel = "#pragma virel_function kernel computeMain\n"
                               "layout(local_size_x_id = 0) in;\n"
                               "void main() {}\n";
    Write(folder, "kernel", kernel + Word(64) + Word(1) + Word(1));
    Write(folder, "short", Word(4) + "\x01");
    // One buffer of 16 bytes holding name 1 at offset 12, four columns; one kernel binding it,
    // then a value of 16 bytes set by name 1 (which does not fit) and a dispatch.
    std::string records;
    records += '\x01';                                             // buffers
    records += '\x01' + Word(16) + '\x01';                         // name, size, params
    records += '\x01' + Word(12) + Word(0) + '\x01' + '\x04';      // name, offset, array, rows, columns
    records += '\x01';                                             // kernels
    records += '\x00' + std::string("\x01", 1) + '\x01' + Word(0); // name, one binding: buffer 1 at 0
    records += std::string(4, '\0') + '\0' + '\0';                 // no slots, no loose values, code
    records += '\x01' + std::string("\x01", 1) + '\x00' + '\x10';  // SetValue(1, 16 bytes)
    records += '\x01' + std::string("\x01", 1) + '\x03' + Word(1) + Word(1) + Word(1); // Dispatch
    Write(folder, "records", records);
    return 0;
}
