/*
 * Checks how a property id becomes a value when two property sheets and the device's built-in
 * block can all supply it. The tests fill the fixture's sheets, and where needed the recording
 * device's built-in parameters, then compare the source, position and bytes that the Find
 * functions hand back. Plain names go through the first sheet, the second sheet and then a
 * default, while ids made from a built-in code read the device's block. Textures add a match on
 * dimension and a default name kept in the entry. The state hash is tested last, against a hash of
 * the floats its names resolve to.
 */
#include "Runtime/Shaders/ShaderPropertyLookup.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/RecordingGfxDevice.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Textures/Texture2D.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstring>
#include <vector>

namespace
{
int32_t LookupName(const char* name)
{
    return FastPropertyName::FromName(name);
}

// Joins a built-in kind code and an index into one id. The index must fit in the bits of
// kBuiltinCodeIndexMask, because the lookup gets it back by masking. The joining is done unsigned
// and only the result is turned into the signed id type.
int32_t LookupBuiltin(uint32_t code, int index)
{
    return static_cast<int32_t>(code | static_cast<uint32_t>(index));
}

// The fixture owns a recording device and two empty sheets, and installs the device as the current
// one, so built-in values written through m_Device are the ones the lookups find.
class ShaderPropertyLookupTest : public ::testing::Test
{
protected:
    ShaderPropertyLookupTest()
        : m_First(VIREL_NEW(ShaderPropertySheet, kMemShader)(kMemShader)),
          m_Second(VIREL_NEW(ShaderPropertySheet, kMemShader)(kMemShader))
    {
        SetGfxDevice(&m_Device);
    }
    ~ShaderPropertyLookupTest() override
    {
        // The current device is reset in the destructor body, while m_Device is still alive.
        // Members are destroyed after the body, so the global pointer does not outlive the object
        // it points to.
        SetGfxDevice(nullptr);
        m_First->Release();
        m_Second->Release();
    }

    RecordingGfxDevice m_Device;
    ShaderPropertySheet* m_First;
    ShaderPropertySheet* m_Second;
};

// Each kind found in the first sheet before the second, in the second alone, in the device's
// built-in block, and defaulted for no name and for a name neither sheet holds.
TEST_F(ShaderPropertyLookupTest, EveryKindResolvesFromItsFiveSources)
{
    const int32_t both = LookupName("_LookupBoth");
    const int32_t secondOnly = LookupName("_LookupSecondOnly");
    const int32_t missing = LookupName("_LookupMissing");
    const float one[4] = {1, 1, 1, 1};
    const float two[4] = {2, 2, 2, 2};
    Matrix4x4f firstMatrix = Matrix4x4f::identity;
    firstMatrix.m_Data[0] = 1.0f;
    // The identity already has 1 in its first element, so the value 1 there could not tell this
    // matrix from the default. The extra 1 in element 1 makes it differ from the identity.
    firstMatrix.m_Data[1] = 1.0f;
    Matrix4x4f secondMatrix = Matrix4x4f::identity;
    secondMatrix.m_Data[0] = 2.0f;
    m_First->SetFloat(both, 0, 1.0f);
    m_Second->SetFloat(both, 0, 2.0f);
    m_Second->SetFloat(secondOnly, 0, 2.0f);
    m_First->SetVector(both, one, 0);
    m_Second->SetVector(both, two, 0);
    m_Second->SetVector(secondOnly, two, 0);
    m_First->SetMatrix(both, &firstMatrix, 0);
    m_Second->SetMatrix(both, &secondMatrix, 0);
    m_Second->SetMatrix(secondOnly, &secondMatrix, 0);
    m_First->SetBuffer(both, ComputeBufferHandle(1), 0);
    m_Second->SetBuffer(both, ComputeBufferHandle(2), 0);
    m_Second->SetBuffer(secondOnly, ComputeBufferHandle(2), 0);
    BuiltinShaderParams& builtins = m_Device.GetBuiltinParams();
    // Indexes 38 and 3 are the ones the kinds table below asks for. The float and the vector kind
    // share vector 38, and a float lookup reads its x component.
    builtins.vectors[38].x = 5.0f;
    builtins.matrices[3].m_Data[0] = 5.0f;

    // The four Find functions share this signature, so a single loop can run the same checks on
    // each kind.
    typedef PropertyValueRef (*Lookup)(const ShaderPropertySheet*, const ShaderPropertySheet*, int32_t);
    struct Kind
    {
        const char* what;
        Lookup lookup;
        int32_t builtin; // 0: the kind has no built-in values
        float builtinValue;
    };
    const Kind kinds[] = {
        {"float", &FindFloatValue, LookupBuiltin(kBuiltinCodeVector, 38), 5.0f},
        {"vector", &FindVectorValue, LookupBuiltin(kBuiltinCodeVector, 38), 5.0f},
        {"matrix", &FindMatrixValue, LookupBuiltin(kBuiltinCodeMatrix, 3), 5.0f},
        {"buffer", &FindBufferValue, 0, 0.0f},
    };
    for (const Kind& kind : kinds)
    {
        SCOPED_TRACE(kind.what);
        // Comparing the function pointer tells the buffer row apart, since only its values hold an
        // integer id.
        const bool isBuffer = kind.lookup == &FindBufferValue;
        // The first word of a value: a float, or a buffer id read as an integer.
        auto firstWord = [isBuffer](const PropertyValueRef& found)
        {
            if (isBuffer)
            {
                // The id is copied as an integer and then converted, so buffer 1 compares equal to
                // 1.0f. Reading the same bits as a float would give a tiny number instead.
                uint32_t id;
                std::memcpy(&id, found.value, sizeof(id));
                return static_cast<float>(id);
            }
            float value;
            std::memcpy(&value, found.value, sizeof(value));
            return value;
        };

        const PropertyValueRef first = kind.lookup(m_First, m_Second, both);
        EXPECT_EQ(first.source, kResolvedFromFirstSheet);
        EXPECT_EQ(firstWord(first), 1.0f);
        // For a value found in a sheet, lookup is its offset in that sheet's data, so GetData()
        // plus the offset must land on the value pointer itself and not on a copy.
        EXPECT_EQ(first.value, m_First->GetData() + first.lookup);

        const PropertyValueRef second = kind.lookup(m_First, m_Second, secondOnly);
        EXPECT_EQ(second.source, kResolvedFromSecondSheet);
        EXPECT_EQ(firstWord(second), 2.0f);
        EXPECT_EQ(second.value, m_Second->GetData() + second.lookup);

        // Buffers have 0 in the table and skip this part.
        if (kind.builtin != 0)
        {
            const PropertyValueRef builtin = kind.lookup(m_First, m_Second, kind.builtin);
            EXPECT_EQ(builtin.source, kResolvedFromBuiltin);
            // For a built-in value, lookup is the index with the kind code masked off: 38 for the
            // float and vector rows, 3 for the matrix row.
            EXPECT_EQ(builtin.lookup,
                      static_cast<int32_t>(static_cast<uint32_t>(kind.builtin) & kBuiltinCodeIndexMask));
            EXPECT_EQ(firstWord(builtin), kind.builtinValue);
        }

        // The defaults: zero, and for matrices the identity.
        for (const int32_t name : {int32_t(-1), missing})
        {
            // Both ids end at the default, but the source keeps them apart: -1 reports
            // kResolvedUnnamed and a real name found in neither sheet reports kResolvedNowhere.
            // The default is still a readable value with a count of 1, so callers need not test
            // for null.
            const PropertyValueRef absent = kind.lookup(m_First, m_Second, name);
            EXPECT_EQ(absent.source, name == -1 ? kResolvedUnnamed : kResolvedNowhere);
            EXPECT_EQ(absent.lookup, -1);
            EXPECT_EQ(absent.count, 1);
            if (kind.lookup == &FindMatrixValue)
                EXPECT_TRUE(static_cast<const Matrix4x4f*>(absent.value)->IsIdentity());
            else
                EXPECT_EQ(firstWord(absent), 0.0f);
        }
    }
}

// Gives every possible source its own texture id (77 in the first sheet, 600 in the built-in
// block, 4321 as the 2D default), so the id read back shows which path the lookup took.
TEST_F(ShaderPropertyLookupTest, ATextureMatchesByDimensionThenByItsDefaultNameThenTheDefaultBinding)
{
    Texture2D* white = CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture);
    // This assertion returns from the test on failure, so it stands before the default textures
    // are swapped. The checks after the swap use EXPECT, which carries on to the lines that
    // restore them.
    ASSERT_NE(white, nullptr);
    white->SetStoredTextureID(TextureHandle(4321));
    // The builtin defaults of graphics start-up stand aside for the test's own.
    Texture* const engineDefault2D = Texture::GetDefaultTexture(kTexDim2D);
    Texture* const engineDefaultCube = Texture::GetDefaultTexture(kTexDimCube);
    Texture::SetDefaultTexture(kTexDim2D, white);
    // With no cube default registered, a cube lookup that finds nothing must give the empty id 0,
    // which differs from the 2D default.
    Texture::SetDefaultTexture(kTexDimCube, nullptr);
    BuiltinShaderParams& builtins = m_Device.GetBuiltinParams();
    builtins.textures[2].texture = TextureHandle(600);
    builtins.textures[2].dimension = kTexDim2D;

    const int32_t main = LookupName("_LookupMainTex");
    const int32_t bump = LookupName("_LookupBumpMap");
    m_First->SetTextureFromID(main, TextureHandle(77), kTexDim2D, 0);
    // A declared property holding no texture, whose default names a built-in texture.
    const ShaderTextureDefault declared = {LookupBuiltin(kBuiltinCodeTexture, 2), kTexDim2D};
    // The entry sits in the second sheet and holds no texture, so the lookup has to follow its
    // default name to built-in texture 2, which is id 600.
    m_Second->AddTextureProperty(TexturePropertyNames(bump), &declared);

    struct Case
    {
        const char* what;
        int32_t name;
        int dimension;
        int32_t source;
        uint32_t texture;
    };
    // Traced for the third row: main is stored as 2D, a cube is wanted, so the entry does not
    // match and the null cube default gives id 0. With kTexDimAny the same entry matches and gives
    // 77. Unlike the other kinds, a texture lookup for name -1 reports kResolvedNowhere, and with
    // any dimension it falls back to the 2D default 4321.
    const Case cases[] = {
        {"first sheet", main, kTexDim2D, kResolvedFromFirstSheet, 77},
        {"any dimension", main, kTexDimAny, kResolvedFromFirstSheet, 77},
        {"wrong dimension: the default of the wanted one", main, kTexDimCube, kResolvedNowhere, 0},
        {"an empty entry leads to its default name", bump, kTexDim2D, kResolvedFromBuiltin, 600},
        {"a built-in id", LookupBuiltin(kBuiltinCodeTexture, 2), kTexDim2D, kResolvedFromBuiltin, 600},
        {"a built-in of another dimension", LookupBuiltin(kBuiltinCodeTexture, 2), kTexDim3D, kResolvedNowhere, 0},
        {"nowhere: the registered 2D default", LookupName("_LookupNoSuchTex"), kTexDim2D, kResolvedNowhere, 4321},
        {"no name", -1, kTexDimAny, kResolvedNowhere, 4321},
    };
    for (const Case& c : cases)
    {
        const PropertyValueRef found = FindTextureValue(m_First, m_Second, c.name, c.dimension);
        EXPECT_EQ(found.source, c.source) << c.what;
        uint32_t id = 0;
        // The texture handle is the first field of the value, so its id can be read from the first
        // four bytes.
        std::memcpy(&id, found.value, sizeof(id));
        EXPECT_EQ(id, c.texture) << c.what;
    }

    // The binding of an entry holding no texture takes the default of the dimension it names.
    GfxTextureBinding binding;
    const ShaderPropertyTexture empty2D = {TextureHandle(), kTexDim2D, kTexDim2D, 0, -1, -1, -1, -1};
    // The two numbers are the texture unit and the sampler unit. They differ here so that swapping
    // them would show.
    ResolveTextureBinding(&empty2D, 5, 6, binding);
    EXPECT_EQ(binding.textureUnit, 5);
    EXPECT_EQ(binding.samplerUnit, 6);
    EXPECT_EQ(binding.texture, TextureHandle(4321));
    const ShaderPropertyTexture emptyCube = {TextureHandle(), kTexDimCube, kTexDimCube, 0, -1, -1, -1, -1};
    // The cube default is still null at this point, so the binding must end up with an empty
    // handle and not keep the 4321 of the previous call.
    ResolveTextureBinding(&emptyCube, 0, 0, binding);
    EXPECT_EQ(binding.texture, TextureHandle());
    // An entry that holds a texture keeps it, whatever default is registered for its dimension.
    ResolveTextureBinding(FindTextureValue(m_First, m_Second, main, kTexDim2D).value, 1, 1, binding);
    EXPECT_EQ(binding.texture, TextureHandle(77));

    // The defaults are put back before the texture is deleted, otherwise the registered 2D default
    // would point to a destroyed object in later tests.
    Texture::SetDefaultTexture(kTexDim2D, engineDefault2D);
    Texture::SetDefaultTexture(kTexDimCube, engineDefaultCube);
    Object::Delete(white);
}

// Computes the expected hash directly: XXH32 over the floats packed one after another, with a
// fixed seed. The seed and the packing have to agree with ComputeStateValueHash, so a change to
// either there needs the same change here.
uint32_t ExpectedStateHash(const std::vector<float>& values)
{
    return XXH32(values.data(), values.size() * sizeof(float), 0x8F37154B);
}

TEST_F(ShaderPropertyLookupTest, TheStateValueHashFollowsTheValuesTheirOrderAndMissingOnesReadZero)
{
    const int32_t cull = LookupName("_LookupCull");
    const int32_t zWrite = LookupName("_LookupZWrite");
    const int32_t absent = LookupName("_LookupNeverSet");
    m_First->SetFloat(cull, 0, 2.0f);
    m_Second->SetFloat(zWrite, 0, 1.0f);

    // A state value naming a property neither sheet holds reads 0.
    float read = -1.0f;
    std::memcpy(&read, FindFloatValue(m_First, m_Second, absent).value, sizeof(read));
    EXPECT_EQ(read, 0.0f);

    const int32_t names[] = {cull, zWrite, absent};
    // The names resolve in list order to 2 from the first sheet, 1 from the second and 0 for the
    // absent one. Only these floats enter the expected hash, not the ids.
    const uint32_t hash = ComputeStateValueHash(names, 3, m_First, m_Second);
    EXPECT_EQ(hash, ExpectedStateHash({2.0f, 1.0f, 0.0f}));
    EXPECT_EQ(hash, ComputeStateValueHash(names, 3, m_First, m_Second));
    const int32_t swapped[] = {zWrite, cull, absent};
    // The swapped list resolves to 1, 2, 0, the same values in another order.
    EXPECT_NE(hash, ComputeStateValueHash(swapped, 3, m_First, m_Second));
    m_Second->SetFloat(zWrite, 0, 0.0f);
    EXPECT_NE(hash, ComputeStateValueHash(names, 3, m_First, m_Second));
    // The first sheet's value hides the second's.
    m_Second->SetFloat(cull, 0, 9.0f);
    EXPECT_EQ(ComputeStateValueHash(names, 3, m_First, m_Second), ExpectedStateHash({2.0f, 0.0f, 0.0f}));
    // A count of 0 is allowed and hashes zero bytes, so the result depends on the seed alone.
    EXPECT_EQ(ComputeStateValueHash(names, 0, m_First, m_Second), ExpectedStateHash({}));

    // A list longer than the stack buffer hashes the same way.
    std::vector<int32_t> many;
    std::vector<float> expected;
    for (int i = 0; i < 700; ++i)
    {
        // Alternates a found and an absent name, giving 2, 0, 2, 0 and so on. That makes 700
        // floats, or 2800 bytes, in which a lost or misplaced block would change the hash.
        many.push_back(i % 2 == 0 ? cull : absent);
        expected.push_back(i % 2 == 0 ? 2.0f : 0.0f);
    }
    EXPECT_EQ(ComputeStateValueHash(many.data(), many.size(), m_First, m_Second), ExpectedStateHash(expected));
}
} // namespace
