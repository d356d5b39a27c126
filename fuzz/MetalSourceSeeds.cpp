// Writes the seed corpus of fuzz_metalsource: a vertex and fragment pair with shared resources, a
// kernel, a source without function lines, a malformed function line, two functions of one name,
// a resource outside descriptor set 0 and a function that does not compile.

#include "fuzz/SeedWriter.h"

#include <string>

// Joins short pieces of shader text into whole sources and writes each as one seed file. Text
// ahead of the first function line is shared, so main puts the resource declarations before the
// two stages that use them. A failed write does not stop the later ones, but makes the exit code
// 1.
int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (folder == nullptr)
        return 2;
    const std::string shared = "layout(set = 0, binding = 0) uniform VertexConstants { vec4 offset; } vc;\n"
                               "layout(set = 0, binding = 100) uniform FragmentConstants { vec4 color; } fc;\n"
                               "layout(set = 0, binding = 132) uniform sampler2D mainTexture;\n";
    // Location 0 serves as both an input and an output because the two are numbered apart; outUV
    // must keep the location of the fragment stage's inUV.
    const std::string vertex = "#pragma virel_function vertex vertexMain\n"
                               "layout(location = 0) in vec4 position;\n"
                               "layout(location = 3) in vec2 uv;\n"
                               "layout(location = 0) out vec2 outUV;\n"
                               "void main() { gl_Position = position + vc.offset; outUV = uv; }\n";
    const std::string fragment = "#pragma virel_function fragment fragmentMain\n"
                                 "layout(location = 0) in vec2 inUV;\n"
                                 "layout(location = 0) out vec4 color0;\n"
                                 "void main() { color0 = texture(mainTexture, inUV) * fc.color; }\n";
    // Stands without the shared text and so declares its own buffer at binding 0. Each invocation
    // writes only the element of its own index, so one group of four fills values[0] to values[3].
    const std::string kernel = "#pragma virel_function kernel fill\n"
                               "layout(local_size_x = 4) in;\n"
                               "layout(set = 0, binding = 0) buffer Out { uint values[]; } o;\n"
                               "void main() { o.values[gl_GlobalInvocationID.x] = gl_GlobalInvocationID.x; }\n";
    // The malformed line fails twice: geometry is not a stage the fuzzer accepts, and 9main starts
    // with a digit.
    const std::string seeds[][2] = {
        {"pair", shared + vertex + fragment},
        {"kernel", kernel},
        {"no-functions", shared},
        {"malformed", "#pragma virel_function geometry 9main\nvoid main() {}\n"},
        {"same-name", vertex + "#pragma virel_function vertex vertexMain\nvoid main() {}\n"},
        {"set-1", "#pragma virel_function fragment f\nlayout(set = 1, binding = 0) uniform U { vec4 c; } u;\n"
                  "layout(location = 0) out vec4 c0;\nvoid main() { c0 = u.c; }\n"},
        {"does-not-compile", "#pragma virel_function fragment f\nvoid main() { undeclared = 1; }\n"},
    };
    bool ok = true;
    for (const auto& seed : seeds)
        ok = WriteSeed(folder, seed[0], seed[1]) && ok;
    return ok ? 0 : 1;
}
