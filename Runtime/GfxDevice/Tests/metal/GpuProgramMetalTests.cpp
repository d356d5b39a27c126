// Metal programs: the program blob and its bad forms, the remap definitions, one compile per
// remap key with failures compiled again, the console texts of failed compiles and missing
// entry points, and the parameter values written into the constant block in their base types.
#include "Kits/Metal/MTLCommandEncoder.h"
#include "Kits/Metal/MTLFunction.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ErrorLogCounter.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/Testing/metal/GfxDeviceMetalTestSupport.h"
#include "Runtime/GfxDevice/metal/GpuProgramMetal.h"
#include "Runtime/GfxDevice/metal/MetalBuffers.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Lays out a blob as the source's offset from the blob's start, four bytes in native order, and
// then the given bytes unchanged. The offset is not checked against them, which is what lets the
// tests build bad blobs.
std::string Blob(uint32_t sourceOffset, const std::string& afterOffsetWord)
{
    std::string blob(4, '\0');
    std::memcpy(&blob[0], &sourceOffset, 4);
    return blob + afterOffsetWord;
}

// The blob of an entry point and a source, the source right after the name's NUL.
std::string Blob(const std::string& entryPoint, const std::string& source)
{
    // The source follows four offset bytes, the name and its NUL: for "main0" that is 4 + 5 + 1 =
    // 10. The NUL is added as a string of length one, because appending the literal "\0" would add
    // nothing.
    return Blob(uint32_t(4 + entryPoint.size() + 1), entryPoint + std::string(1, '\0') + source);
}

const char kVertexSource[] = "#pragma virel_function vertex vertexMain\n"
                             "layout(location = 0) in vec4 position;\n"
                             "void main() { gl_Position = position; }\n";

TEST(MetalProgramBlob, FindsTheEntryPointAndSourceOnlyWhenTheNameEndsBeforeTheSource)
{
    struct Case
    {
        const char* what;
        std::string blob;
        bool parsed;
        const char* entryPoint;
        const char* source;
    };
    // Strings with a NUL inside are given their length, or they would end at it. Offset 12 is 4
    // header bytes plus the 8 of "ab", NUL and five z, so the source is "SRC". In "main", NUL,
    // "src" the NUL is byte 8, so offset 8 is refused, since the name must end before the source.
    // Offset 9 in a blob of 9 bytes leaves no source and is refused too.
    const Case cases[] = {
        {"name then source", Blob("main0", "text"), true, "main0", "text"},
        {"bytes between the name and the source are not read", Blob(12, std::string("ab\0zzzzzSRC", 11)), true, "ab",
         "SRC"},
        {"empty name", Blob(5, std::string("\0src", 4)), true, "", "src"},
        {"too short for an offset and a name", std::string("\x05\0\0\0", 4), false, nullptr, nullptr},
        {"offset inside the header", Blob(4, std::string("main\0src", 8)), false, nullptr, nullptr},
        {"offset 0", Blob(0, std::string("main\0src", 8)), false, nullptr, nullptr},
        {"no NUL before the source", Blob(8, "mainsource"), false, nullptr, nullptr},
        {"the NUL only at the source offset", Blob(8, std::string("main\0src", 8)), false, nullptr, nullptr},
        {"offset at the end", Blob(9, std::string("main\0", 5)), false, nullptr, nullptr},
        {"offset past the end", Blob(0x7FFFFFFF, std::string("main\0src", 8)), false, nullptr, nullptr},
        {"nothing", std::string(), false, nullptr, nullptr},
    };
    for (const Case& c : cases)
    {
        MetalProgramBlob parts = {};
        const bool parsed =
            ParseMetalProgramBlob(reinterpret_cast<const uint8_t*>(c.blob.data()), c.blob.size(), &parts);
        EXPECT_EQ(c.parsed, parsed) << c.what;
        // The parts are compared only when parsing was both expected and successful, since the
        // refused cases have null pointers for their expected texts.
        if (!parsed || !c.parsed)
            continue;
        EXPECT_STREQ(c.entryPoint, parts.entryPoint) << c.what;
        // The source is delimited by its length, so the comparison uses the length and does not
        // look for a NUL.
        EXPECT_EQ(std::string(c.source), std::string(parts.source, parts.sourceLength)) << c.what;
    }
}

TEST(MetalRemapDefinitions, ListTheKeysFourBitFieldsFromTheLeastSignificantUp)
{
    struct Case
    {
        uint64_t key;
        const char* text;
    };
    const Case cases[] = {
        {0x7654321076543210ull, "#define XLT_REMAP_I {0,1,2,3,4,5,6,7}\n#define XLT_REMAP_O {0,1,2,3,4,5,6,7}\n"},
        {0x7654321076543201ull, "#define XLT_REMAP_I {1,0,2,3,4,5,6,7}\n#define XLT_REMAP_O {0,1,2,3,4,5,6,7}\n"},
        {kMetalNoRemap, "#define XLT_REMAP_I {7,6,5,4,3,2,1,0}\n#define XLT_REMAP_O {7,6,5,4,3,2,1,0}\n"},
        {0xF00000000000000Eull, "#define XLT_REMAP_I {14,0,0,0,0,0,0,0}\n#define XLT_REMAP_O {0,0,0,0,0,0,0,15}\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::string(c.text), FormatMetalRemapDefinitions(c.key).c_str()) << std::hex << c.key;
}

// Runs on a direct device made before each test. A program from Make() belongs to the test, which
// hands it back through Destroy() while the device still exists.
class GpuProgramMetalTest : public GfxDeviceMetalTest
{
protected:
    void SetUp() override
    {
        Create();
        // An ASSERT inside Create() returns only from Create(). Failing here as well ends SetUp(),
        // and googletest then skips the test body, which would use a null device.
        ASSERT_FALSE(HasFatalFailure());
    }
    // Goes through the device's own creation call, with backend words 10 to 17 so that each can be
    // told apart when read back: word 3 is 13. The result may be null, so callers assert on it
    // before use.
    GpuProgramMetal* Make(int programType, const std::string& blob)
    {
        GpuProgramCreationOutput output;
        for (int i = 0; i < 8; ++i)
            output.backendWords[i] = 10 + i;
        output.name = "Test/Shader";
        // Built from pointer and length, because a blob has NUL bytes in its offset and after the
        // name.
        GpuProgram* program = Device().CreateGpuProgram(programType, core::string(blob.data(), blob.size()), output);
        return static_cast<GpuProgramMetal*>(program);
    }
    void Destroy(GpuProgram* program) { Device().DestroyGpuProgram(program); }
};

TEST_F(GpuProgramMetalTest, AProgramFromABlobCompilesItsUnremappedFunctionOnceAtCreation)
{
    EXPECT_FALSE(Device().IsProgramTypeUnusable(kGpuProgramMetalVS));
    EXPECT_FALSE(Device().IsProgramTypeUnusable(kGpuProgramMetalFS));
    EXPECT_TRUE(Device().IsProgramTypeUnusable(kGpuProgramGLES3));

    // Starts before the program is made, so that the empty console checked further down covers the
    // compile at creation as well as the remapped one.
    ConsoleCapture console;
    GpuProgramMetal* program = Make(kGpuProgramMetalVS, Blob("vertexMain", kVertexSource));
    ASSERT_NE(nullptr, program);
    EXPECT_TRUE(program->IsSupported());
    EXPECT_EQ(1u, program->GetStage());
    EXPECT_EQ(1, program->GetProgramKind());
    EXPECT_STREQ("vertexMain", program->GetEntryPoint().c_str());
    EXPECT_EQ(std::string(kVertexSource), program->GetSource().c_str());
    EXPECT_EQ(13, program->GetBackendWords()[3]);
    // The count is already 1 before any GetFunction() call. The request for kMetalNoRemap that
    // follows finds that function and leaves the count at 1.
    EXPECT_EQ(1u, program->GetCompiledFunctionCount());
    MTLFunction* function = program->GetFunction(kMetalNoRemap);
    ASSERT_NE(nullptr, function);
    EXPECT_EQ(MTLFunctionTypeVertex, function->GetFunctionType());
    EXPECT_EQ(1u, program->GetCompiledFunctionCount());
    // Another key is a compile of its own, kept as well.
    MTLFunction* remapped = program->GetFunction(0x7654321076543210ull);
    ASSERT_NE(nullptr, remapped);
    EXPECT_NE(function, remapped);
    // Asking again with the same key must give the same object, not a third compile.
    EXPECT_EQ(remapped, program->GetFunction(0x7654321076543210ull));
    EXPECT_EQ(2u, program->GetCompiledFunctionCount());
    EXPECT_TRUE(console.Writes().empty());
    Device().SetGpuProgramDebugName(program, "Test/Shader");
    EXPECT_STREQ("Test/Shader", program->GetLabel());
    Destroy(program);

    GpuProgramMetal* fragment =
        Make(kGpuProgramMetalFS, Blob("fragmentMain", "#pragma virel_function fragment fragmentMain\n"
                                                      "layout(location = 0) out vec4 color;\n"
                                                      "void main() { color = vec4(1.0); }\n"));
    ASSERT_NE(nullptr, fragment);
    EXPECT_TRUE(fragment->IsSupported());
    // Stage 2 is the fragment stage, where the vertex program above reported 1.
    EXPECT_EQ(2u, fragment->GetStage());
    Destroy(fragment);
}

TEST_F(GpuProgramMetalTest, AFailedCompilePrintsTheErrorAndTheCompiledTextAndIsTriedAgain)
{
    // The plain source compiles; remapped, the definitions make it fail.
    const std::string source = "#ifdef XLT_REMAP_I\n"
                               "#error remapped\n"
                               "#endif\n"
                               "#pragma virel_function fragment fragmentMain\n"
                               "layout(location = 0) out vec4 color;\n\n"
                               "void main() { color = vec4(1.0); }\n";
    // The compile at creation has no remap definitions, so the #ifdef is skipped and the program
    // is supported. GetFunction() with a key puts the definitions in front, which turns the #error
    // on.
    GpuProgramMetal* program = Make(kGpuProgramMetalFS, Blob("fragmentMain", source));
    ASSERT_NE(nullptr, program);
    ASSERT_TRUE(program->IsSupported());

    // The second round shows that a failed key is compiled and reported afresh. Each round has its
    // own capture, so its writes are counted from zero.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        ConsoleCapture console;
        EXPECT_EQ(nullptr, program->GetFunction(0x7654321076543201ull));
        const std::vector<ConsoleCapture::Write> writes = console.Writes();
        // One write for the report, two for the definitions and six for the source, whose empty
        // line before main is left out.
        ASSERT_EQ(9u, writes.size()) << attempt;
        const std::string& report = writes[0].text;
        EXPECT_EQ(0u, report.find("Compilation failed\n")) << report;
        EXPECT_NE(std::string::npos, report.find("remapped")) << report;
        EXPECT_EQ("\n\n", report.substr(report.size() - 2));
        // Then the compiled text, one line a write, empty lines left out.
        const char* lines[] = {"#define XLT_REMAP_I {1,0,2,3,4,5,6,7}\n",
                               "#define XLT_REMAP_O {0,1,2,3,4,5,6,7}\n",
                               "#ifdef XLT_REMAP_I\n",
                               "#error remapped\n",
                               "#endif\n",
                               "#pragma virel_function fragment fragmentMain\n",
                               "layout(location = 0) out vec4 color;\n",
                               "void main() { color = vec4(1.0); }\n"};
        for (size_t i = 0; i < 8; ++i)
            EXPECT_EQ(lines[i], writes[1 + i].text) << i;
        // The one function kept is the unremapped one from creation.
        EXPECT_EQ(1u, program->GetCompiledFunctionCount()) << "a failure is not kept";
    }
    Destroy(program);
}

TEST_F(GpuProgramMetalTest, AMissingEntryPointMarksTheProgramUnsupportedAndIsReportedAtEveryCompile)
{
    ConsoleCapture console;
    // The misspelt name is intended: the source compiles, but it declares vertexMain, so it is the
    // lookup of the entry point that fails and not the compile.
    GpuProgramMetal* program = Make(kGpuProgramMetalVS, Blob("vertexMian", kVertexSource));
    ASSERT_NE(nullptr, program);
    EXPECT_FALSE(program->IsSupported());
    ASSERT_EQ(1u, console.Writes().size());
    EXPECT_EQ("Metal: Failed to get shader entry point 'vertexMian'\n", console.Writes()[0].text);
    // With no function kept for any key, this request compiles again and prints the message a
    // second time.
    EXPECT_EQ(nullptr, program->GetFunction(0x7654321076543210ull));
    ASSERT_EQ(2u, console.Writes().size());
    EXPECT_EQ("Metal: Failed to get shader entry point 'vertexMian'\n", console.Writes()[1].text);
    EXPECT_EQ(0u, program->GetCompiledFunctionCount());
    Destroy(program);
}

TEST_F(GpuProgramMetalTest, ASourceThatDoesNotCompileMarksTheProgramUnsupported)
{
    ConsoleCapture console;
    const std::string source = "#pragma virel_function vertex vertexMain\nvoid main() { gl_Position = missing; }\n";
    GpuProgramMetal* program = Make(kGpuProgramMetalVS, Blob("vertexMain", source));
    ASSERT_NE(nullptr, program);
    EXPECT_FALSE(program->IsSupported());
    const std::vector<std::string> lines = console.Lines();
    // The report with its error text is one entry and the two source lines are the others. No
    // definitions are printed, since the compile at creation has no remapping.
    ASSERT_EQ(3u, lines.size()) << console.Text();
    EXPECT_EQ(0u, lines[0].find("Compilation failed\n")) << lines[0];
    EXPECT_NE(std::string::npos, lines[0].find("vertexMain:2: error: 'missing'")) << lines[0];
    EXPECT_EQ("#pragma virel_function vertex vertexMain\n", lines[1]);
    EXPECT_EQ("void main() { gl_Position = missing; }\n", lines[2]);
    EXPECT_EQ(0u, program->GetCompiledFunctionCount());
    Destroy(program);
}

TEST_F(GpuProgramMetalTest, ABadBlobGivesAnUnsupportedProgramWithoutSourceLogged)
{
    // The offsets fail in turn. 4 leaves no room for a name. 14 falls inside the twelve letters
    // from byte 4 to 15, with no NUL before it. Two bytes are too few to hold an offset. 0xFFFF
    // lies past the end of a 15-byte blob.
    for (const std::string& blob : {Blob(4, std::string("vertexMain\0", 11) + kVertexSource),
                                    Blob(14, std::string("vertexMainXX") + kVertexSource), std::string("\x10\0", 2),
                                    Blob(0xFFFF, std::string("vertexMain\0", 11))})
    {
        // Counter and capture are made anew for each blob, so exactly one error is expected from
        // each.
        ErrorLogCounter errors;
        ConsoleCapture console;
        GpuProgramMetal* program = Make(kGpuProgramMetalVS, blob);
        ASSERT_NE(nullptr, program);
        EXPECT_EQ(1, errors.Count());
        EXPECT_FALSE(program->IsSupported());
        EXPECT_TRUE(program->GetSource().empty());
        // The stage comes from the program type, so it is set even though nothing in the blob
        // could be used.
        EXPECT_EQ(1u, program->GetStage());
        Destroy(program);
    }
}

TEST_F(GpuProgramMetalTest, TheDevicesOwnProgramsComeFromSourceOfEitherStage)
{
    const std::string clear = "layout(set = 0, binding = 100) uniform Clear { vec4 color; } clearValues;\n"
                              "#pragma virel_function vertex clearVertex\n"
                              "layout(location = 0) in vec4 position;\n"
                              "void main() { gl_Position = position; }\n"
                              "#pragma virel_function fragment clearFragment\n"
                              "layout(location = 0) out vec4 color;\n"
                              "void main() { color = clearValues.color; }\n";
    // These programs are locals not made through the device's creation call, so Destroy() is not
    // needed. They go at the end of the test body, before TearDown() destroys the device.
    GpuProgramMetal vertex;
    EXPECT_TRUE(vertex.CreateFromMetalSource(1, clear.data(), clear.size(), "clearVertex"));
    EXPECT_EQ(1u, vertex.GetStage());
    GpuProgramMetal fragment;
    // Type 7 ends up in stage 2, so the type passed in and the stage reported are different
    // numbers.
    EXPECT_TRUE(fragment.CreateFromMetalSource(7, clear.data(), clear.size(), "clearFragment"));
    EXPECT_EQ(2u, fragment.GetStage());
    ASSERT_NE(nullptr, fragment.GetFunction(kMetalNoRemap));
    EXPECT_EQ(MTLFunctionTypeFragment, fragment.GetFunction(kMetalNoRemap)->GetFunctionType());
    ConsoleCapture console;
    GpuProgramMetal missing;
    EXPECT_FALSE(missing.CreateFromMetalSource(2, clear.data(), clear.size(), "clearMissing"));
}

// A parameter stream, written as GpuProgramParamLayout::WriteValues writes one.
class Stream
{
public:
    // Appends the word's four bytes in native order and returns the stream, so that a whole stream
    // can be written as one chain.
    Stream& Word(uint32_t word)
    {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&word);
        m_Bytes.insert(m_Bytes.end(), bytes, bytes + 4);
        return *this;
    }
    // The head word has the position in its low 16 bits and the element count in its high 16, so
    // position 1 with count 3 is 0x00030001. The values follow as floats whatever the parameter's
    // base type is, since converting them is the work of ApplyParameters().
    Stream& Entry(uint32_t position, uint32_t count, const std::vector<float>& values)
    {
        Word(position | (count << 16));
        for (float value : values)
        {
            uint32_t word;
            // Copies the float's bits. An assignment would convert the number, turning 1.5 into 1.
            std::memcpy(&word, &value, 4);
            Word(word);
        }
        return *this;
    }
    // Closes a group of entries with position 0xFFFF and count 0, so that position cannot stand
    // for a parameter.
    Stream& End() { return Word(0x0000FFFFu); }
    // The pointer holds only until the next Word(), which may move the vector's storage.
    const uint8_t* Data() const { return m_Bytes.data(); }
    const uint8_t* EndOfData() const { return m_Bytes.data() + m_Bytes.size(); }

private:
    std::vector<uint8_t> m_Bytes;
};

// Copies the bytes out, so the offset need not be aligned for T. The caller must keep offset +
// sizeof(T) within the block.
template <typename T> T At(const std::vector<uint8_t>& block, size_t offset)
{
    T value;
    std::memcpy(&value, block.data() + offset, sizeof(T));
    return value;
}

TEST_F(GpuProgramMetalTest, ApplyParametersWritesEachBaseTypeAtItsOffsetInItsConstantBuffer)
{
    GpuProgramMetal program;
    ASSERT_TRUE(program.CreateFromMetalSource(2, kVertexSource, sizeof(kVertexSource) - 1, "vertexMain"));
    GpuProgramParamLayout layout;
    // The buffer has 256 bytes and bind index 3, the index under which its start is looked up in
    // the offsets passed to ApplyParameters().
    const int buffer = layout.AddConstantBuffer("Values", 256, 3, false, nullptr);
    // name, byte offset, array size, base type, columns
    layout.AddVectorParam("floats", 16, 3, 0, 1, buffer, nullptr);
    // From here to "ints" the parameters touch: four halves fill bytes 32 to 39, four one-byte
    // flags 40 to 43, two shorts 44 to 47 and four ints 48 to 63. A value written too wide would
    // therefore damage its neighbour or the byte at 64.
    layout.AddVectorParam("halves", 32, 0, 3, 4, buffer, nullptr);
    layout.AddVectorParam("flags", 40, 0, 2, 4, buffer, nullptr);
    layout.AddVectorParam("shorts", 44, 0, 4, 2, buffer, nullptr);
    layout.AddVectorParam("ints", 48, 0, 1, 4, buffer, nullptr);
    layout.AddVectorParam("pairs", 112, 2, 0, 2, buffer, nullptr);
    // Four floats from byte 250 would end at 266, past the buffer's 256 bytes, so this value must
    // be refused whole.
    layout.AddVectorParam("outside", 250, 0, 0, 4, buffer, nullptr);
    layout.AddMatrixParam("matrix", 128, 0, 0, 4, 4, buffer, nullptr);
    layout.Finalize();
    const GpuProgramValueList& list = layout.ConstantBuffers()[0].list;
    // The stream names a parameter by its place in the finished list, which is looked up by name
    // so that the test does not depend on how Finalize() orders it. ADD_FAILURE is used because an
    // ASSERT cannot stand in a function that returns a value.
    auto position = [&](const char* name)
    {
        for (size_t i = 0; i < list.values.size(); ++i)
            if (std::strcmp(FastPropertyName::GetName(list.values[i].name), name) == 0)
                return uint32_t(i);
        ADD_FAILURE() << name;
        return 0u;
    };

    std::vector<float> matrix(16);
    // All sixteen values differ, so a transposed or shifted matrix would fail the comparison.
    for (int i = 0; i < 16; ++i)
        matrix[i] = float(i) + 0.5f;
    // The groups come in a fixed order: loose values, the constant buffer's values, textures,
    // buffers, samplers. An element of "floats" is one float, but each element of "pairs" and
    // "shorts" takes four, and the 99s and 9s only fill the unused places.
    Stream stream;
    stream
        .End() // the loose values: none on Metal
        .Entry(position("floats"), 3, {1.5f, -2.0f, 3.25f})
        .Entry(position("halves"), 1, {1.0f, -2.0f, 0.5f, 65504.0f})
        .Entry(position("flags"), 1, {0.5f, 0.0f, -1.0f, 0.0f})
        .Entry(position("shorts"), 1, {-2.7f, 40000.0f, 9.0f, 9.0f})
        .Entry(position("ints"), 1, {-2.7f, 7.9f, 1e10f, std::nanf("")})
        .Entry(position("pairs"), 2, {1.0f, 2.0f, 99.0f, 99.0f, 3.0f, 4.0f, 99.0f, 99.0f})
        .Entry(position("outside"), 1, {1.0f, 1.0f, 1.0f, 1.0f})
        .Entry(position("matrix"), 1, matrix)
        .End()
        .Word(0)           // no textures
        .Word(0xFFFFFFFFu) // no buffers
        .Word(0);          // no samplers

    // The 0xEE filling marks the bytes that nothing has written, so the checks can find stray
    // writes as well as missing ones.
    std::vector<uint8_t> block(1024, 0xEE);
    uint32_t offsets[31] = {};
    // The buffer starts halfway into the block. A write that ignored the offset would land in the
    // first 512 bytes, which are compared at the end.
    offsets[3] = 512;
    ErrorLogCounter errors;
    // Getting the end of the stream back shows that every group was walked, including the entry
    // that was refused.
    EXPECT_EQ(stream.EndOfData(), program.ApplyParameters(Device(), layout, stream.Data(), block.data(), offsets));
    EXPECT_EQ(1, errors.Count()) << "the value past the buffer's end, once";

    const size_t base = 512;
    EXPECT_EQ(1.5f, At<float>(block, base + 16));
    EXPECT_EQ(-2.0f, At<float>(block, base + 20));
    EXPECT_EQ(3.25f, At<float>(block, base + 24));
    EXPECT_EQ(0xEE, block[base + 28]) << "three floats are 12 bytes";
    // The bit patterns of 1, -2, 0.5 and 65504 as 16-bit floats. The last, 0x7BFF, is the largest
    // finite one.
    EXPECT_EQ(0x3C00, At<uint16_t>(block, base + 32));
    EXPECT_EQ(0xC000, At<uint16_t>(block, base + 34));
    EXPECT_EQ(0x3800, At<uint16_t>(block, base + 36));
    EXPECT_EQ(0x7BFF, At<uint16_t>(block, base + 38));
    // A flag takes one byte and is 1 for any value other than zero, so 0.5 and -1 both give 1.
    EXPECT_EQ((std::vector<uint8_t>{1, 0, 1, 0}), std::vector<uint8_t>(&block[base + 40], &block[base + 44]));
    // Whole numbers are cut toward zero, so -2.7 gives -2 and not -3. Those out of range are
    // clamped, so 40000 becomes 32767.
    EXPECT_EQ(-2, At<int16_t>(block, base + 44));
    EXPECT_EQ(32767, At<int16_t>(block, base + 46));
    // The first byte after the four ints.
    EXPECT_EQ(0xEE, block[base + 64]);
    EXPECT_EQ(-2, At<int32_t>(block, base + 48));
    EXPECT_EQ(7, At<int32_t>(block, base + 52));
    // 1e10 is clamped to the largest 32-bit int, and the NaN after it becomes 0. In C++ a plain
    // cast of either would be undefined.
    EXPECT_EQ(2147483647, At<int32_t>(block, base + 56));
    EXPECT_EQ(0, At<int32_t>(block, base + 60));
    // Pairs are packed: each element's first two components.
    EXPECT_EQ(1.0f, At<float>(block, base + 112));
    EXPECT_EQ(2.0f, At<float>(block, base + 116));
    EXPECT_EQ(3.0f, At<float>(block, base + 120));
    EXPECT_EQ(4.0f, At<float>(block, base + 124));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(float(i) + 0.5f, At<float>(block, base + 128 + 4 * i)) << i;
    // Nothing of the refused value is written, not even the part that would have fitted.
    EXPECT_EQ(0xEE, block[base + 250]);
    EXPECT_EQ(std::vector<uint8_t>(512, 0xEE), std::vector<uint8_t>(block.begin(), block.begin() + 512));

    // Without a block the stream is only walked.
    EXPECT_EQ(stream.EndOfData(), program.ApplyParameters(Device(), layout, stream.Data(), nullptr, nullptr));
}

TEST_F(GpuProgramMetalTest, ApplyParametersBindsTheStreamsComputeBuffersAtTheirIndices)
{
    GpuProgramMetal program;
    // Type 1 makes this a vertex program, so its buffers are expected in the vertex stage's
    // bindings.
    ASSERT_TRUE(program.CreateFromMetalSource(1, kVertexSource, sizeof(kVertexSource) - 1, "vertexMain"));
    GpuProgramParamLayout layout;
    layout.AddBufferParam("particles", 5, 0, 0, nullptr);
    layout.AddBufferParam("unset", 6, 0, 0, nullptr);
    layout.Finalize();

    GfxBufferDesc desc = {};
    desc.size = 64;
    desc.target = 1u << 2;
    // The stream refers to the buffer by this number, 21.
    desc.computeBuffer = ComputeBufferHandle(21);
    BufferMetal* buffer = static_cast<BufferMetal*>(Device().CreateBuffer(desc, nullptr, 0));
    ASSERT_NE(nullptr, buffer);

    Stream stream;
    // After the empty value and texture groups come pairs of a parameter's place in the layout and
    // a buffer id: place 0 gets buffer 21, place 1 gets id 0. 0xFFFFFFFF closes the pairs, and the
    // last 0 means no samplers.
    stream.End().Word(0).Word(0).Word(21).Word(1).Word(0).Word(0xFFFFFFFFu).Word(0);
    // Without a block no values are written, but the buffers are bound all the same.
    EXPECT_EQ(stream.EndOfData(), program.ApplyParameters(Device(), layout, stream.Data(), nullptr, nullptr));
    const MetalBufferBinding& bound = Device().GetBufferBinding(kMetalStageVertex, 5);
    EXPECT_EQ(buffer->GetStorage().buffer.Get(), bound.buffer.Get());
    // The data need not start at the beginning of the Metal buffer, so the binding has to add the
    // storage's offset and the offset of the data within it.
    EXPECT_EQ(buffer->GetStorage().offset + buffer->GetDataOffset(), bound.offset);
    EXPECT_EQ(nullptr, Device().GetBufferBinding(kMetalStageVertex, 6).buffer.Get()) << "id 0 binds nothing";
    EXPECT_EQ(nullptr, Device().GetBufferBinding(kMetalStageFragment, 5).buffer.Get());
    Device().DeleteBuffer(buffer);
}

TEST_F(GpuProgramMetalTest, TexturesAndBuffersAreSetForTheStageOnTheOpenEncoder)
{
    Device().BeginFrameWithSurfaces(Provider().GetColorSurface(), Provider().GetDepthSurface());
    // The pass must be open before anything is bound, because the checks read the encoder's own
    // bindings.
    MTLRenderCommandEncoder* encoder = Device().BeginRenderEncoder(nullptr);
    ASSERT_NE(nullptr, encoder);
    // The test holds this reference itself and releases it as its last step.
    MTLBuffer* buffer = Provider().GetDevice()->NewBuffer(256, 0);
    ASSERT_NE(nullptr, buffer);
    Device().BindBuffer(kMetalStageVertex, buffer, 64, 30);
    Device().BindBuffer(kMetalStageFragment, buffer, 128, 0);
    // The binding shows on the encoder right after the call, without a draw. Index 30 is the
    // highest that is accepted, as 31 is refused below.
    EXPECT_EQ(buffer, encoder->GetVertexBindings().buffers[30].Get());
    EXPECT_EQ(64u, encoder->GetVertexBindings().bufferOffsets[30]);
    EXPECT_EQ(buffer, encoder->GetFragmentBindings().buffers[0].Get());
    EXPECT_EQ(128u, encoder->GetFragmentBindings().bufferOffsets[0]);
    EXPECT_EQ(nullptr, encoder->GetFragmentBindings().buffers[30].Get());
    // The device keeps the binding in its own table as well as passing it to the encoder.
    EXPECT_EQ(64u, Device().GetBufferBinding(kMetalStageVertex, 30).offset);

    // A stream's texture group reaches the program's stage.
    GpuProgramMetal program;
    // The stage follows the first argument and not the source. Type 2 makes this a fragment
    // program though its function is a vertex one, so the texture is expected among the fragment
    // bindings.
    ASSERT_TRUE(program.CreateFromMetalSource(2, kVertexSource, sizeof(kVertexSource) - 1, "vertexMain"));
    GpuProgramParamLayout layout;
    layout.Finalize();
    // Bind index 3 and a fresh texture id for which no texture was made. The stream holds the
    // binding as three words, so the copy below reads 12 bytes of it.
    const GfxTextureBinding texture = {3, -1, GfxDevice::NextTextureID()};
    uint32_t words[3];
    std::memcpy(words, &texture, sizeof(words));
    Stream stream;
    stream.End().Word(1).Word(words[0]).Word(words[1]).Word(words[2]).Word(0xFFFFFFFFu).Word(0);
    EXPECT_EQ(stream.EndOfData(), program.ApplyParameters(Device(), layout, stream.Data(), nullptr, nullptr));
    EXPECT_NE(nullptr, encoder->GetFragmentBindings().textures[3].Get()) << "an id without a record: the default";
    EXPECT_EQ(nullptr, encoder->GetVertexBindings().textures[3].Get());

    ErrorLogCounter errors;
    // Three requests that must each log one error and bind nothing: an index past 30, a stage that
    // does not exist, and a compute buffer id that no buffer has.
    Device().BindBuffer(kMetalStageVertex, buffer, 0, 31);
    Device().BindBuffer(5, buffer, 0, 0);
    Device().BindComputeBuffer(kMetalStageFragment, 1, ComputeBufferHandle(999));
    EXPECT_EQ(3, errors.Count());
    EXPECT_EQ(nullptr, Device().GetBufferBinding(kMetalStageFragment, 1).buffer.Get());
    Device().EndRenderEncoder();
    buffer->Release();
}

// A suite of its own, so that its tests can be instantiated for both modes. It has no SetUp(), so
// each test calls CreateInMode() itself.
class GpuProgramMetalModesTest : public GfxDeviceMetalModesTest
{
};

TEST_P(GpuProgramMetalModesTest, TheDevicesProgramOperationsMakeNameAndDestroyMetalPrograms)
{
    CreateInMode();
    ASSERT_FALSE(HasFatalFailure());
    GpuProgramCreationOutput output;
    const std::string blob = Blob("vertexMain", kVertexSource);
    // Creation hands back a usable program in threaded mode too, so it can be checked without a
    // Sync().
    GpuProgram* program = Gfx().CreateGpuProgram(kGpuProgramMetalVS, core::string(blob.data(), blob.size()), output);
    ASSERT_NE(nullptr, program);
    EXPECT_TRUE(program->IsSupported());
    Gfx().SetGpuProgramDebugName(program, "Named");
    EXPECT_EQ(nullptr, Gfx().CreateGpuProgram(kGpuProgramGLES3, core::string("void main() {}"), output));
    // In threaded mode the name is set later on the render thread, so the label may be read only
    // once that thread is idle.
    Sync();
    EXPECT_STREQ("Named", static_cast<GpuProgramMetal*>(program)->GetLabel());
    Gfx().DestroyGpuProgram(program);
    // Lets the queued destruction run before the test ends and the device goes.
    Sync();
}

INSTANTIATE_TEST_SUITE_P(Modes, GpuProgramMetalModesTest,
                         testing::Values(MetalDeviceMode::kDirect, MetalDeviceMode::kThreaded), MetalModeName);
} // namespace
