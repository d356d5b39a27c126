/*
 * Skins randomly generated meshes through the OpenGL ES device's transform feedback path and
 * requires the result to match the CPU skinning kernels within a small tolerance. A seed gives a
 * mesh with its influences and pose; the fixture uploads the pose to a pose buffer, sends a
 * skinning request over freshly made buffers and reads the destination back. The upload has to
 * come before the request, because a pose buffer without bones is refused, and a queued request
 * runs when a request with the flush flag follows. The tests steer where the bones are stored
 * (uniforms, a uniform buffer or a texture) by rewriting the shared graphics capabilities. Other
 * tests cover the program cache, the request queue, refused input, object lifetimes and the wait
 * for a bone job.
 */
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Skinning/SkinningKernels.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ErrorLogCounter.h"
#include "Runtime/GfxDevice/GfxDeviceSharedRecords.h"
#include "Runtime/GfxDevice/Testing/opengles/GfxDeviceGLESTestSupport.h"
#include "Runtime/GfxDevice/opengles/BuffersGLES.h"
#include "Runtime/GfxDevice/opengles/TransformFeedbackSkinningGLES.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace
{
// A skinning record whose deformation uses all its bone matrices.
SkinningJobRecord* SkinningRecordOfBones(uint32_t bones)
{
    // The matrices are not filled here: callers write boneMatrices themselves, or let a job on the
    // record's fence do it. Zero bones is allowed and gives the empty record that an upload
    // rejects.
    SkinningJobRecord* record = SkinningJobRecord::Create(bones, 0, false);
    record->boneCount = bones;
    return record;
}

// 0 position, 1 with normal, 2 with normal and tangent: the CPU kernels' channel sets.
uint32_t FlagsForChannels(int channels)
{
    // The sets are cumulative, so a tangent is never asked for without a normal.
    return kGPUSkinningPosition | (channels >= 1 ? kGPUSkinningNormal : 0u) |
           (channels >= 2 ? kGPUSkinningTangent : 0u);
}

// Position takes 3 floats, a normal 3 more and a tangent 4 more, its w included, which gives 3, 6
// and 10. The streams are tightly packed, so this is also the stride in floats.
int FloatsPerVertex(int channels)
{
    return channels == 0 ? 3 : (channels == 1 ? 6 : 10);
}

// A one-bone vertex stores a lone 32-bit index and no weight. The others store their weights
// followed by as many indices, so two bones take 2 * 4 + 2 * 4 = 16 bytes.
uint32_t InfluenceBytes(int bones)
{
    return bones == 1 ? 4u : (bones == 2 ? uint32_t(sizeof(BoneInfluence2)) : uint32_t(sizeof(BoneInfluence4)));
}

// A skinned mesh and its pose, made from a seed.
struct SkinnedMesh
{
    // Vertices and influences both hold this many records, with no padding between them.
    int vertexCount = 0;
    // Influences per vertex (1, 2 or 4), not the number of matrices in the pose.
    int bones = 0;
    int channels = 0;
    std::vector<float> vertices;
    // Raw bytes, because the record layout depends on the influence count.
    std::vector<uint8_t> influences;
    // Each index stored in the influences is below this vector's size.
    std::vector<Matrix4x4f> pose;
};

// Draws eight numbers in a fixed order: four for the quaternion, one for the scale and three for
// the translation. Changing the order or number of draws changes every mesh made from a given
// seed.
Matrix4x4f RandomBone(std::mt19937& random)
{
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    // A rotation from a normalised quaternion, a scale and a translation.
    float q[4] = {unit(random), unit(random), unit(random), unit(random)};
    // The small addend keeps the division below finite if all four components come out near zero.
    const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]) + 1e-6f;
    for (float& c : q)
        c /= length;
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    // The usual matrix of a unit quaternion: (0, 0, 0, 1) gives the identity.
    const float r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                           {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                           {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
    // Lies between 0.5 and 1.5, so a bone never collapses or mirrors the mesh, yet skinned normals
    // and tangents change length. The comparison therefore also covers how both sides treat that
    // length.
    const float scale = 1.0f + 0.5f * unit(random);
    Matrix4x4f m;
    // Clears the bottom row, of which only the last element is set afterwards.
    std::memset(&m, 0, sizeof(m));
    for (int row = 0; row < 3; ++row)
    {
        for (int column = 0; column < 3; ++column)
            m.Get(row, column) = r[row][column] * scale;
        // Column 3 holds the translation, up to 3 units along each axis.
        m.Get(row, 3) = 3.0f * unit(random);
    }
    m.Get(3, 3) = 1.0f;
    return m;
}

// Needs at least one bone, since the index distribution runs from 0 to boneCount - 1. Equal
// arguments give an equal mesh, so a failing case can be repeated from its seed.
SkinnedMesh MakeMesh(int vertexCount, int boneCount, int bones, int channels, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_real_distribution<float> weight(0.0f, 1.0f);
    // Both ends are included, so the last bone can be picked and no index falls outside the pose.
    std::uniform_int_distribution<int32_t> bone(0, boneCount - 1);
    SkinnedMesh mesh;
    mesh.vertexCount = vertexCount;
    mesh.bones = bones;
    mesh.channels = channels;
    // The pose is drawn before anything else, so it depends on the seed and boneCount alone, not
    // on the vertex count or channels.
    for (int i = 0; i < boneCount; ++i)
        mesh.pose.push_back(RandomBone(random));
    for (int v = 0; v < vertexCount; ++v)
    {
        for (int f = 0; f < FloatsPerVertex(channels); ++f)
            mesh.vertices.push_back(2.0f * unit(random));
        // Overwrites the tenth float of the vertex just added. A tangent's w is a sign, so it
        // alternates between 1 and -1 rather than keeping a random value.
        if (channels == 2)
            mesh.vertices.back() = v % 2 == 0 ? 1.0f : -1.0f; // tangent w
    }
    mesh.influences.resize(size_t(vertexCount) * InfluenceBytes(bones));
    for (int v = 0; v < vertexCount; ++v)
    {
        uint8_t* record = mesh.influences.data() + size_t(v) * InfluenceBytes(bones);
        if (bones == 1)
        {
            // With a single influence the bone counts in full, so there is no weight to draw or
            // store.
            const int32_t index = bone(random);
            std::memcpy(record, &index, 4);
            continue;
        }
        // Weights summing to 1; every third vertex leaves its last weight at zero.
        float weights[4] = {};
        // Indices are drawn for zero weights too, so that a kernel or shader which reads the
        // matrix before weighting it still finds an existing bone.
        int32_t indices[4] = {};
        float sum = 0.0f;
        for (int k = 0; k < bones; ++k)
        {
            // The 0.1 keeps the sum above zero for the division below. With two bones, vertex 0
            // gets weights such as 0.6 and 0, which become exactly 1 and 0.
            weights[k] = (v % 3 == 0 && k == bones - 1) ? 0.0f : 0.1f + weight(random);
            indices[k] = bone(random);
            sum += weights[k];
        }
        for (int k = 0; k < bones; ++k)
            weights[k] /= sum;
        // Weights first, then indices: the order InfluenceBytes sizes the record for. With four
        // bones the indices start at byte 16.
        std::memcpy(record, weights, sizeof(float) * bones);
        std::memcpy(record + sizeof(float) * bones, indices, sizeof(int32_t) * bones);
    }
    return mesh;
}

// Gives the reference result. The output has the same size and layout as the source, so the two
// sides can be compared float by float.
std::vector<float> SkinOnCPU(const SkinnedMesh& mesh)
{
    std::vector<float> out(mesh.vertices.size());
    const SkinVerticesKernel kernel = GetSkinVerticesKernel(mesh.bones, mesh.channels);
    EXPECT_NE(nullptr, kernel);
    const uint8_t* source = reinterpret_cast<const uint8_t*>(mesh.vertices.data());
    // The kernel takes the start and end of the source rather than a vertex count; the influences
    // and output advance alongside.
    kernel(mesh.pose.data(), source, source + mesh.vertices.size() * sizeof(float), mesh.influences.data(),
           reinterpret_cast<uint8_t*>(out.data()));
    return out;
}

// Compares with a tolerance that is absolute for small values and relative for large ones, since
// the GPU may round differently: 0.2 may be off by 0.0001, 30 by 0.003.
void ExpectSameVertices(const std::vector<float>& expected, const std::vector<float>& actual, const std::string& what)
{
    ASSERT_EQ(expected.size(), actual.size()) << what;
    int reported = 0;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const float tolerance = 1e-4f * std::max(1.0f, std::fabs(expected[i]));
        // The counter advances on mismatches alone, so a wholly wrong mesh reports its first five
        // floats instead of flooding the log.
        if (std::fabs(expected[i] - actual[i]) > tolerance && reported++ < 5)
            ADD_FAILURE() << what << ": float " << i << " is " << actual[i] << ", the CPU kernel gives " << expected[i];
    }
}

// Owns the pose buffers its tests make, and works on the global capabilities, which the device
// consults when it creates a pose buffer and when an upload picks a method.
class TransformFeedbackSkinningTest : public GfxDeviceGLESTest
{
protected:
    void SetUp() override
    {
        Create();
        // A fatal failure inside Create returns from Create alone, so it has to be checked here
        // before the device is used.
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_GE(Device().GetApi().GetContextLevel(), kGLLevelES30);
        // The detection never offers it: the tests turn it on.
        EXPECT_FALSE(GetGraphicsCaps().hasGPUSkinning);
        GetGraphicsCaps().hasGPUSkinning = true;
        // Copied after the switch above and before a test lowers any limit, so ForceMethod can
        // return to the device's real limits.
        m_Caps = GetGraphicsCaps();
    }
    void TearDown() override
    {
        // The device can be null if Create failed, and then there is nothing to delete the poses
        // with.
        if (m_Device != nullptr)
        {
            for (GPUSkinPoseBuffer* pose : m_Poses)
                m_Device->DeleteGPUSkinPoseBuffer(pose);
        }
        // Poses go before the base fixture tears down, because deleting them needs the device.
        m_Poses.clear();
        GfxDeviceGLESTest::TearDown();
        // Checked once the base teardown is done: the program cache is global, and entries left in
        // it would spoil the counts of the next test.
        EXPECT_EQ(0u, GetSkinningProgramCount());
    }

    // Limits that make the capacities of these tests take the method.
    void ForceMethod(TFMethodKind kind)
    {
        GraphicsCaps& caps = GetGraphicsCaps();
        // Uniforms win whenever they fit, so the other methods need them ruled out. With 64
        // components the limit is (16 - 10) / 3 = 2 bones, below the smallest capacity of 8.
        caps.maxVertexUniformComponents = kind == kTFMethodUniform ? m_Caps.maxVertexUniformComponents : 64;
        // The texture method comes last in the choice, so uniform buffers have to go as well. Both
        // limits are set from m_Caps on each call, so earlier calls leave no trace. Call this
        // before the upload that is to pick the method.
        caps.hasUniformBuffers = kind == kTFMethodTexture ? false : m_Caps.hasUniformBuffers;
    }

    TransformFeedbackSkinPoseBuffer* NewPose()
    {
        GPUSkinPoseBuffer* pose = Device().CreateGPUSkinPoseBuffer();
        EXPECT_NE(nullptr, pose);
        // TearDown deletes whatever is still listed, so tests need not clean up, even after a
        // failed assertion.
        m_Poses.push_back(pose);
        return static_cast<TransformFeedbackSkinPoseBuffer*>(pose);
    }
    void DeletePose(GPUSkinPoseBuffer* pose)
    {
        // Taken off the list first, or TearDown would delete it a second time. The pose must have
        // come from NewPose and still be listed.
        m_Poses.erase(std::find(m_Poses.begin(), m_Poses.end(), pose));
        Device().DeleteGPUSkinPoseBuffer(pose);
    }
    // Hands the bones to slot 89 in a skinning record, which the slot releases.
    void Upload(GPUSkinPoseBuffer* pose, const std::vector<Matrix4x4f>& bones)
    {
        SkinningJobRecord* record = SkinningRecordOfBones(static_cast<uint32_t>(bones.size()));
        // An empty vector may return a null pointer, which memcpy does not accept even for zero
        // bytes.
        if (!bones.empty())
            std::memcpy(record->boneMatrices, bones.data(), bones.size() * sizeof(Matrix4x4f));
        // The record must not be touched after this call, which gives up the caller's reference
        // even when the upload is refused.
        Device().UpdateSkinPoseBuffer(pose, record);
    }
    GfxBuffer* Buffer(size_t bytes, const void* data, uint32_t updateMode = 0)
    {
        GfxBufferDesc desc = {};
        desc.size = bytes;
        desc.target = kGfxBufferTargetVertex;
        desc.updateMode = updateMode;
        GfxBuffer* buffer = Device().CreateBuffer(desc, data, 0);
        // Listed with the base fixture's buffers; a test that deletes one itself has to take it
        // off this list first.
        m_Buffers.push_back(buffer);
        return buffer;
    }
    std::vector<float> Read(GfxBuffer* buffer, size_t floats)
    {
        // The filler makes a failed read show up as plainly wrong values instead of plausible
        // zeros.
        std::vector<float> out(floats, -12345.0f);
        DataBufferGLES* storage = static_cast<BufferGLES*>(buffer)->GetStorage();
        EXPECT_NE(nullptr, storage);
        if (storage == nullptr)
            return out;
        const void* mapped = storage->Map(0, floats * sizeof(float), GL_MAP_READ_BIT);
        EXPECT_NE(nullptr, mapped);
        if (mapped != nullptr)
            std::memcpy(out.data(), mapped, floats * sizeof(float));
        storage->Unmap();
        return out;
    }

    // The mesh's buffers and a destination filled with a marker.
    struct MeshBuffers
    {
        // Plain pointers to buffers that Buffer has already listed in m_Buffers; copying or
        // dropping this struct frees nothing.
        GfxBuffer* source;
        GfxBuffer* skin;
        GfxBuffer* destination;
    };
    MeshBuffers Buffers(const SkinnedMesh& mesh)
    {
        const size_t bytes = mesh.vertices.size() * sizeof(float);
        // Lets a test prove that nothing was written: an untouched destination still holds exactly
        // -7 in each float.
        const std::vector<float> marker(mesh.vertices.size(), -7.0f);
        return {Buffer(bytes, mesh.vertices.data()), Buffer(mesh.influences.size(), mesh.influences.data()),
                Buffer(bytes, marker.data(), 3)};
    }
    // Builds a valid request that tests then alter. With the default flush, it also runs whatever
    // was queued before it.
    GPUSkinningInfo Request(const SkinnedMesh& mesh, const MeshBuffers& buffers, GPUSkinPoseBuffer* pose,
                            bool flush = true)
    {
        GPUSkinningInfo info = {};
        // The stride is in bytes: 12, 24 or 40 for the three channel sets.
        info.source = {buffers.source, uint32_t(FloatsPerVertex(mesh.channels) * sizeof(float))};
        info.skinData = buffers.skin;
        info.poseBuffer = pose;
        info.destination = buffers.destination;
        info.vertexCount = mesh.vertexCount;
        info.bonesPerVertex = mesh.bones;
        info.channelFlags = FlagsForChannels(mesh.channels);
        info.flush = flush;
        return info;
    }
    std::vector<float> Skinned(const SkinnedMesh& mesh, const MeshBuffers& buffers)
    {
        return Read(buffers.destination, mesh.vertices.size());
    }
    // Skins the mesh on the GPU with its own pose buffer and compares with the CPU kernel.
    TransformFeedbackSkinPoseBuffer* SkinAndCompare(const SkinnedMesh& mesh, const std::string& what,
                                                    TransformFeedbackSkinPoseBuffer* pose = nullptr)
    {
        if (pose == nullptr)
            pose = NewPose();
        // Comes before the request, which uses the bones the pose buffer holds. Passing an
        // existing pose replaces its bones, which is how tests watch capacity and method change.
        Upload(pose, mesh.pose);
        const MeshBuffers buffers = Buffers(mesh);
        Device().SkinOnGPU(Request(mesh, buffers, pose));
        // The flush has to leave the queue empty, or the destination read next might lack the
        // result.
        EXPECT_EQ(0u, GetQueuedSkinningRequestCount());
        ExpectSameVertices(SkinOnCPU(mesh), Skinned(mesh, buffers), what);
        // Returned so that a caller can inspect the method and capacity the upload picked.
        return pose;
    }

    // The device's own limits, with GPU skinning switched on.
    GraphicsCaps m_Caps;
    std::vector<GPUSkinPoseBuffer*> m_Poses;
};

struct MethodCase
{
    // Goes into failure messages, to tell the cases of a loop apart.
    const char* name;
    TFMethodKind kind;
};
const MethodCase kMethods[] = {
    {"uniform", kTFMethodUniform}, {"uniform buffer", kTFMethodUniformBuffer}, {"texture", kTFMethodTexture}};
} // namespace

TEST(TransformFeedbackSkinningMethods, CapacityRoundsUpToEightAndPicksTheMethodTheLimitsAllow)
{
    EXPECT_EQ(8u, GetSkinningBoneCapacity(1));
    EXPECT_EQ(8u, GetSkinningBoneCapacity(8));
    EXPECT_EQ(24u, GetSkinningBoneCapacity(17));

    // A bone takes three vectors, or 48 bytes, so 80 fits the 82 of uniforms and 88 does not,
    // while 336 fits the 341 of a block and 344 does not. The last case has 16 / 4 = 4 vectors,
    // fewer than the 10 set aside, so an unsigned subtraction that wrapped would wrongly choose
    // uniforms.
    struct Case
    {
        uint32_t capacity;
        uint32_t uniformComponents;
        bool uniformBuffers;
        uint32_t blockSize;
        TFMethodKind expected;
    };
    // With 1024 components the uniform limit is (256 - 10) / 3 = 82 bones; a 16384-byte block
    // holds 341.
    const Case cases[] = {
        {24, 1024, true, 16384, kTFMethodUniform},        {80, 1024, true, 16384, kTFMethodUniform},
        {88, 1024, true, 16384, kTFMethodUniformBuffer},  {96, 1024, true, 16384, kTFMethodUniformBuffer},
        {96, 1024, false, 16384, kTFMethodTexture},       {344, 1024, true, 16384, kTFMethodTexture},
        {336, 1024, true, 16384, kTFMethodUniformBuffer}, {8, 16, false, 0, kTFMethodTexture},
    };
    for (const Case& c : cases)
    {
        GraphicsCaps caps;
        caps.maxVertexUniformComponents = c.uniformComponents;
        caps.hasUniformBuffers = c.uniformBuffers;
        caps.maxUniformBlockSize = c.blockSize;
        // Above each capacity listed, so the texture method is available whenever the other two
        // drop out.
        caps.maxTextureSize = 4096;
        EXPECT_EQ(c.expected, ChooseTFMethodKind(c.capacity, caps)) << c.capacity << " bones";
    }
}

TEST(TransformFeedbackSkinningMethods, GeneratedShadersFollowTheContextLevel)
{
    const core::string es = GenerateSkinningVertexShader(kGLLevelES30, 24, kTFMethodTexture, 1, kGPUSkinningPosition);
    // A find result of 0 means the text starts with this, which matters because GLSL ES wants its
    // version directive first.
    EXPECT_EQ(0u, es.find("#version 300 es\n\nconst int max_bone_count = 24;\nconst highp float max_bone_count_inv"));
    EXPECT_NE(std::string::npos, es.find("uniform highp sampler2D bones;\n"));
    const core::string desktop =
        GenerateSkinningVertexShader(kGLLevelGL45, 24, kTFMethodUniform, 1, kGPUSkinningPosition);
    // The GL 4.5 level still gets version 150, so explicit attribute locations have to come from
    // the extension.
    EXPECT_EQ(0u, desktop.find("#version 150\n\n#extension GL_ARB_explicit_attrib_location : enable\n"));
    EXPECT_EQ(core::string("#version 300 es\n\nprecision lowp float;\nout vec4 outcol;\n"
                           "void main(void) { outcol = vec4(1.0, 1.0, 1.0, 1.0); }\n"),
              GenerateSkinningFragmentShader(kGLLevelES30));
}

TEST_F(TransformFeedbackSkinningTest, EveryMethodBoneCountAndChannelSetMatchesTheCPUKernels)
{
    // Rises through all the cases, so each combination gets a mesh of its own.
    int seed = 1;
    for (const MethodCase& method : kMethods)
    {
        ForceMethod(method.kind);
        for (int bones : {1, 2, 4})
        {
            for (int channels = 0; channels < 3; ++channels)
            {
                const std::string what = std::string(method.name) + ", " + std::to_string(bones) + " bones, channels " +
                                         std::to_string(channels);
                const SkinnedMesh mesh = MakeMesh(37, 20, bones, channels, seed++);
                TransformFeedbackSkinPoseBuffer* pose = SkinAndCompare(mesh, what);
                // Fatal, because the next line reads through the pointer.
                ASSERT_NE(nullptr, pose->GetMethod());
                EXPECT_EQ(method.kind, pose->GetMethod()->GetKind()) << what;
                // GetBoneCount reports the rounded capacity, not the number uploaded: 20 bones
                // give 24.
                EXPECT_EQ(24u, pose->GetBoneCount()) << what;
            }
        }
    }
    // One program per method, bone count and channel set.
    EXPECT_EQ(27u, GetSkinningProgramCount());
}

TEST_F(TransformFeedbackSkinningTest, DetectionLeavesItOffAndSlot87ThenGivesNoPoseBuffer)
{
    // Undoes what SetUp switched on, to restore the state detection leaves.
    GetGraphicsCaps().hasGPUSkinning = false;
    EXPECT_EQ(nullptr, Device().CreateGPUSkinPoseBuffer());
    // Deleting null has to be accepted, because callers hold null when creation was refused.
    Device().DeleteGPUSkinPoseBuffer(nullptr);
}

TEST_F(TransformFeedbackSkinningTest, TheRecordIsReleasedWhateverTheUploadDid)
{
    TransformFeedbackSkinPoseBuffer* pose = NewPose();
    struct Case
    {
        GPUSkinPoseBuffer* pose;
        uint32_t bones;
        bool logged;
    };
    // The order matters: the valid upload runs first, so that the empty record at the end has a
    // pose it could damage.
    const Case cases[] = {{pose, 3, false}, {nullptr, 3, true}, {pose, 0, true}};
    for (const Case& c : cases)
    {
        SkinningJobRecord* record = SkinningRecordOfBones(c.bones);
        for (uint32_t i = 0; i < c.bones; ++i)
            record->boneMatrices[i].MakeIdentity();
        // A second reference keeps the record readable after the upload. The count then has to
        // fall back to 1 whether the upload worked, had no pose buffer or had no bones.
        record->AddRef();
        // Made afresh for each case, so the expected count is 0 or 1 and does not add up.
        ErrorLogCounter errors;
        Device().UpdateSkinPoseBuffer(c.pose, record);
        EXPECT_EQ(1, record->GetRefCount());
        EXPECT_EQ(c.logged ? 1 : 0, errors.Count()) << errors.Last();
        record->Release();
    }
    // The empty record left the first upload's pose in place.
    EXPECT_EQ(8u, pose->GetBoneCount());
    ASSERT_NE(nullptr, pose->GetMethod());
}

TEST_F(TransformFeedbackSkinningTest, TooManyBonesAreRefusedAndThePoseKept)
{
    // The texture holds one bone per row, so a height of 64 allows 64 bones and 65 is the first
    // count too many.
    GetGraphicsCaps().maxTextureSize = 64;
    ForceMethod(kTFMethodTexture);
    TransformFeedbackSkinPoseBuffer* pose = NewPose();
    const SkinnedMesh small = MakeMesh(10, 40, 2, 1, 3);
    SkinAndCompare(small, "40 bones in a texture", pose);
    // Compared by address later, to show that the refused upload neither replaced nor rebuilt the
    // method.
    const TFMethod* method = pose->GetMethod();

    ErrorLogCounter errors;
    // Only the pose of this one-vertex mesh is used.
    Upload(pose, MakeMesh(1, 65, 1, 0, 4).pose);
    EXPECT_EQ(1, errors.Count());
    EXPECT_NE(std::string::npos, errors.Last().find("65 bones are more than this device can skin (64)"))
        << errors.Last();
    EXPECT_EQ(40u, pose->GetBoneCount());
    EXPECT_EQ(method, pose->GetMethod());
    // The pose still skins with what it held.
    const MeshBuffers buffers = Buffers(small);
    Device().SkinOnGPU(Request(small, buffers, pose));
    ExpectSameVertices(SkinOnCPU(small), Skinned(small, buffers), "after the refused upload");
}

TEST_F(TransformFeedbackSkinningTest, ALargerCapacityKeepsAUniformMethodWhileItFitsElseReplacesIt)
{
    // The capacities below become 8, 16 and 24 from 5, 13 and 20 bones: the first two fit the
    // limit of 18 and the third does not.
    GraphicsCaps& caps = GetGraphicsCaps();
    // (64 - 10) / 3 = 18 bones of uniforms.
    caps.maxVertexUniformComponents = 256;
    TransformFeedbackSkinPoseBuffer* pose = NewPose();
    SkinAndCompare(MakeMesh(12, 5, 4, 2, 10), "8 bones", pose);
    const TFMethod* first = pose->GetMethod();
    ASSERT_EQ(kTFMethodUniform, first->GetKind());

    SkinAndCompare(MakeMesh(12, 13, 4, 2, 11), "16 bones", pose);
    // The same object is kept: growing within the uniform limit changes the capacity, not the
    // method.
    EXPECT_EQ(first, pose->GetMethod());
    EXPECT_EQ(16u, pose->GetBoneCount());

    // Uniform buffers are still allowed here, so they take over before a texture would.
    SkinAndCompare(MakeMesh(12, 20, 4, 2, 12), "24 bones", pose);
    ASSERT_NE(nullptr, pose->GetMethod());
    EXPECT_EQ(kTFMethodUniformBuffer, pose->GetMethod()->GetKind());
    EXPECT_EQ(24u, pose->GetBoneCount());
}

TEST_F(TransformFeedbackSkinningTest, TextureUploadsRotateThroughThreeTexturesAndEveryDrawReadsTheLastUpload)
{
    ForceMethod(kTFMethodTexture);
    TransformFeedbackSkinPoseBuffer* pose = NewPose();
    std::vector<uint32_t> textures;
    for (int i = 0; i < 3; ++i)
    {
        // All three uploads have 40 bones, so a change of texture comes from the rotation and not
        // from a change of size.
        SkinAndCompare(MakeMesh(16, 40, 2, 1, 20 + i), "draw " + std::to_string(i), pose);
        textures.push_back(static_cast<const TextureTFMethod*>(pose->GetMethod())->GetCurrentTexture());
    }
    EXPECT_NE(textures[0], textures[1]);
    EXPECT_NE(textures[1], textures[2]);
    EXPECT_NE(textures[0], textures[2]);

    // A fourth upload with fewer bones comes back to the first texture, which is made again at
    // the new height; a second draw from the same upload reads it too.
    const SkinnedMesh fewer = MakeMesh(16, 12, 4, 2, 30);
    SkinAndCompare(fewer, "16 bones after 40", pose);
    const TextureTFMethod& method = *static_cast<const TextureTFMethod*>(pose->GetMethod());
    // The uploads use indices 0, 1, 2 and then 0 again.
    EXPECT_EQ(0, method.GetCurrentIndex());
    // Twelve bones round up to 16 rows, down from 40.
    EXPECT_EQ(16u, method.GetTextureHeight(0));
    const MeshBuffers again = Buffers(fewer);
    // No upload lies between the two draws, so the rotation must not move on with a draw.
    Device().SkinOnGPU(Request(fewer, again, pose));
    ExpectSameVertices(SkinOnCPU(fewer), Skinned(fewer, again), "a second draw of one upload");
}

TEST_F(TransformFeedbackSkinningTest, RequestsOfOneKeyShareAProgramAndLargeCapacitiesGetTheirOwn)
{
    // Capacities 8 and 136 would share a 32-bit key (136 << 25 wraps to 8 << 25).
    ASSERT_GT((m_Caps.maxVertexUniformComponents / 4 - 10) / 3, 136u) << "llvmpipe holds 136 bones in uniforms";
    SkinAndCompare(MakeMesh(9, 6, 2, 0, 40), "8 bones");
    // Seven bones round up to 8 like the six before, so the program is reused.
    SkinAndCompare(MakeMesh(9, 7, 2, 0, 41), "8 bones again");
    EXPECT_EQ(1u, GetSkinningProgramCount());
    SkinAndCompare(MakeMesh(9, 130, 2, 0, 42), "136 bones");
    EXPECT_EQ(2u, GetSkinningProgramCount());
    // Going back to 8 has to find the first program again rather than the one for 136 or a third.
    SkinAndCompare(MakeMesh(9, 5, 2, 0, 43), "8 bones after 136");
    EXPECT_EQ(2u, GetSkinningProgramCount());
}

TEST_F(TransformFeedbackSkinningTest, AnUnflushedRequestDrawsNothingUntilAFlush)
{
    // The two meshes differ in influences and channels, so the single flush has to run requests
    // with different programs.
    const SkinnedMesh first = MakeMesh(20, 10, 4, 1, 50);
    const SkinnedMesh second = MakeMesh(30, 10, 1, 2, 51);
    TransformFeedbackSkinPoseBuffer* firstPose = NewPose();
    TransformFeedbackSkinPoseBuffer* secondPose = NewPose();
    Upload(firstPose, first.pose);
    Upload(secondPose, second.pose);
    const MeshBuffers firstBuffers = Buffers(first);
    const MeshBuffers secondBuffers = Buffers(second);

    Device().SkinOnGPU(Request(first, firstBuffers, firstPose, false));
    EXPECT_EQ(1u, GetQueuedSkinningRequestCount());
    // Compared exactly with the marker: reading the destination must not trigger the queued work.
    EXPECT_EQ(std::vector<float>(first.vertices.size(), -7.0f), Skinned(first, firstBuffers));

    // Its flush runs the earlier request as well as its own.
    Device().SkinOnGPU(Request(second, secondBuffers, secondPose, true));
    EXPECT_EQ(0u, GetQueuedSkinningRequestCount());
    ExpectSameVertices(SkinOnCPU(first), Skinned(first, firstBuffers), "queued");
    ExpectSameVertices(SkinOnCPU(second), Skinned(second, secondBuffers), "flushing");
}

TEST_F(TransformFeedbackSkinningTest, DeletingWhatAQueuedRequestNamesDropsTheRequest)
{
    const SkinnedMesh mesh = MakeMesh(20, 10, 2, 1, 60);
    TransformFeedbackSkinPoseBuffer* pose = NewPose();
    Upload(pose, mesh.pose);
    const MeshBuffers buffers = Buffers(mesh);
    Device().SkinOnGPU(Request(mesh, buffers, pose, false));
    EXPECT_EQ(1u, GetQueuedSkinningRequestCount());
    // The queued request points at this pose, so leaving it in the queue would make the next flush
    // read a deleted object.
    DeletePose(pose);
    EXPECT_EQ(0u, GetQueuedSkinningRequestCount());

    TransformFeedbackSkinPoseBuffer* other = NewPose();
    Upload(other, mesh.pose);
    Device().SkinOnGPU(Request(mesh, buffers, other, false));
    EXPECT_EQ(1u, GetQueuedSkinningRequestCount());
    // Taken off the list because the test deletes the buffer itself on the next line.
    m_Buffers.erase(std::find(m_Buffers.begin(), m_Buffers.end(), buffers.destination));
    Device().DeleteBuffer(buffers.destination);
    EXPECT_EQ(0u, GetQueuedSkinningRequestCount());
    // A flush afterwards finds nothing to run.
    const MeshBuffers fresh = Buffers(mesh);
    // This request flushes, so a stale entry would run here with the deleted destination.
    Device().SkinOnGPU(Request(mesh, fresh, other));
    ExpectSameVertices(SkinOnCPU(mesh), Skinned(mesh, fresh), "after the drop");
}

TEST_F(TransformFeedbackSkinningTest, BadRequestsAreLoggedAndDroppedWhileAFlushStillRunsTheQueue)
{
    const SkinnedMesh mesh = MakeMesh(8, 6, 2, 1, 70);
    TransformFeedbackSkinPoseBuffer* pose = NewPose();
    TransformFeedbackSkinPoseBuffer* empty = NewPose();
    Upload(pose, mesh.pose);
    const MeshBuffers buffers = Buffers(mesh);
    // Has 16 bytes, too few for the 8 vertices in either role; its contents do not matter.
    GfxBuffer* tiny = Buffer(16, nullptr, 3);

    struct Case
    {
        const char* expected;
        // A plain function pointer, so the lambdas cannot capture; the empty pose and tiny buffer
        // are handed in instead.
        void (*change)(GPUSkinningInfo& info, GPUSkinPoseBuffer* empty, GfxBuffer* tiny);
    };
    // Each case changes one field of a valid request. A vertex takes 24 bytes of source and
    // destination and 16 of skin data, so 8 vertices need 192 and 128. Nine would overrun all
    // three buffers, yet one error about the source is expected, which fixes that check ahead of
    // the other two.
    const Case cases[] = {
        {"no pose buffer was given",
         [](GPUSkinningInfo& i, GPUSkinPoseBuffer*, GfxBuffer*) { i.poseBuffer = nullptr; }},
        {"holds no bones yet", [](GPUSkinningInfo& i, GPUSkinPoseBuffer* e, GfxBuffer*) { i.poseBuffer = e; }},
        {"3 bones per vertex", [](GPUSkinningInfo& i, GPUSkinPoseBuffer*, GfxBuffer*) { i.bonesPerVertex = 3; }},
        {"0 bones per vertex", [](GPUSkinningInfo& i, GPUSkinPoseBuffer*, GfxBuffer*) { i.bonesPerVertex = 0; }},
        {"channel flags 0x2 ", [](GPUSkinningInfo& i, GPUSkinPoseBuffer*, GfxBuffer*) { i.channelFlags = 2; }},
        {"channel flags 0x7 ", [](GPUSkinningInfo& i, GPUSkinPoseBuffer*, GfxBuffer*) { i.channelFlags = 7; }},
        {"source vertex stream is missing",
         [](GPUSkinningInfo& i, GPUSkinPoseBuffer*, GfxBuffer*) { i.source.buffer = nullptr; }},
        {"skin data buffer is missing",
         [](GPUSkinningInfo& i, GPUSkinPoseBuffer*, GfxBuffer*) { i.skinData = nullptr; }},
        {"destination buffer is missing",
         [](GPUSkinningInfo& i, GPUSkinPoseBuffer*, GfxBuffer*) { i.destination = nullptr; }},
        {"vertex count of -1", [](GPUSkinningInfo& i, GPUSkinPoseBuffer*, GfxBuffer*) { i.vertexCount = -1; }},
        {"8 vertices need 192 bytes of destination, but the buffer holds 16",
         [](GPUSkinningInfo& i, GPUSkinPoseBuffer*, GfxBuffer* t) { i.destination = t; }},
        {"9 vertices need 216 bytes of source vertices, but the buffer holds 192",
         [](GPUSkinningInfo& i, GPUSkinPoseBuffer*, GfxBuffer*) { i.vertexCount = 9; }},
        {"8 vertices need 128 bytes of skin data, but the buffer holds 16",
         [](GPUSkinningInfo& i, GPUSkinPoseBuffer*, GfxBuffer* t) { i.skinData = t; }},
        {"source stride of 12 bytes is smaller than the 24",
         [](GPUSkinningInfo& i, GPUSkinPoseBuffer*, GfxBuffer*) { i.source.stride = 12; }},
    };
    for (const Case& c : cases)
    {
        // A good request is queued first: the bad one's flush still runs it.
        Device().SkinOnGPU(Request(mesh, buffers, pose, false));
        GPUSkinningInfo info = Request(mesh, buffers, pose);
        c.change(info, empty, tiny);
        ErrorLogCounter errors;
        Device().SkinOnGPU(info);
        // Exactly one error: checking stops at the first fault found.
        EXPECT_EQ(1, errors.Count()) << c.expected;
        EXPECT_NE(std::string::npos, errors.Last().find(c.expected)) << errors.Last();
        EXPECT_EQ(0u, GetQueuedSkinningRequestCount()) << c.expected;
    }
    ExpectSameVertices(SkinOnCPU(mesh), Skinned(mesh, buffers), "the queued good requests");
    // A zero vertex count is nothing to do, not a fault.
    ErrorLogCounter errors;
    // An empty mesh is an ordinary case for callers, so it has to pass without an error.
    GPUSkinningInfo none = Request(mesh, buffers, pose);
    none.vertexCount = 0;
    Device().SkinOnGPU(none);
    EXPECT_EQ(0, errors.Count());
}

TEST_F(TransformFeedbackSkinningTest, AShaderTheDriverRefusesDropsTheRequestWithItsMessage)
{
    // Limits claiming room for 4000 bones of uniforms, which Mesa cannot hold.
    GetGraphicsCaps().maxVertexUniformComponents = 1u << 20;
    const SkinnedMesh mesh = MakeMesh(4, 4000, 1, 0, 80);
    TransformFeedbackSkinPoseBuffer* pose = NewPose();
    Upload(pose, mesh.pose);
    // The upload itself succeeds, since the choice rests on the reported limits and not on a trial
    // build.
    ASSERT_EQ(kTFMethodUniform, pose->GetMethod()->GetKind());
    const MeshBuffers buffers = Buffers(mesh);
    ConsoleCapture console;
    Device().SkinOnGPU(Request(mesh, buffers, pose));
    EXPECT_NE(std::string::npos, console.Text().find("ERROR: Unable to ")) << console.Text();
    // A failed build must not stay in the cache, where a later request could pick it up.
    EXPECT_EQ(0u, GetSkinningProgramCount());
    EXPECT_EQ(0u, GetQueuedSkinningRequestCount());
    // The destination still holds its marker, so no draw ran without a working program.
    EXPECT_EQ(std::vector<float>(mesh.vertices.size(), -7.0f), Skinned(mesh, buffers));
}

TEST_F(TransformFeedbackSkinningTest, ReleasingTheProgramsEmptiesTheCacheAndTheNextRequestBuildsAgain)
{
    const SkinnedMesh mesh = MakeMesh(10, 10, 4, 0, 90);
    TransformFeedbackSkinPoseBuffer* pose = SkinAndCompare(mesh, "before");
    EXPECT_EQ(1u, GetSkinningProgramCount());
    // The pose buffer outlives the programs and is used again below, so it must not depend on the
    // one just released.
    ReleaseSkinningPrograms();
    EXPECT_EQ(0u, GetSkinningProgramCount());
    SkinAndCompare(mesh, "after", pose);
    EXPECT_EQ(1u, GetSkinningProgramCount());
}

TEST_F(TransformFeedbackSkinningTest, SkinnedVerticesDrawAfterThePassWithRasterizationBackOn)
{
    // A triangle far to the left (clockwise, as the device faces it), moved into view by its bone.
    const float positions[9] = {-10.5f, -0.5f, 0.0f, -10.0f, 0.5f, 0.0f, -9.5f, -0.5f, 0.0f};
    const int32_t influences[3] = {0, 0, 0};
    Matrix4x4f bone;
    bone.MakeIdentity();
    // Moves x from -10.5..-9.5 to -0.5..0.5. Without skinning the triangle would lie outside the
    // view.
    bone.Get(0, 3) = 10.0f;
    TransformFeedbackSkinPoseBuffer* pose = NewPose();
    Upload(pose, {bone});
    const MeshBuffers buffers = {Buffer(sizeof(positions), positions), Buffer(sizeof(influences), influences),
                                 Buffer(sizeof(positions), nullptr, 3)};
    GPUSkinningInfo info = {};
    info.source = {buffers.source, 12};
    info.skinData = buffers.skin;
    info.poseBuffer = pose;
    info.destination = buffers.destination;
    info.vertexCount = 3;
    info.bonesPerVertex = 1;
    info.channelFlags = kGPUSkinningPosition;
    info.flush = true;
    Device().SkinOnGPU(info);
    // The skinning pass turns rasterization off; if it stayed off, the draw below would leave no
    // pixels.
    EXPECT_FALSE(Device().GetApi().IsCapabilityEnabled(kGLRasterizerDiscard));

    GpuProgram* program = Program(kColorProgramES3);
    ASSERT_NE(nullptr, program);
    const uint8_t colors[12] = {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
    GfxBuffer* colorBuffer = Buffer(sizeof(colors), colors);
    Device().BeginFrame();
    const float black[4] = {0, 0, 0, 1};
    Device().Clear(kGfxClearAll, black, 1.0f, 0);
    // With identity matrices throughout, the skinned positions are used directly as clip
    // coordinates.
    Device().SetViewMatrix(Matrix4x4f::identity);
    Device().SetProjectionMatrix(Matrix4x4f::identity);
    Device().UpdateViewProjectionMatrix();
    Device().SetWorldMatrix(Matrix4x4f::identity);
    Bind(program, LayoutOf(0));
    VertexChannelLayout layout;
    std::memset(&layout, 0, sizeof(layout));
    layout.channels[kShaderChannelVertex] = {0, 0, kGLVertexFloat, 3};
    layout.channels[kShaderChannelColor] = {1, 0, kGLVertexColor, 4};
    // The skinning destination is bound as a vertex stream as it is, without a copy through the
    // CPU.
    const GfxVertexStream streams[2] = {{buffers.destination, 12}, {colorBuffer, 4}};
    GfxDrawRange range = {};
    range.topology = kPrimitiveTriangles;
    range.vertexCount = 3;
    Device().DrawBuffers(nullptr, streams, 2, &range, 1, Device().GetVertexDeclaration(layout), 0x5u);
    Device().EndFrame();
    // The first pixel lies inside the moved triangle and turns red; the second lies outside and
    // keeps the clear colour, so the red is not a filled screen.
    EXPECT_EQ(std::vector<int>({255, 0, 0, 255}), PixelAt(32, 28));
    EXPECT_EQ(std::vector<int>({0, 0, 0, 255}), PixelAt(4, 60));
}

TEST_F(TransformFeedbackSkinningTest, TheUploadWaitsForTheJobThatComputesTheBones)
{
    // Remembered so that the test destroys the scheduler only if it made it, and leaves one that
    // others use alone.
    const bool ownScheduler = GetJobScheduler() == nullptr;
    if (ownScheduler)
    {
        ASSERT_NE(nullptr, CreateJobScheduler("Virel Job System", "Worker Thread", 2));
    }
    const SkinnedMesh mesh = MakeMesh(12, 9, 4, 1, 100);
    struct BoneJob
    {
        SkinningJobRecord* record;
        const std::vector<Matrix4x4f>* pose;
    };
    SkinningJobRecord* record = SkinningRecordOfBones(9);
    // Identity matrices make an upload that did not wait visible: the mesh would come out unmoved
    // instead of posed.
    for (uint32_t i = 0; i < 9; ++i)
        record->boneMatrices[i].MakeIdentity();
    // The worker reads this local and the mesh through pointers, so both have to live until the
    // upload has waited for the fence.
    BoneJob job = {record, &mesh.pose};
    // The job writes the bones late: only a wait on its fence uploads them.
    SubmitJob(
        record->fence,
        [](void* data)
        {
            // Gives an upload that ignores the fence time to read the identity matrices first.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const BoneJob& bones = *static_cast<const BoneJob*>(data);
            std::memcpy(bones.record->boneMatrices, bones.pose->data(), bones.pose->size() * sizeof(Matrix4x4f));
        },
        &job);
    TransformFeedbackSkinPoseBuffer* pose = NewPose();
    Device().UpdateSkinPoseBuffer(pose, record);
    const MeshBuffers buffers = Buffers(mesh);
    Device().SkinOnGPU(Request(mesh, buffers, pose));
    ExpectSameVertices(SkinOnCPU(mesh), Skinned(mesh, buffers), "bones from the job");
    if (ownScheduler)
        DestroyJobScheduler();
}

// Uses the base fixture, because the derived one insists on an ES 3.0 context. The pose is
// therefore not tracked and is deleted by hand at the end.
TEST_F(GfxDeviceGLESTest, OnOpenGLES2TransformFeedbackSkinningIsRefusedEvenWithTheCapabilityForced)
{
    Create(EAGLContext::kAPIOpenGLES2, kGfxRendererOpenGLES20);
    ASSERT_FALSE(HasFatalFailure());
    GetGraphicsCaps().hasGPUSkinning = true;
    GPUSkinPoseBuffer* pose = Device().CreateGPUSkinPoseBuffer();
    // Creating the pose follows the forced capability alone; the refusal comes with the skinning
    // request.
    ASSERT_NE(nullptr, pose);
    SkinningJobRecord* record = SkinningRecordOfBones(2);
    record->boneMatrices[0].MakeIdentity();
    record->boneMatrices[1].MakeIdentity();
    Device().UpdateSkinPoseBuffer(pose, record);
    GPUSkinningInfo info = {};
    info.source = {VertexBuffer({{0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}}), 12};
    // One buffer serves all three roles, since the request is turned down before anything is
    // drawn.
    info.skinData = info.source.buffer;
    info.destination = info.source.buffer;
    info.poseBuffer = pose;
    info.vertexCount = 2;
    info.bonesPerVertex = 1;
    info.channelFlags = kGPUSkinningPosition;
    info.flush = true;
    // Made after the upload, so it counts errors from the skinning call alone.
    ErrorLogCounter errors;
    Device().SkinOnGPU(info);
    EXPECT_EQ(1, errors.Count());
    EXPECT_NE(std::string::npos, errors.Last().find("OpenGL ES 2.0 has no transform feedback")) << errors.Last();
    Device().DeleteGPUSkinPoseBuffer(pose);
}
