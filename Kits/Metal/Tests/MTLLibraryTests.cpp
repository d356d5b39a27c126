/*
 * Checks how the kit compiles a source holding several functions, and what it reports about them.
 * Text before the first function line is shared by all functions; each function line starts a new
 * function of a given stage. A compile gives a library, an error object or both: failures come
 * without a library, warnings come with one. From the library the tests take functions by name and
 * compare their SPIR-V reflection, meaning bindings, input and output locations and threadgroup
 * size, with the source. The last test feeds the reflection hand-made words that are cut short or
 * malformed.
 */
#include "Kits/Metal/MTLFunction.h"
#include "Kits/Metal/MTLLibrary.h"
#include "Kits/Metal/MTLRuntime.h"
#include "Kits/Metal/Testing/MTLTestDevice.h"

#include <vulkan/vulkan.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
// One compile's results, released at the end of the scope.
struct Compiled
{
    // The library and error fields get their null initialisers before this body runs, so both are
    // defined even if the compile sets only one.
    Compiled(MTLDevice* device, const std::string& source)
    {
        library = device->NewLibraryWithSource(source.data(), source.size(), nullptr, &error);
    }
    // The two are checked apart because a compile with warnings leaves both set.
    ~Compiled()
    {
        if (library != nullptr)
            library->Release();
        if (error != nullptr)
            error->Release();
    }
    // A copy would release the same two objects a second time.
    Compiled(const Compiled&) = delete;
    Compiled& operator=(const Compiled&) = delete;
    // Empty when there is no error, so it can be put in any failure message without a check.
    std::string Reason() const { return error != nullptr ? error->localizedFailureReason : std::string(); }

    MTLLibrary* library = nullptr;
    MTLCompileError* error = nullptr;
};

// A clear-like pair: the shared text declares resources of both stages, each function uses
// only its own.
const char kPair[] = "layout(set = 0, binding = 0) uniform VertexConstants { vec4 offset; } vc;\n"
                     "layout(set = 0, binding = 100) uniform FragmentConstants { vec4 color; } fc;\n"
                     "layout(set = 0, binding = 132) uniform sampler2D mainTexture;\n"
                     "#pragma virel_function vertex vertexMain\n"
                     "layout(location = 0) in vec4 position;\n"
                     "layout(location = 3) in vec2 uv;\n"
                     "layout(location = 0) out vec2 outUV;\n"
                     "void main() { gl_Position = position + vc.offset; outUV = uv; }\n"
                     "#pragma virel_function fragment fragmentMain\n"
                     "layout(location = 0) in vec2 inUV;\n"
                     "layout(location = 0) out vec4 color0;\n"
                     "layout(location = 2) out vec4 color2;\n"
                     "void main() { color0 = texture(mainTexture, inUV) * fc.color; color2 = fc.color; }\n";

TEST(MTLLibrary, CompilesEveryFunctionOfASourceWithTheSharedTextInFront)
{
    MTLTestDevice test;
    ASSERT_NE(nullptr, test.device);
    Compiled compiled(test.device, kPair);
    ASSERT_NE(nullptr, compiled.library) << compiled.Reason();
    EXPECT_EQ(nullptr, compiled.error) << compiled.Reason();
    EXPECT_EQ((std::vector<std::string>{"vertexMain", "fragmentMain"}), compiled.library->GetFunctionNames());

    MTLFunction* vertex = compiled.library->NewFunctionWithName("vertexMain");
    ASSERT_NE(nullptr, vertex);
    EXPECT_EQ(MTLFunctionTypeVertex, vertex->GetFunctionType());
    EXPECT_STREQ("vertexMain", vertex->GetName());
    // The name from the function line is only the kit's label; the GLSL entry point, and so the
    // SPIR-V one, is main.
    EXPECT_STREQ("main", vertex->GetEntryPoint());
    // A SPIR-V header takes five words, so more than five means there is code after it. The first
    // word is the format's magic number.
    ASSERT_GT(vertex->GetSpirv().size(), 5u);
    EXPECT_EQ(0x07230203u, vertex->GetSpirv()[0]);
    // The shared text declares three resources, but the vertex function uses only the one at
    // binding 0, so the other two must not be listed.
    ASSERT_EQ(1u, vertex->GetBindings().size());
    EXPECT_EQ(0u, vertex->GetBindings()[0].binding);
    EXPECT_EQ(uint32_t(VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER), vertex->GetBindings()[0].descriptorType);
    // Bit n stands for location n: inputs 0 and 3 give 1 + 8 = 9.
    EXPECT_EQ((1u << 0) | (1u << 3), vertex->GetReflection().inputLocations);
    EXPECT_EQ(1u << 0, vertex->GetReflection().outputLocations);

    MTLFunction* fragment = compiled.library->NewFunctionWithName("fragmentMain");
    ASSERT_NE(nullptr, fragment);
    EXPECT_EQ(MTLFunctionTypeFragment, fragment->GetFunctionType());
    ASSERT_EQ(2u, fragment->GetBindings().size());
    // Indexing in this order expects the bindings sorted by number, 100 before 132.
    EXPECT_EQ(100u, fragment->GetBindings()[0].binding);
    EXPECT_EQ(uint32_t(VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER), fragment->GetBindings()[0].descriptorType);
    EXPECT_EQ(132u, fragment->GetBindings()[1].binding);
    EXPECT_EQ(uint32_t(VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER), fragment->GetBindings()[1].descriptorType);
    // Outputs 0 and 2 give 1 + 4 = 5; the gap at location 1 stays clear.
    EXPECT_EQ((1u << 0) | (1u << 2), fragment->GetReflection().outputLocations);

    EXPECT_EQ(nullptr, compiled.library->NewFunctionWithName("computeMain"));
    EXPECT_EQ(nullptr, compiled.library->NewFunctionWithName(nullptr));
    // The functions outlive their library.
    compiled.library->Release();
    // Cleared so that the destructor of Compiled does not release the library again.
    compiled.library = nullptr;
    EXPECT_EQ(MTLFunctionTypeFragment, fragment->GetFunctionType());
    vertex->Release();
    fragment->Release();
}

// An interpolation function takes the input variable itself and not a loaded value, so SPIR-V has
// no load of tint here. A reflection that counted only loads would report no inputs instead of bit
// 5.
TEST(MTLLibrary, AnInputReadOnlyThroughAnInterpolationFunctionCounts)
{
    MTLTestDevice test;
    ASSERT_NE(nullptr, test.device);
    Compiled compiled(test.device, "#pragma virel_function fragment f\n"
                                   "layout(location = 5) in vec4 tint;\n"
                                   "layout(location = 0) out vec4 color;\n"
                                   "void main() { color = interpolateAtCentroid(tint); }\n");
    ASSERT_NE(nullptr, compiled.library) << compiled.Reason();
    MTLFunction* function = compiled.library->NewFunctionWithName("f");
    ASSERT_NE(nullptr, function);
    EXPECT_EQ(1u << 5, function->GetReflection().inputLocations);
    function->Release();
}

// Covers the resource kinds that the vertex and fragment pair lacks: a storage buffer, a storage
// image, and a texture and sampler declared apart, which are two bindings rather than one
// combined.
TEST(MTLLibrary, KernelsHaveTheirThreadgroupSizeAndResourceKinds)
{
    MTLTestDevice test;
    ASSERT_NE(nullptr, test.device);
    Compiled compiled(test.device, "#pragma virel_function kernel computeMain\n"
                                   "layout(local_size_x = 8, local_size_y = 4) in;\n"
                                   "layout(set = 0, binding = 1) buffer Data { uint values[]; } data;\n"
                                   "layout(set = 0, binding = 33, rgba8) uniform writeonly image2D target;\n"
                                   "layout(set = 0, binding = 34) uniform texture2D plain[2];\n"
                                   "layout(set = 0, binding = 64) uniform sampler plainSampler;\n"
                                   "void main() {\n"
                                   "  vec4 c = texture(sampler2D(plain[1], plainSampler), vec2(0.5));\n"
                                   "  imageStore(target, ivec2(gl_GlobalInvocationID.xy), c);\n"
                                   "  data.values[gl_GlobalInvocationID.x] = 1u;\n"
                                   "}\n");
    ASSERT_NE(nullptr, compiled.library) << compiled.Reason();
    MTLFunction* kernel = compiled.library->NewFunctionWithName("computeMain");
    ASSERT_NE(nullptr, kernel);
    EXPECT_EQ(MTLFunctionTypeKernel, kernel->GetFunctionType());
    const MTLFunctionReflection& reflection = kernel->GetReflection();
    EXPECT_EQ(8u, reflection.threadgroupSize[0]);
    EXPECT_EQ(4u, reflection.threadgroupSize[1]);
    // The source leaves out local_size_z, which GLSL then takes as 1.
    EXPECT_EQ(1u, reflection.threadgroupSize[2]);
    struct Expected
    {
        uint32_t binding;
        VkDescriptorType type;
        uint32_t count;
    };
    // An array is one binding with a count: plain[2] gives binding 34 once, with 2 descriptors,
    // even though the kernel reads only plain[1].
    const Expected expected[] = {{1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1},
                                 {33, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1},
                                 {34, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 2},
                                 {64, VK_DESCRIPTOR_TYPE_SAMPLER, 1}};
    // Fatal on purpose, as the loop below indexes four entries.
    ASSERT_EQ(4u, reflection.bindings.size());
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(expected[i].binding, reflection.bindings[i].binding) << i;
        EXPECT_EQ(uint32_t(expected[i].type), reflection.bindings[i].descriptorType) << i;
        EXPECT_EQ(expected[i].count, reflection.bindings[i].count) << i;
    }
    kernel->Release();
}

TEST(MTLLibrary, FailuresComeBackAsAnErrorWithShadercsTextAndTheSourcesLineNumbers)
{
    MTLTestDevice test;
    ASSERT_NE(nullptr, test.device);
    // inReason is a part of the expected text, not the whole, since the compiler may add more
    // around it.
    struct Case
    {
        const char* source;
        const char* inReason;
    };
    const Case cases[] = {
        // Line 4 of the source, past two lines of shared text and the function line.
        {"float shared1;\nfloat shared2;\n#pragma virel_function fragment broken\nvoid main() { undeclared = 1.0; }\n",
         "broken:4: error: 'undeclared'"},
        {"#pragma virel_function geometry g\nvoid main() {}\n", "1: error: a function starts with"},
        {"#pragma virel_function vertex\nvoid main() {}\n", "1: error: a function starts with"},
        {"#pragma virel_function vertex v\nvoid main() { gl_Position = vec4(0.0); }\n"
         "#pragma virel_function vertex v\nvoid main() { gl_Position = vec4(1.0); }\n",
         "3: error: a second function named 'v'"},
        {"#pragma virel_function kernel computeMain\n"
         "layout(set = 1, binding = 0) buffer B { uint v[]; } b;\n"
         "void main() { b.v[0] = 1u; }\n",
         "computeMain: error: its SPIR-V binds outside descriptor set 0"},
        // A #version of its own comes after the kit's.
        {"#version 310 es\n#pragma virel_function vertex v\nvoid main() {}\n", "error"},
    };
    for (const Case& c : cases)
    {
        Compiled compiled(test.device, c.source);
        // A failure in one function fails the whole source: even where the first v is valid, no
        // library comes back.
        EXPECT_EQ(nullptr, compiled.library) << c.source;
        ASSERT_NE(nullptr, compiled.error) << c.source;
        EXPECT_EQ(MTLLibraryErrorCompileFailure, compiled.error->code);
        EXPECT_STREQ("MTLLibraryErrorDomain", compiled.error->GetDomain());
        EXPECT_EQ("Compilation failed", compiled.error->localizedDescription);
        EXPECT_NE(std::string::npos, compiled.Reason().find(c.inReason)) << c.source << "\n" << compiled.Reason();
    }
}

TEST(MTLLibrary, WarningsComeWithTheLibrary)
{
    MTLTestDevice test;
    ASSERT_NE(nullptr, test.device);
    // Two ways to get a warning and still a library: an unknown extension that the source asks for
    // with warn, and a source that has shared text but no function at all.
    for (const char* source : {"#pragma virel_function vertex v\n#extension GL_EXT_no_such_thing : warn\n"
                               "void main() { gl_Position = vec4(0.0); }\n",
                               "float onlyShared;\n"})
    {
        Compiled compiled(test.device, source);
        // An error object alone does not mean failure; a caller has to look at the library, or at
        // the code checked below, to tell the two apart.
        ASSERT_NE(nullptr, compiled.library) << source << compiled.Reason();
        ASSERT_NE(nullptr, compiled.error) << source;
        EXPECT_EQ(MTLLibraryErrorCompileWarning, compiled.error->code);
        EXPECT_EQ("Compilation succeeded with warnings", compiled.error->localizedDescription);
        EXPECT_NE(std::string::npos, compiled.Reason().find("warning")) << compiled.Reason();
    }
}

TEST(MTLLibrary, CompileOptionsAreFoundByName)
{
    const MTLClass* optionsClass = MTLGetFrameworkBundle()->ClassNamed("MTLCompileOptions");
    ASSERT_NE(nullptr, optionsClass);
    // The cast gives null if the name led to another class, which the next line turns into a
    // failure.
    MTLCompileOptions* options = dynamic_cast<MTLCompileOptions*>(optionsClass->New());
    ASSERT_NE(nullptr, options);
    // Fast math is on unless it is switched off.
    EXPECT_TRUE(options->IsFastMathEnabled());
    options->SetFastMathEnabled(false);
    EXPECT_FALSE(options->IsFastMathEnabled());

    MTLTestDevice test;
    ASSERT_NE(nullptr, test.device);
    const std::string source = "#pragma virel_function vertex v\nvoid main() { gl_Position = vec4(0.0); }\n";
    MTLCompileError* error = nullptr;
    MTLLibrary* library = test.device->NewLibraryWithSource(source.data(), source.size(), options, &error);
    EXPECT_NE(nullptr, library);
    // A clean compile leaves the error null, which also shows that passing options brings no
    // warning.
    EXPECT_EQ(nullptr, error);
    // The checks above do not end the test, so the library may be null here and the options are
    // released either way.
    if (library != nullptr)
        library->Release();
    options->Release();
}

TEST(MTLFunction, ReflectionRefusesWordsThatAreNoModule)
{
    // The five header words with no instructions after them, the shortest input that is accepted.
    // Passing a length of 4 cuts the same array short and must be refused.
    const uint32_t header[] = {0x07230203, 0x00010600, 0, 10, 0};
    // An OpDecorate whose length runs past the end, and one of length 0.
    const uint32_t overlong[] = {0x07230203, 0x00010600, 0, 10, 0, (9u << 16) | 71u, 1, 33};
    // A length of 0 would never move a walk over the instructions forward, so it has to be refused
    // rather than skipped.
    const uint32_t zeroLength[] = {0x07230203, 0x00010600, 0, 10, 0, 71u};
    // The magic number with its four bytes reversed, as a module of the other byte order would
    // show it.
    const uint32_t wrongMagic[] = {0x03022307, 0x00010600, 0, 10, 0};
    MTLFunctionReflection reflection;
    EXPECT_TRUE(ReflectSpirv(header, 5, &reflection));
    EXPECT_FALSE(ReflectSpirv(header, 4, &reflection));
    EXPECT_FALSE(ReflectSpirv(overlong, 8, &reflection));
    EXPECT_FALSE(ReflectSpirv(zeroLength, 6, &reflection));
    EXPECT_FALSE(ReflectSpirv(wrongMagic, 5, &reflection));
    // No words at all is refused as well, without the null pointer being read.
    EXPECT_FALSE(ReflectSpirv(nullptr, 0, &reflection));
}
} // namespace
