/*
 * Tests display lists of the threaded device client: commands recorded between BeginRecording and
 * EndRecording, then replayed with the property values of whichever sheet a call names. The first
 * group runs without a render thread and inspects the lists directly: their recorded bytes,
 * patches, reference counts and the client state a call leaves. The replay group, mostly run both
 * with and without a render thread, compares the calls and parameter bytes that reach
 * ValueCapturingDevice with what the direct path would give. EndRecording itself performs the
 * recording once, so device counts include that run. With a render thread, a test must wait for
 * the client before it reads what the device captured.
 */
#include "Runtime/GfxDevice/threaded/ThreadedDisplayList.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Threads/Semaphore.h"
#include "Runtime/Core/Threads/Thread.h"
#include "Runtime/GfxDevice/CreateGfxDevice.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDeviceHooks.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/RecordingGfxDevice.h"
#include "Runtime/GfxDevice/ShaderSubProgram.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceTestDevice.h"
#include "Runtime/GfxDevice/Tests/PropertyIdTestSupport.h"
#include "Runtime/GfxDevice/Tests/threaded/GfxDeviceClientTestFixture.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
typedef std::vector<uint32_t> Words;

// Values are compared as bit patterns, which makes equality exact and lets floats, texture ids and
// buffer handles share one word type.
Words FloatWords(std::initializer_list<float> values)
{
    Words words;
    for (float value : values)
        words.push_back(Bits(value));
    return words;
}

Words MatrixWords(const Matrix4x4f& matrix)
{
    Words words(16);
    std::memcpy(words.data(), &matrix, sizeof(matrix));
    return words;
}

Words operator+(Words a, const Words& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Gives the 16 elements distinct values, 2, 4, up to 32 for scale 2, so misplaced elements show.
// Two different scales differ in every element, so a matrix patched only in part shows too.
Matrix4x4f Scaled(float scale)
{
    Matrix4x4f matrix = Matrix4x4f::identity;
    float* m = reinterpret_cast<float*>(&matrix);
    for (int i = 0; i < 16; ++i)
        m[i] = scale * static_cast<float>(i + 1);
    return matrix;
}

class TestProgram : public GpuProgram
{
public:
    explicit TestProgram(int kind) { m_ProgramKind = kind; }
};

// The real device behind the client: the call log, and the parameter values each set-shaders
// call was given (the layout says how many bytes they are).
class ValueCapturingDevice;
// The real device made last. The factory below sets it because tests otherwise hold only the
// client in front of that device.
ValueCapturingDevice* s_LastListReal = nullptr;

class ValueCapturingDevice : public RecordingGfxDevice
{
public:
    explicit ValueCapturingDevice(GfxCallLog* log) : RecordingGfxDevice(log) {}

    // The call passes a bare pointer without a length, so the copy relies on blockSize, which the
    // test sets from the layout beforehand.
    void SetShadersThreadable(GpuProgram* const* programs, const GpuProgramParamLayout* const* layouts,
                              const uint8_t* parameterBuffer) override
    {
        RecordingGfxDevice::SetShadersThreadable(programs, layouts, parameterBuffer);
        if (blockSize != 0)
            parameterBlocks.emplace_back(parameterBuffer, parameterBuffer + blockSize);
    }
    void SetWireframe(bool enable) override
    {
        // The call is logged before the wait, so a held call already counts in the log. The
        // exchange clears the request, so one setting stops one call.
        RecordingGfxDevice::SetWireframe(enable);
        if (holdAtWireframe.exchange(false))
            held.WaitForSignal();
    }

    // Bytes to copy at each set-shaders call; 0 turns capturing off.
    size_t blockSize = 0;
    // One entry per set-shaders call in the order the device ran them. With a render thread that
    // thread appends here, so read it only after a wait.
    std::vector<std::vector<uint8_t>> parameterBlocks;
    // The next SetWireframe waits for held: the render thread stops there.
    std::atomic<bool> holdAtWireframe{false};
    // Signalled by the test to let the held call go on.
    Semaphore held;
};

GfxDevice* MakeCapturingDevice(int, bool)
{
    s_LastListReal = VIREL_NEW(ValueCapturingDevice, kMemGfxDevice)(GfxDeviceClientFixture::TestLog());
    return s_LastListReal;
}

// The caller owns the returned reference and releases it.
ShaderPropertySheet* NewSheet()
{
    return VIREL_NEW(ShaderPropertySheet, kMemGfxDevice)(kMemGfxDevice);
}

// The parameter values of the first set-shaders command in recorded bytes.
Words StageBlock(const uint8_t* bytes, size_t size)
{
    ThreadedStreamBuffer view(bytes, static_cast<ThreadedStreamBuffer::size_type>(size));
    GfxCommandReader reader(view);
    GfxCommandValues values(kMemGfxThread);
    // The bound makes bytes without an end command fail the test after 64 rounds instead of
    // looping on.
    for (size_t guard = 0; guard < 64; ++guard)
    {
        const uint32_t id = reader.ReadId();
        // The payload is read for every command, wanted or not, because that is what moves the
        // reader to the next id.
        if (!reader.ReadPayload(id, values) || id == kGfxCmdEndDisplayList)
            break;
        if (id != kGfxCmdSetShadersMainThread)
            continue;
        // values[2] is the block of the first stage in use. Its bytes are copied into words, so
        // the block needs no particular alignment.
        Words words(values[2].size / 4);
        std::memcpy(words.data(), values[2].data, words.size() * 4);
        return words;
    }
    // A non-fatal failure, because ASSERT cannot be used in a function that returns a value. The
    // empty result then fails the caller's comparison as well.
    ADD_FAILURE() << "no set-shaders command in the recorded bytes";
    return Words();
}

Words StageBlock(const ThreadedDisplayList& list)
{
    return StageBlock(list.GetData(), list.GetSize());
}

// A range past the end yields an empty result, so a block that is too short fails the comparison
// instead of being read out of bounds.
Words Slice(const Words& words, size_t begin, size_t count)
{
    if (begin + count > words.size())
        return Words();
    return Words(words.begin() + static_cast<std::ptrdiff_t>(begin),
                 words.begin() + static_cast<std::ptrdiff_t>(begin + count));
}

// A sub-program holding one of the test's own programs, which the test destroys itself.
class DisplayListBorrowingSubProgram : public ShaderSubProgram
{
public:
    // Runs before the base destructor, which then finds no program to deal with.
    ~DisplayListBorrowingSubProgram() { m_GpuProgram = nullptr; }
};

class ThreadedDisplayListTest : public GfxDeviceClientFixture
{
protected:
    ThreadedDisplayListTest() : GfxDeviceClientFixture(&MakeCapturingDevice) {}
    void SetUp() override
    {
        GfxDeviceClientFixture::SetUp();
        // The default texture's id encodes the dimension asked for, 100 plus the dimension, so a
        // test can tell which default was bound: dimension 3 gives 103.
        static const GfxDeviceTextureHooks kDefaultTextures = {nullptr,
                                                               nullptr,
                                                               nullptr,
                                                               nullptr,
                                                               nullptr,
                                                               [](int dimension) -> TextureHandle { return TextureHandle(100u + static_cast<uint32_t>(dimension)); }};
        SetGfxDeviceTextureHooks(&kDefaultTextures);
        m_Sub.m_GpuProgram = &m_Program;
    }
    void TearDown() override
    {
        // The base teardown goes first, while the program, the sheets and the material it may
        // still refer to exist. They are detached and released after it.
        GfxDeviceClientFixture::TearDown();
        m_Sub.m_GpuProgram = nullptr;
        s_LastListReal = nullptr;
        for (ShaderPropertySheet* sheet : m_Sheets)
            sheet->Release();
        m_Material->Release();
    }

    // A sheet with a value of every kind (FillEveryKind), released with the fixture.
    ShaderPropertySheet* FilledSheet(float base);

    // Installs the client as the current device and clears the log, so calls made while setting up
    // do not count.
    GfxDeviceClient& MakeClient(uint32_t flags)
    {
        GfxDeviceClient* client = CreateClient(flags);
        SetGfxDevice(client);
        m_Log.Clear();
        return *client;
    }

    // Fills stage 1 alone. Values come from the pass sheet, which may be null, and from the
    // fixture's material.
    void SetShaders(GfxDeviceClient& client, const ShaderPropertySheet* passSheet,
                    const ShaderSubProgram* sub = nullptr)
    {
        GfxShaderPrograms programs = {};
        programs.stages[1] = sub != nullptr ? sub : &m_Sub;
        GfxPassParameters pass = {passSheet};
        client.SetShadersMainThread(programs, *m_Material, pass);
    }

    // Records one set-shaders call of the stage-1 program with the pass sheet's values, ends the
    // recording (which calls the list with callSheet) and hands out the list.
    ThreadedDisplayList* RecordPass(GfxDeviceClient& client, const ShaderPropertySheet* passSheet,
                                    const ShaderPropertySheet* callSheet, ShaderSubProgram* sub = nullptr)
    {
        ShaderSubProgram& used = sub != nullptr ? *sub : m_Sub;
        // The layout has to be final before recording, since the recorded block and its patches
        // follow it.
        used.m_Parameters.Finalize();
        EXPECT_TRUE(client.BeginRecording());
        SetShaders(client, passSheet, &used);
        GfxDisplayList* list = nullptr;
        EXPECT_TRUE(client.EndRecording(&list, callSheet));
        // The reference passes to the test, which releases it.
        return static_cast<ThreadedDisplayList*>(list);
    }

    TestProgram m_Program{1};
    DisplayListBorrowingSubProgram m_Sub;
    ShaderPropertySheet* m_Material = NewSheet();
    // Holds the sheets FilledSheet made until TearDown releases them.
    std::vector<ShaderPropertySheet*> m_Sheets;
};

// Where a single parameter's values sit in a stage block: after the section header for values,
// after the empty value section and the texture count for a texture, after the empty value
// section, the empty texture section and the position word for a buffer.
enum ParamKind
{
    kFloatParam,
    kVectorParam,
    kMatrixParam,
    kTextureParam,
    kBufferParam,
    kBuiltinVectorParam,
    kBuiltinMatrixParam,
    kBuiltinTextureParam,
};

size_t ValueWordOffset(ParamKind kind)
{
    switch (kind)
    {
    case kTextureParam:
    case kBuiltinTextureParam:
        // Word 0 is the empty value section and word 1 the texture count. The binding of two units
        // and an id begins at word 2, which is where a case expecting 3, 5, 9 looks.
        return 2;
    case kBufferParam:
        // Words 0 and 1 are the two empty sections and word 2 the position, so the handle is word
        // 3.
        return 3;
    default:
        return 1;
    }
}

// The builtin kinds are added exactly like the ordinary ones; the name alone makes the parameter a
// builtin. An array size of 0 stands for a single value.
void AddParam(GpuProgramParamLayout& layout, ParamKind kind, const char* name, int arraySize)
{
    switch (kind)
    {
    case kFloatParam:
        layout.AddVectorParam(name, 0, arraySize, 0, 1, -1, nullptr);
        break;
    case kVectorParam:
    case kBuiltinVectorParam:
        layout.AddVectorParam(name, 0, arraySize, 0, 4, -1, nullptr);
        break;
    case kMatrixParam:
    case kBuiltinMatrixParam:
        layout.AddMatrixParam(name, 0, arraySize, 0, 4, 4, -1, nullptr);
        break;
    case kTextureParam:
    case kBuiltinTextureParam:
        // Units 3 and 5 are the two words that come before the texture id in the expected
        // bindings.
        layout.AddTextureParam(name, 3, 5, 2, nullptr);
        break;
    case kBufferParam:
        layout.AddBufferParam(name, 0, 0, 0, nullptr);
        break;
    }
}

TEST_F(ThreadedDisplayListTest, PatchesFetchTheCallSheetsValuesIntoTheRecordedBytes)
{
    // A setup gets both the sheet and the device's builtins, so one table can cover parameters fed
    // from either.
    typedef std::function<void(ShaderPropertySheet&, BuiltinShaderParams&)> Setup;
    const float one[4] = {1, 2, 3, 4};
    const float two[4] = {5, 6, 7, 8};
    struct Case
    {
        const char* name;
        ParamKind kind;
        const char* property;
        int arraySize;
        Setup atRecording;
        Setup atCall;
        Words expected;
    };
    // Where a value exists at recording, the call uses a different one, so a patch that did
    // nothing leaves the recorded value and fails. Cases that set nothing when recording make the
    // list find the property by name at the call. Each case has its own property name, because the
    // client and its builtins are shared by all of them.
    const Case cases[] = {
        {"a float at its sheet offset", kFloatParam, "dl_float", 0,
         [](ShaderPropertySheet& s, BuiltinShaderParams&) { s.SetFloat(Id("dl_float"), 0, 1.5f); },
         [](ShaderPropertySheet& s, BuiltinShaderParams&) { s.SetFloat(Id("dl_float"), 0, 2.5f); }, FloatWords({2.5f})},
        {"a float absent when recorded is looked up by name", kFloatParam, "dl_late_float", 0,
         [](ShaderPropertySheet& s, BuiltinShaderParams&) { s.SetFloat(Id("dl_other"), 0, 9.0f); },
         [](ShaderPropertySheet& s, BuiltinShaderParams&) { s.SetFloat(Id("dl_late_float"), 0, 4.0f); },
         FloatWords({4.0f})},
        {"a vector at its sheet offset", kVectorParam, "dl_vector", 0,
         [&](ShaderPropertySheet& s, BuiltinShaderParams&) { s.SetVector(Id("dl_vector"), one, 0); },
         [&](ShaderPropertySheet& s, BuiltinShaderParams&) { s.SetVector(Id("dl_vector"), two, 0); },
         FloatWords({5, 6, 7, 8})},
        {"three vectors from a one-element property: two zero vectors", kVectorParam, "dl_short", 3,
         [&](ShaderPropertySheet& s, BuiltinShaderParams&) { s.SetVector(Id("dl_short"), one, 0); },
         [&](ShaderPropertySheet& s, BuiltinShaderParams&) { s.SetVector(Id("dl_short"), two, 0); },
         FloatWords({5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"three vectors looked up by name from a one-element property", kVectorParam, "dl_short_late", 3,
         [](ShaderPropertySheet&, BuiltinShaderParams&) {},
         [&](ShaderPropertySheet& s, BuiltinShaderParams&) { s.SetVector(Id("dl_short_late"), two, 0); },
         FloatWords({5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"missing matrices: every element the identity", kMatrixParam, "dl_missing_matrix", 2,
         [](ShaderPropertySheet&, BuiltinShaderParams&) {}, [](ShaderPropertySheet&, BuiltinShaderParams&) {},
         MatrixWords(Matrix4x4f::identity) + MatrixWords(Matrix4x4f::identity)},
        {"a matrix at its sheet offset", kMatrixParam, "dl_matrix", 0,
         [](ShaderPropertySheet& s, BuiltinShaderParams&)
         {
             const Matrix4x4f m = Scaled(1);
             s.SetMatrix(Id("dl_matrix"), &m, 0);
         },
         [](ShaderPropertySheet& s, BuiltinShaderParams&)
         {
             const Matrix4x4f m = Scaled(2);
             s.SetMatrix(Id("dl_matrix"), &m, 0);
         },
         MatrixWords(Scaled(2))},
        {"a texture keeps its units and takes the call sheet's id", kTextureParam, "dl_texture", 0,
         [](ShaderPropertySheet& s, BuiltinShaderParams&)
         { s.SetTextureFromID(Id("dl_texture"), TextureHandle(7), 2, 0); },
         [](ShaderPropertySheet& s, BuiltinShaderParams&)
         { s.SetTextureFromID(Id("dl_texture"), TextureHandle(9), 2, 0); },
         Words{3, 5, 9}},
        {"texture id 0 binds the default texture of its dimension", kTextureParam, "dl_texture0", 0,
         [](ShaderPropertySheet& s, BuiltinShaderParams&)
         { s.SetTextureFromID(Id("dl_texture0"), TextureHandle(7), 2, 0); },
         [](ShaderPropertySheet& s, BuiltinShaderParams&)
         { s.SetTextureFromID(Id("dl_texture0"), TextureHandle(), 3, 0); },
         Words{3, 5, 103}},
        {"a buffer at its sheet offset", kBufferParam, "dl_buffer", 0,
         [](ShaderPropertySheet& s, BuiltinShaderParams&) { s.SetBuffer(Id("dl_buffer"), ComputeBufferHandle(11), 0); },
         [](ShaderPropertySheet& s, BuiltinShaderParams&) { s.SetBuffer(Id("dl_buffer"), ComputeBufferHandle(12), 0); },
         Words{12}},
        {"a buffer absent when recorded is looked up by name", kBufferParam, "dl_late_buffer", 0,
         [](ShaderPropertySheet&, BuiltinShaderParams&) {},
         [](ShaderPropertySheet& s, BuiltinShaderParams&)
         { s.SetBuffer(Id("dl_late_buffer"), ComputeBufferHandle(13), 0); },
         Words{13}},
        {"a buffer absent at the call is 0", kBufferParam, "dl_gone_buffer", 0,
         [](ShaderPropertySheet&, BuiltinShaderParams&) {}, [](ShaderPropertySheet&, BuiltinShaderParams&) {},
         Words{0}},
        {"a builtin vector from the device's builtins", kBuiltinVectorParam, "_Time", 0,
         [](ShaderPropertySheet&, BuiltinShaderParams& b) { b.vectors[Id("_Time") & 0x3FFFFFFF].Set(1, 1, 1, 1); },
         [](ShaderPropertySheet&, BuiltinShaderParams& b) { b.vectors[Id("_Time") & 0x3FFFFFFF].Set(3, 4, 5, 6); },
         FloatWords({3, 4, 5, 6})},
        {"a builtin matrix from the device's builtins", kBuiltinMatrixParam, "virel_WorldToLight", 0,
         [](ShaderPropertySheet&, BuiltinShaderParams& b)
         { b.matrices[Id("virel_WorldToLight") & 0x3FFFFFFF] = Scaled(1); },
         [](ShaderPropertySheet&, BuiltinShaderParams& b)
         { b.matrices[Id("virel_WorldToLight") & 0x3FFFFFFF] = Scaled(3); },
         MatrixWords(Scaled(3))},
        {"a builtin texture from the device's builtins", kBuiltinTextureParam, "virel_Lightmap", 0,
         [](ShaderPropertySheet&, BuiltinShaderParams& b) {
             // The mask drops the top two bits of the property id, and the rest is the index into
             // the device's builtin array.
             b.textures[Id("virel_Lightmap") & 0x3FFFFFFF] = {TextureHandle(21), 2, {}};
         },
         [](ShaderPropertySheet&, BuiltinShaderParams& b) {
             // The sheets stay empty here. The new id can only come from builtins read when the
             // patch is applied.
             b.textures[Id("virel_Lightmap") & 0x3FFFFFFF] = {TextureHandle(22), 2, {}};
         },
         Words{3, 5, 22}},
    };
    GfxDeviceClient& client = MakeClient(0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh sub-program per case, so the layout holds one parameter and ValueWordOffset
        // gives its place.
        DisplayListBorrowingSubProgram sub;
        sub.m_GpuProgram = &m_Program;
        AddParam(sub.m_Parameters, c.kind, c.property, c.arraySize);
        ShaderPropertySheet* recorded = NewSheet();
        ShaderPropertySheet* called = NewSheet();
        c.atRecording(*recorded, client.GetBuiltinParams());
        ThreadedDisplayList* list = RecordPass(client, recorded, recorded, &sub);
        ASSERT_NE(list, nullptr);
        // Summed over all kinds, so a patch filed under a second kind would be noticed too.
        size_t patches = 0;
        for (int kind = 0; kind < kPatchKindCount; ++kind)
            patches += list->GetPatches(kind).size();
        EXPECT_EQ(patches, 1u);

        // Filled after recording and into another sheet, so the expected value cannot have been in
        // the recorded bytes already.
        c.atCall(*called, client.GetBuiltinParams());
        list->PatchValuesInPlace(called);
        // For three vectors from a one-element property this compares words 1 to 12: 5, 6, 7, 8
        // and then eight zeros. For texture id 0 with dimension 3 it compares words 2 to 4: 3, 5
        // and 103.
        EXPECT_EQ(Slice(StageBlock(*list), ValueWordOffset(c.kind), c.expected.size()), c.expected);
        list->Release();
        recorded->Release();
        called->Release();
    }
}

TEST_F(ThreadedDisplayListTest, EveryStagesValuesArePatchedWhereTheyWereRecorded)
{
    GfxDeviceClient& client = MakeClient(0);
    // Two stages of different sizes, so that a wrong block start shows.
    DisplayListBorrowingSubProgram vertex;
    DisplayListBorrowingSubProgram fragment;
    TestProgram vertexProgram(0);
    vertex.m_GpuProgram = &vertexProgram;
    fragment.m_GpuProgram = &m_Program;
    // Three elements are declared while the sheets below set one, so the other two must be patched
    // to zero.
    vertex.m_Parameters.AddVectorParam("stages_vector", 0, 3, 0, 4, -1, nullptr);
    vertex.m_Parameters.AddVectorParam("stages_float", 1, 0, 0, 1, -1, nullptr);
    fragment.m_Parameters.AddVectorParam("stages_float", 0, 0, 0, 1, -1, nullptr);
    vertex.m_Parameters.Finalize();
    fragment.m_Parameters.Finalize();
    ShaderPropertySheet* recorded = NewSheet();
    ShaderPropertySheet* called = NewSheet();
    const float one[4] = {1, 1, 1, 1};
    const float two[4] = {2, 2, 2, 2};
    recorded->SetFloat(Id("stages_float"), 0, 1.0f);
    recorded->SetVector(Id("stages_vector"), one, 0);
    called->SetFloat(Id("stages_float"), 0, 2.0f);
    called->SetVector(Id("stages_vector"), two, 0);

    ASSERT_TRUE(client.BeginRecording());
    // Puts a command in front of the set-shaders command, so a patch position counted from the
    // wrong start would miss its value.
    client.SetWireframe(true);
    GfxShaderPrograms programs = {};
    programs.stages[0] = &vertex;
    programs.stages[1] = &fragment;
    client.SetShadersMainThread(programs, *m_Material, GfxPassParameters{recorded});
    GfxDisplayList* recordedList = nullptr;
    ASSERT_TRUE(client.EndRecording(&recordedList, recorded));
    ThreadedDisplayList* list = static_cast<ThreadedDisplayList*>(recordedList);
    // The float is used by both stages and needs a patch in each; the vector occurs in the vertex
    // stage alone.
    EXPECT_EQ(list->GetPatches(kPatchFloat).size(), 2u);
    EXPECT_EQ(list->GetPatches(kPatchVector).size(), 1u);

    list->PatchValuesInPlace(called);
    // The float sorts first: {header, value}, then the vector's header and three elements.
    ThreadedStreamBuffer view(list->GetData(), static_cast<ThreadedStreamBuffer::size_type>(list->GetSize()));
    GfxCommandReader reader(view);
    GfxCommandValues values(kMemGfxThread);
    ASSERT_EQ(reader.ReadId(), static_cast<uint32_t>(kGfxCmdSetWireframe));
    ASSERT_TRUE(reader.ReadPayload(kGfxCmdSetWireframe, values));
    ASSERT_EQ(reader.ReadId(), static_cast<uint32_t>(kGfxCmdSetShadersMainThread));
    ASSERT_TRUE(reader.ReadPayload(kGfxCmdSetShadersMainThread, values));
    // One leading value and two for each of the two stages. The stage blocks are values[2] and
    // values[4].
    ASSERT_EQ(values.Count(), 5u);
    Words vertexWords(values[2].size / 4);
    std::memcpy(vertexWords.data(), values[2].data, vertexWords.size() * 4);
    Words fragmentWords(values[4].size / 4);
    std::memcpy(fragmentWords.data(), values[4].data, fragmentWords.size() * 4);
    EXPECT_EQ(Slice(vertexWords, 1, 1), FloatWords({2}));
    // Word 0 is the float's header, 1 the float and 2 the vector header, so the three elements
    // fill words 3 to 14. The property has one element, hence 2, 2, 2, 2 followed by eight zeros.
    EXPECT_EQ(Slice(vertexWords, 3, 12), FloatWords({2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0}));
    // The fragment block has a header and the float, so its value is word 1 of its own block.
    EXPECT_EQ(Slice(fragmentWords, 1, 1), FloatWords({2}));
    list->Release();
    recorded->Release();
    called->Release();
}

TEST_F(ThreadedDisplayListTest, MaterialValuesStayAsRecorded)
{
    GfxDeviceClient& client = MakeClient(0);
    AddParam(m_Sub.m_Parameters, kFloatParam, "dl_material_float", 0);
    m_Material->SetFloat(Id("dl_material_float"), 0, 1.0f);
    // With no pass sheet the value is taken from the material.
    ThreadedDisplayList* list = RecordPass(client, nullptr, nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->GetPatches(kPatchFloat).empty());
    ShaderPropertySheet* called = NewSheet();
    // The same property with another value: were the material's parameter patched by mistake, the
    // block would turn to 2.
    called->SetFloat(Id("dl_material_float"), 0, 2.0f);
    list->PatchValuesInPlace(called);
    EXPECT_EQ(Slice(StageBlock(*list), 1, 1), FloatWords({1.0f}));
    list->Release();
    called->Release();
}

// One layout with a parameter of every patch kind, for the paths that move all of them.
void AddEveryKind(GpuProgramParamLayout& layout)
{
    // The float is an array of two and the others are single, so counts of patches and counts of
    // values differ.
    layout.AddVectorParam("all_float", 0, 2, 0, 1, -1, nullptr);
    layout.AddVectorParam("all_vector", 1, 0, 0, 4, -1, nullptr);
    layout.AddMatrixParam("all_matrix", 2, 0, 0, 4, 4, -1, nullptr);
    layout.AddTextureParam("all_texture", 1, 2, 2, nullptr);
    layout.AddBufferParam("all_buffer", 0, 0, 0, nullptr);
}

// Each value depends on base, so two sheets filled with different bases differ in every property.
// Base 1 gives floats 1 and 2, texture 21 and buffer 31; base 2 gives floats 2 and 3, texture 22
// and buffer 32.
void FillEveryKind(ShaderPropertySheet& sheet, float base)
{
    const float floats[2] = {base, base + 1};
    sheet.ReserveArrayProperty(Id("all_float"), kShaderPropFloat, 2);
    sheet.SetArrayProperty(Id("all_float"), kShaderPropFloat, floats, 2);
    const float vector[4] = {base, base, base, base};
    sheet.SetVector(Id("all_vector"), vector, 0);
    const Matrix4x4f matrix = Scaled(base);
    sheet.SetMatrix(Id("all_matrix"), &matrix, 0);
    sheet.SetTextureFromID(Id("all_texture"), TextureHandle(static_cast<uint32_t>(base) + 20), 2, 0);
    sheet.SetBuffer(Id("all_buffer"), ComputeBufferHandle(static_cast<uint32_t>(base) + 30), 0);
}

ShaderPropertySheet* ThreadedDisplayListTest::FilledSheet(float base)
{
    ShaderPropertySheet* sheet = NewSheet();
    FillEveryKind(*sheet, base);
    m_Sheets.push_back(sheet);
    return sheet;
}

TEST_F(ThreadedDisplayListTest, ValuesThroughAStreamLandWhereInPlacePatchingPutsThem)
{
    GfxDeviceClient& client = MakeClient(0);
    AddEveryKind(m_Sub.m_Parameters);
    ShaderPropertySheet* first = FilledSheet(1);
    ShaderPropertySheet* second = FilledSheet(2);
    ThreadedDisplayList* list = RecordPass(client, first, first);
    ASSERT_NE(list, nullptr);
    for (int kind = 0; kind < kPatchKindCount; ++kind)
        EXPECT_EQ(list->GetPatches(kind).size(), 1u) << kind;
    // Totals count elements, not patches: the one float patch covers an array of two.
    EXPECT_EQ(list->GetValueTotal(kPatchFloat), 2u);
    EXPECT_EQ(list->GetValueTotal(kPatchVector), 1u);
    EXPECT_EQ(list->GetValueTotal(kPatchMatrix), 1u);

    const Words recorded = StageBlock(*list);
    list->PatchValuesInPlace(second);
    const Words inPlace = StageBlock(*list);
    EXPECT_NE(inPlace, recorded);
    // Puts the first sheet's values back, which shows that patching can be repeated. It also means
    // the later match with inPlace can only come from the values read out of the stream.
    list->PatchValuesInPlace(first);
    EXPECT_EQ(StageBlock(*list), recorded);

    ThreadedStreamBuffer stream(kMemGfxThread);
    // A growable stream lets this one thread write all the values first and read them afterwards.
    ASSERT_TRUE(stream.Create(ThreadedStreamBuffer::kModeGrowable, 0));
    list->WritePatchValues(stream, second);
    // One block per kind: 2 floats, a vector, a matrix, a 12-byte binding, a buffer value.
    EXPECT_EQ(stream.GetCurrentSize(), 2u * 4 + 16 + 64 + 12 + 4);
    // Consumes the 8 + 16 + 64 + 12 + 4 = 104 bytes written above. The reading order of the kinds
    // must equal the writing order, since the stream holds bare values.
    list->ReadPatchValues(stream);
    EXPECT_EQ(StageBlock(*list), inPlace);

    list->Release();
}

TEST_F(ThreadedDisplayListTest, ACallIntoARecordingWritesTheIdThePointerAndTheValueBlocks)
{
    GfxDeviceClient& client = MakeClient(0);
    ASSERT_TRUE(client.BeginRecording());
    // A command without parameters, so this list has nothing to patch.
    client.SetWireframe(true);
    GfxDisplayList* plain = nullptr;
    ASSERT_TRUE(client.EndRecording(&plain, nullptr));
    ThreadedDisplayList* withoutPatches = static_cast<ThreadedDisplayList*>(plain);

    // Added only now, so that the first list stays free of patches.
    AddEveryKind(m_Sub.m_Parameters);
    ShaderPropertySheet* sheet = FilledSheet(1);
    ThreadedDisplayList* withPatches = RecordPass(client, sheet, sheet);
    ASSERT_NE(withPatches, nullptr);

    ASSERT_TRUE(client.BeginRecording());
    ThreadedStreamBuffer& recording = *client.GetRecordingStream();
    // Inside a recording the call is written to the recording stream and not played, so the
    // stream's size shows what one call takes.
    withoutPatches->Call(sheet);
    // The id, padding to the pointer's alignment, the pointer; no value blocks.
    ASSERT_EQ(recording.GetCurrentSize(), 16u);
    const uint8_t* bytes = static_cast<const uint8_t*>(recording.GetReadBufferData());
    uint32_t id;
    uint64_t pointer;
    std::memcpy(&id, bytes, 4);
    // The id takes bytes 0 to 3, bytes 4 to 7 are padding and the pointer fills 8 to 15, 16 bytes
    // in all.
    std::memcpy(&pointer, bytes + 8, 8);
    EXPECT_EQ(id, static_cast<uint32_t>(kGfxCmdPlayDisplayList));
    EXPECT_EQ(pointer, reinterpret_cast<uintptr_t>(withoutPatches));

    withPatches->Call(sheet);
    // The second call adds its own 16 bytes and 104 bytes of values, which makes 136.
    EXPECT_EQ(recording.GetCurrentSize(), 16u + 16u + 2u * 4 + 16 + 64 + 12 + 4);
    // Both lists are kept by the recording until its list goes.
    EXPECT_EQ(withoutPatches->GetRefCount(), 2);
    // One reference is the test's, the other belongs to the recording.
    EXPECT_EQ(withPatches->GetRefCount(), 2);
    GfxDisplayList* outer = nullptr;
    ASSERT_TRUE(client.EndRecording(&outer, nullptr));
    EXPECT_EQ(withoutPatches->GetRefCount(), 2);
    // Releasing the outer list gives up its references, which brings both inner lists back to the
    // test's own.
    outer->Release();
    EXPECT_EQ(withoutPatches->GetRefCount(), 1);
    EXPECT_EQ(withPatches->GetRefCount(), 1);
    withoutPatches->Release();
    withPatches->Release();
}

TEST_F(ThreadedDisplayListTest, ACallLeavesTheListsShaderStagesAndStencilReferenceOnTheClient)
{
    GfxDeviceClient& client = MakeClient(0);
    m_Sub.m_Parameters.Finalize();
    ASSERT_TRUE(client.BeginRecording());
    SetShaders(client, nullptr);
    client.SetStencilRefWithoutState(5);
    GfxDisplayList* recorded = nullptr;
    ASSERT_TRUE(client.EndRecording(&recorded, nullptr));
    ThreadedDisplayList* list = static_cast<ThreadedDisplayList*>(recorded);
    EXPECT_TRUE(list->AreShadersSet());
    EXPECT_EQ(list->GetStencilRef(), 5);
    EXPECT_TRUE(client.IsShaderStageActive(1));
    EXPECT_EQ(client.GetStencilRefWithoutState(), 5);

    // Clears the stage and the stencil reference on the client, so what is seen after the call can
    // only have come from the list.
    client.SetShadersMainThread(GfxShaderPrograms{}, *m_Material, GfxPassParameters{nullptr});
    client.SetStencilRefWithoutState(0);
    EXPECT_FALSE(client.IsShaderStageActive(1));
    list->Call(nullptr);
    EXPECT_TRUE(client.IsShaderStageActive(1));
    // The list set stage 1 alone, so the call must not mark another stage as active.
    EXPECT_FALSE(client.IsShaderStageActive(0));
    EXPECT_EQ(client.GetStencilRefWithoutState(), 5);
    list->Release();
}

// Numbers under which the call log files the device functions these tests count.
enum
{
    kSlotSetWireframe = 26,
    kSlotSetInvertWinding = 48,
    kSlotSetViewport = 49,
    kSlotFinishRendering = 153,
    kSlotCaptureScreenshot = 166,
    kSlotSetShadersThreadable = 251,
};

struct Mode
{
    const char* name;
    uint32_t flags;
};
// The replay tests that loop over this table expect the same device calls and values either way.
const Mode kModes[] = {{"without a render thread", 0}, {"with a render thread", kGfxCreateThreaded}};

// The values the device is given for a sheet, as the direct set-shaders path writes them.
std::vector<uint8_t> ExpectedValues(const GpuProgramParamLayout& layout, const ShaderPropertySheet& material,
                                    const ShaderPropertySheet& sheet)
{
    dynamic_array<uint8_t> out(kMemTempAlloc);
    layout.WriteValues(&material, &sheet, out, 0, nullptr, nullptr);
    return std::vector<uint8_t>(out.begin(), out.end());
}

class ThreadedDisplayListReplayTest : public ThreadedDisplayListTest
{
protected:
    // Everything recorded so far has been executed once this returns.
    void Sync(GfxDeviceClient& client) { client.FinishRendering(); }
    // The values the device must be given for a call with the sheet.
    std::vector<uint8_t> Expected(const ShaderPropertySheet& sheet) const
    {
        return ExpectedValues(m_Sub.m_Parameters, *m_Material, sheet);
    }

    // A client whose device captures the every-kind layout's values.
    GfxDeviceClient& MakeCapturingClient(uint32_t flags)
    {
        GfxDeviceClient& client = MakeClient(flags);
        // Guards the loop over modes: without this check a client that ignored the flag would run
        // the same mode twice.
        EXPECT_EQ(client.IsThreaded(), (flags & kGfxCreateThreaded) != 0);
        AddEveryKind(m_Sub.m_Parameters);
        m_Sub.m_Parameters.Finalize();
        ShaderPropertySheet* any = NewSheet();
        // The size follows from the layout, so an empty sheet gives the right length for any sheet
        // used later. It must be set before the first set-shaders call that is to be captured.
        s_LastListReal->blockSize = Expected(*any).size();
        any->Release();
        return client;
    }
};

TEST_F(ThreadedDisplayListReplayTest, EveryCallShowsTheDeviceTheSheetsValuesOfThatCall)
{
    for (const Mode& mode : kModes)
    {
        SCOPED_TRACE(mode.name);
        GfxDeviceClient& client = MakeCapturingClient(mode.flags);
        ShaderPropertySheet* sheets[3] = {FilledSheet(1), FilledSheet(2), FilledSheet(3)};
        ThreadedDisplayList* list = RecordPass(client, sheets[0], sheets[0]);
        ASSERT_NE(list, nullptr);
        list->Call(sheets[1]);
        list->Call(sheets[2]);
        // Goes back to an earlier sheet, to show that values left by the call before are replaced.
        list->Call(sheets[1]);
        Sync(client);

        // EndRecording ran the list once and the three calls ran it again, which makes four.
        EXPECT_EQ(m_Log.Count(kSlotSetShadersThreadable), 4);
        const std::vector<std::vector<uint8_t>> expected = {Expected(*sheets[0]), Expected(*sheets[1]),
                                                            Expected(*sheets[2]), Expected(*sheets[1])};
        EXPECT_EQ(s_LastListReal->parameterBlocks, expected);
        list->Release();
        // Each mode gets a client of its own, so the log and the captured blocks start anew.
        DestroyClient();
    }
}

TEST_F(ThreadedDisplayListReplayTest, AListCalledInsideAnotherRunsWholeAtItsPlaceAtEveryCall)
{
    for (const Mode& mode : kModes)
    {
        SCOPED_TRACE(mode.name);
        GfxDeviceClient& client = MakeCapturingClient(mode.flags);
        ShaderPropertySheet* recorded = FilledSheet(1);
        ShaderPropertySheet* inside = FilledSheet(2);
        const RectInt viewport = {0, 0, 8, 8};

        // The inner list holds two device calls, and ending its recording runs them once.
        ASSERT_TRUE(client.BeginRecording());
        client.SetViewport(viewport);
        SetShaders(client, recorded);
        GfxDisplayList* recordedInner = nullptr;
        ASSERT_TRUE(client.EndRecording(&recordedInner, recorded));
        ThreadedDisplayList* inner = static_cast<ThreadedDisplayList*>(recordedInner);

        ASSERT_TRUE(client.BeginRecording());
        client.SetWireframe(true);
        // Called between two other commands, so the log shows whether the inner list runs exactly
        // there.
        inner->Call(inside);
        client.SetInvertWinding(true);
        GfxDisplayList* outer = nullptr;
        ASSERT_TRUE(client.EndRecording(&outer, nullptr));
        // The outer list already ran when its recording ended; this is its second run.
        outer->Call(nullptr);
        Sync(client);

        const std::vector<int> once = {kSlotSetWireframe, kSlotSetViewport, kSlotSetShadersThreadable,
                                       kSlotSetInvertWinding};
        // Two slots from recording the inner list, four from each of the outer list's two runs and
        // one from the wait, 11 in all.
        std::vector<int> expectedSlots = {kSlotSetViewport, kSlotSetShadersThreadable};
        expectedSlots.insert(expectedSlots.end(), once.begin(), once.end());
        expectedSlots.insert(expectedSlots.end(), once.begin(), once.end());
        expectedSlots.push_back(kSlotFinishRendering);
        EXPECT_EQ(m_Log.Slots(), expectedSlots);
        // The inner call carries the values of the sheet it was recorded with.
        ASSERT_EQ(s_LastListReal->parameterBlocks.size(), 3u);
        // Block 0 comes from the inner list's own recording, with the other sheet. Blocks 1 and 2
        // come from the two runs of the outer list.
        EXPECT_EQ(s_LastListReal->parameterBlocks[1], Expected(*inside));
        EXPECT_EQ(s_LastListReal->parameterBlocks[2], Expected(*inside));
        // One reference is the test's and one the outer list's. The wait above matters, because a
        // call still pending would hold another.
        EXPECT_EQ(inner->GetRefCount(), 2);
        outer->Release();
        EXPECT_EQ(inner->GetRefCount(), 1);
        inner->Release();
        DestroyClient();
    }
}

TEST_F(ThreadedDisplayListReplayTest, ReleasingTheOwnersReferenceWhileACallIsPendingKeepsTheListAlive)
{
    GfxDeviceClient& client = MakeCapturingClient(kGfxCreateThreaded);
    ShaderPropertySheet* first = FilledSheet(1);
    ShaderPropertySheet* second = FilledSheet(2);
    ThreadedDisplayList* list = RecordPass(client, first, first);
    ASSERT_NE(list, nullptr);
    // Lets the run made by the recording finish, so the hold below catches the later call alone.
    Sync(client);

    // Stops the render thread at the wireframe command, so the call written after it stays pending
    // while the test gives up its reference.
    s_LastListReal->holdAtWireframe = true;
    client.SetWireframe(true);
    list->Call(second);
    list->Release();
    // The pending call's reference is the last one now.
    EXPECT_EQ(list->GetRefCount(), 1);
    // Once the render thread goes on, finishing the call may end the list, so the list is not
    // touched after this.
    s_LastListReal->held.Signal();
    Sync(client);
    // The first block is from the recording, the second from the call that outlived the test's
    // reference.
    ASSERT_EQ(s_LastListReal->parameterBlocks.size(), 2u);
    EXPECT_EQ(s_LastListReal->parameterBlocks[1], Expected(*second));
}

TEST_F(ThreadedDisplayListReplayTest, ResultsOfReplayedCommandsLandInTheClientsReplaySlot)
{
    for (const Mode& mode : kModes)
    {
        SCOPED_TRACE(mode.name);
        GfxDeviceClient& client = MakeCapturingClient(mode.flags);
        // The run that ends the recording answers true, and the second call further down answers
        // false, so each result can be told from the one before.
        s_LastListReal->SetAnswer(kSlotCaptureScreenshot, true);
        uint8_t pixels[4] = {};
        ASSERT_TRUE(client.BeginRecording());
        // The caller is answered at once; the capture itself runs with the list.
        EXPECT_FALSE(client.CaptureScreenshot(0, 0, 1, 1, pixels));
        GfxDisplayList* recorded = nullptr;
        ASSERT_TRUE(client.EndRecording(&recorded, nullptr));
        ThreadedDisplayList* list = static_cast<ThreadedDisplayList*>(recorded);
        Sync(client);
        // The slot belongs to the client. After the wait it holds the answer of the run that ended
        // the recording.
        const bool* slot = static_cast<const bool*>(client.GetReplayResultSlot());
        EXPECT_TRUE(*slot);

        // The slot the recorded command names is the client's, valid at every call.
        ThreadedStreamBuffer view(list->GetData(), static_cast<ThreadedStreamBuffer::size_type>(list->GetSize()));
        GfxCommandReader reader(view);
        GfxCommandValues values(kMemGfxThread);
        ASSERT_EQ(reader.ReadId(), static_cast<uint32_t>(kGfxCmdCaptureScreenshot));
        ASSERT_TRUE(reader.ReadPayload(kGfxCmdCaptureScreenshot, values));
        const void* resultSlot = nullptr;
        // The slot's address lies 24 bytes into the command's first block. It is copied out
        // because the block need not be aligned for a pointer.
        std::memcpy(&resultSlot, static_cast<const uint8_t*>(values[0].data) + 24, sizeof(resultSlot));
        EXPECT_EQ(resultSlot, client.GetReplayResultSlot());

        // The slot holds true at this point, so finding false afterwards proves that the replay
        // wrote its result again.
        s_LastListReal->SetAnswer(kSlotCaptureScreenshot, false);
        list->Call(nullptr);
        Sync(client);
        EXPECT_FALSE(*slot);
        // One capture from ending the recording and one from the call.
        EXPECT_EQ(m_Log.Count(kSlotCaptureScreenshot), 2);
        list->Release();
        DestroyClient();
    }
}

TEST_F(ThreadedDisplayListReplayTest, AListThatWaitsForTheRenderThreadKeepsTheClientsWaitsInStep)
{
    GfxDeviceClient& client = MakeCapturingClient(kGfxCreateThreaded);
    ShaderPropertySheet* first = FilledSheet(1);
    ShaderPropertySheet* second = FilledSheet(2);
    ASSERT_TRUE(client.BeginRecording());
    SetShaders(client, first);
    // Waits for the render thread while a recording is open, so the wait becomes part of the list
    // and is counted in its wait commands.
    client.FinishRendering();
    GfxDisplayList* recorded = nullptr;
    ASSERT_TRUE(client.EndRecording(&recorded, first));
    ThreadedDisplayList* list = static_cast<ThreadedDisplayList*>(recorded);
    EXPECT_EQ(list->GetWaitCommands(), 1u);
    // Each call returns once the render thread has finished the list's own wait.
    list->Call(second);
    // Read without a wait of its own, because the call above has already waited. One block is from
    // the recording and one from the call.
    ASSERT_EQ(s_LastListReal->parameterBlocks.size(), 2u);
    EXPECT_EQ(s_LastListReal->parameterBlocks[1], Expected(*second));
    // A wait after it waits for its own command, not for a signal the list left behind.
    s_LastListReal->holdAtWireframe = true;
    client.SetWireframe(true);
    std::atomic<bool> finished{false};
    Thread releaser;
    struct Release
    {
        ValueCapturingDevice* device;
        std::atomic<bool>* finished;
    } release = {s_LastListReal, &finished};
    // Lets the render thread go after 50 ms. Had the list left a signal behind, the wait below
    // would return at once, finished would be true before the sleep ends, and the check here would
    // fail.
    releaser.Run(
        [](void* data) -> void*
        {
            Release& r = *static_cast<Release*>(data);
            Thread::Sleep(0.05);
            EXPECT_FALSE(r.finished->load());
            r.device->held.Signal();
            return nullptr;
        },
        &release);
    // Must block until the releasing thread signals, since the render thread is held at the
    // wireframe command before this wait's own command.
    Sync(client);
    finished = true;
    // The thread uses locals of this test, so it has to end before they go out of scope.
    releaser.WaitForExit(kThreadWaitNone);
    EXPECT_EQ(m_Log.Count(kSlotSetWireframe), 1);
    list->Release();
}

TEST_F(ThreadedDisplayListReplayTest, ARecordingThatMakesOrEndsAnObjectIsPerformedOnceAndYieldsNoList)
{
    // Each case runs before, inside and after the recording, and names the slot that must see
    // the recorded call once.
    struct Objects
    {
        ShaderSubProgram* subProgram = nullptr;
        GfxBuffer* buffer = nullptr;
        RenderSurfaceBase* surface = nullptr;
        uint32_t fence = 0;
    };
    typedef std::function<void(GfxDeviceClient&, Objects&)> Step;
    const GfxBufferDesc desc = {64, 1, 0, 0, ComputeBufferHandle(), 0};
    struct Case
    {
        const char* name;
        Step before;
        Step inside;
        Step after;
        int slot; // -1: the command reaches no device slot
        bool threadedOnly;
    };
    const Step nothing = [](GfxDeviceClient&, Objects&) {};
    const Case cases[] = {
        {"destroying a sub-program", [](GfxDeviceClient&, Objects& o) { o.subProgram = new ShaderSubProgram(); },
         [](GfxDeviceClient& c, Objects& o) { c.DestroySubProgram(o.subProgram); },
         [](GfxDeviceClient&, Objects& o) { delete o.subProgram; }, 64, false},
        {"creating a buffer", [](GfxDeviceClient&, Objects&) {},
         [&](GfxDeviceClient& c, Objects& o) { o.buffer = c.CreateBuffer(desc, nullptr, 0); },
         [](GfxDeviceClient& c, Objects& o) { c.DeleteBuffer(o.buffer); }, 67, false},
        {"deleting a buffer",
         [&](GfxDeviceClient& c, Objects& o)
         {
             // The real buffer the device deletes.
             static GfxBuffer real;
             // The device answers the create with this object. It is static because its address
             // must stay valid after this step has returned.
             s_LastListReal->SetAnswer(67, &real);
             o.buffer = c.CreateBuffer(desc, nullptr, 0);
         },
         [](GfxDeviceClient& c, Objects& o) { c.DeleteBuffer(o.buffer); }, [](GfxDeviceClient&, Objects&) {}, 71,
         false},
        {"deleting a texture", [](GfxDeviceClient&, Objects&) {},
         [](GfxDeviceClient& c, Objects&) { c.DeleteTexture(TextureHandle(11)); }, [](GfxDeviceClient&, Objects&) {},
         133, false},
        {"making a surface's backing",
         [](GfxDeviceClient& c, Objects& o)
         {
             static RenderSurfaceBase real;
             // The answer to the surface allocation, so the client's surface has a real one behind
             // it when its backing is made.
             s_LastListReal->SetAnswer(112, &real);
             o.surface = c.AllocRenderSurface(true);
         },
         [](GfxDeviceClient& c, Objects& o) { c.CreateColorSurfaceBacking(o.surface, 0); },
         [](GfxDeviceClient& c, Objects& o) { c.DeallocRenderSurface(o.surface); }, 114, false},
        {"making a depth surface's backing",
         [](GfxDeviceClient& c, Objects& o)
         {
             static RenderSurfaceBase real;
             s_LastListReal->SetAnswer(112, &real);
             o.surface = c.AllocRenderSurface(false);
         },
         [](GfxDeviceClient& c, Objects& o) { c.CreateDepthSurfaceBacking(o.surface, 0); },
         [](GfxDeviceClient& c, Objects& o) { c.DeallocRenderSurface(o.surface); }, 115, false},
        // A second run would pass a fence the client never numbered.
        {"inserting a CPU fence", nothing, [](GfxDeviceClient& c, Objects& o) { o.fence = c.InsertCPUFence(); },
         [](GfxDeviceClient& c, Objects& o)
         {
             ASSERT_NE(c.GetWorkerLink(), nullptr);
             // The last fence the render thread passed must be exactly the one handed out while
             // recording.
             EXPECT_EQ(c.GetWorkerLink()->passedFence.load(), o.fence);
         },
         -1, true},
        {"syncing every geometry job", nothing, [](GfxDeviceClient& c, Objects&) { c.SyncAllGeometryJobs(); }, nothing,
         -1, true},
    };
    for (const Mode& mode : kModes)
    {
        for (const Case& c : cases)
        {
            if (c.threadedOnly && (mode.flags & kGfxCreateThreaded) == 0)
                continue; // without a render thread these reach the real device at once
            SCOPED_TRACE(std::string(mode.name) + ", " + c.name);
            GfxDeviceClient& client = MakeCapturingClient(mode.flags);
            Objects objects;
            c.before(client, objects);
            // Runs what the preparation wrote before the log is cleared, so those calls do not
            // count as the recorded ones.
            Sync(client);
            m_Log.Clear();
            const RectInt viewport = {0, 0, 4, 4};
            ASSERT_TRUE(client.BeginRecording());
            // An ordinary command next to the special one, to show that the rest of the recording
            // is performed too, and once.
            client.SetViewport(viewport);
            c.inside(client, objects);
            // Starts as a non-null value so that the check below proves EndRecording writes null
            // when it yields no list.
            GfxDisplayList* list = reinterpret_cast<GfxDisplayList*>(1);
            EXPECT_FALSE(client.EndRecording(&list, nullptr));
            EXPECT_EQ(list, nullptr);
            Sync(client);
            EXPECT_EQ(m_Log.Count(kSlotSetViewport), 1);
            if (c.slot >= 0)
            {
                // Two would mean the object's command had been run again; none would mean it was
                // lost with the list.
                EXPECT_EQ(m_Log.Count(c.slot), 1);
            }
            // Runs after the counts are checked, because cleaning up may call the device as well.
            c.after(client, objects);
            DestroyClient();
        }
    }
}
} // namespace
