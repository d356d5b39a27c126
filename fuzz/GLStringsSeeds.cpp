// Writes the seed corpus of fuzz_glstrings: the strings of Mesa's OpenGL ES context and of a
// few other drivers, each as version, renderer, vendor, extension list and name cut by NULs.

#include "fuzz/SeedWriter.h"

#include <string>

namespace
{
std::string Seed(const char* version, const char* renderer, const char* vendor, const char* list, const char* name)
{
    std::string seed;
    for (const char* part : {version, renderer, vendor, list, name})
    {
        seed += part;
        seed.push_back('\0');
    }
    seed.pop_back();
    return seed;
}
} // namespace

int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (folder == nullptr)
        return 2;
    bool ok = WriteSeed(folder, "mesa",
                        Seed("OpenGL ES 3.2 Mesa 22.3.6", "llvmpipe (LLVM 15.0.6, 256 bits)", "Mesa/X.org",
                             "GL_EXT_draw_buffers GL_EXT_draw_buffers_indexed GL_EXT_texture_sRGB_R8",
                             "GL_EXT_draw_buffers"));
    ok = WriteSeed(folder, "legacy",
                   Seed("OpenGL ES 2.0 build 1.8@905891", "PowerVR SGX 543", "Imagination Technologies",
                        "GL_EXT_texture_rg GL_EXT_texture", "GL_EXT_texture")) &&
         ok;
    ok = WriteSeed(folder, "desktop",
                   Seed("4.1 ATI-1.2", "AMD Radeon HD 4870", "ATI Technologies Inc.", "", "GL_ARB_texture_view")) &&
         ok;
    ok = WriteSeed(folder, "vivante",
                   Seed("OpenGL ES 3.0 V5.0.11", "Vivante GC1000", "Vivante Corporation", "GL_OES_texture_3D ",
                        "GL_OES_texture_3D")) &&
         ok;
    return ok ? 0 : 1;
}
