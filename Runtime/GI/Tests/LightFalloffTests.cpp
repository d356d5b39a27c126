#include "Runtime/GI/SharedLightData.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Interfaces/IEnlighten.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/Testing/TextureTestDevice.h"

#include <gtest/gtest.h>

namespace
{
// A realtime-GI runtime that makes its falloff table on the first request, as the runtime does.
struct FalloffRuntime : IEnlighten
{
    ~FalloffRuntime() override
    {
        if (table != nullptr)
            table->Release();
    }
    void OnSceneLoaded(int32_t, int32_t) override {}
    void UpdateSceneSystems(int32_t, bool, const core::string&, bool) override {}
    bool IsRealtimeLightmapFormatRGB9e5() const override { return false; }
    // Creation leaves one reference, which the runtime keeps until its destructor, and each call
    // adds one for the caller. After one light has attached the count is therefore 2.
    LightFalloffTable* AcquireLightFalloffTable() override
    {
        if (table == nullptr)
        {
            table = VIREL_NEW(LightFalloffTable, kMemTempAlloc)(kMemTempAlloc);
            FillLightFalloffTable(table->values);
        }
        table->AddRef();
        return table;
    }

    LightFalloffTable* table = nullptr;
};

// Puts the previous interface back on leaving, even when an ASSERT returns early, so later tests
// do not see a pointer to a dead runtime.
class RuntimeScope
{
public:
    explicit RuntimeScope(IEnlighten* runtime) : m_Previous(GetEnlightenInterface()) { SetEnlightenInterface(runtime); }
    ~RuntimeScope() { SetEnlightenInterface(m_Previous); }

private:
    IEnlighten* m_Previous;
};

TEST(LightFalloff, AttenuationFadesToZeroAtTheRange)
{
    struct Case
    {
        float x;
        float expected;
    };
    // Up to 0.64 the curve is 1 / (1 + 25x), so 0.5 gives 1 / 13.5. From there to 1 it is faded
    // down to zero. The middle of the fade is 0.82, where the value is 0.5 / 21.5.
    const Case cases[] = {
        {0.0f, 1.0f},
        {0.5f, 1.0f / 13.5f},
        {0.64f, 1.0f / 17.0f},
        {1.0f, 0.0f},
        {1.5f, 0.0f},
        // Half-way through the fade: a times one half.
        {0.82000002f, 0.5f / (1.0f + 25.0f * 0.82000002f)},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.expected, ComputeLightAttenuation(c.x), 1e-5f) << c.x;

    // Each distance is divided by its range before the curve: 4 / 4 = 1 gives 1 / 26, and 9 / 1 =
    // 9 gives 1 / 226.
    const float distances[4] = {0.0f, 1.0f, 4.0f, 9.0f};
    const float ranges[4] = {1.0f, 1.0f, 4.0f, 1.0f};
    float out[4];
    ComputeLightAttenuation4(distances, ranges, out);
    EXPECT_FLOAT_EQ(1.0f, out[0]);
    EXPECT_FLOAT_EQ(1.0f / 26.0f, out[1]);
    EXPECT_FLOAT_EQ(1.0f / 26.0f, out[2]);
    // No fade past the range.
    EXPECT_FLOAT_EQ(1.0f / 226.0f, out[3]);
}

TEST(LightFalloff, TheTableRisesFromZeroToOne)
{
    float table[16];
    FillLightFalloffTable(table);
    EXPECT_EQ(0.0f, table[0]);
    EXPECT_EQ(0.0f, table[1]);
    EXPECT_EQ(1.0f, table[15]);
    // Entry 8 samples a distance of a quarter: 1 / (1 + 25 / 16).
    EXPECT_NEAR(1.0f / 2.5625f, table[8], 1e-6f);
    for (int i = 2; i < 15; ++i)
    {
        EXPECT_GT(table[i], table[i - 1]) << i;
        EXPECT_LT(table[i], 1.0f) << i;
    }
}

TEST(LightFalloff, TheGIInputHoldsTheRuntimesTableOnlyWhenThereIsOne)
{
    SharedLightData* light = VIREL_NEW(SharedLightData, kMemTempAlloc)(kMemTempAlloc);
    light->Reset();
    EXPECT_EQ(nullptr, light->m_RealtimeGIInput.GetFalloffTable());

    // Declared outside the scope so that the table outlives the registration and its count can
    // still be read at the end.
    FalloffRuntime runtime;
    {
        RuntimeScope scope(&runtime);
        light->Reset();
        ASSERT_NE(nullptr, runtime.table);
        EXPECT_EQ(runtime.table->values, light->m_RealtimeGIInput.GetFalloffTable());
        EXPECT_EQ(2, runtime.table->GetRefCount());
        // Attaching again swaps the reference and does not pile them up.
        light->m_RealtimeGIInput.Attach();
        EXPECT_EQ(2, runtime.table->GetRefCount());
        SharedLightData* copy = VIREL_NEW(SharedLightData, kMemTempAlloc)(kMemTempAlloc, *light);
        // The copy starts with its own count of one instead of taking over the source's, and it
        // holds a table reference of its own, so the table goes from 2 to 3.
        EXPECT_EQ(1, copy->GetRefCount());
        EXPECT_EQ(3, runtime.table->GetRefCount());
        copy->Release();
        EXPECT_EQ(2, runtime.table->GetRefCount());
    }
    // Without the runtime the table held stays.
    light->m_RealtimeGIInput.Attach();
    EXPECT_EQ(runtime.table->values, light->m_RealtimeGIInput.GetFalloffTable());
    light->Release();
    EXPECT_EQ(1, runtime.table->GetRefCount());
}

TEST(LightFalloff, ACookieIsDescribedFromItsStoredOrItsCurrentState)
{
    // Declared before the texture so that it is destroyed after it.
    TextureTestScope scope;
    TestTexturePtr texture = NewTestTexture();
    ASSERT_TRUE(texture->InitTexture(16, 8, kTexFormatRGBA32, 0, 1, 1));
    for (bool useStored : {false, true})
    {
        LightCookieBinding binding;
        SharedLightData::DescribeCookieTexture(binding, texture.get(), useStored);
        EXPECT_EQ(useStored ? texture->GetStoredTextureID() : texture->GetTextureID(), binding.textureID);
        EXPECT_EQ(16.0f, binding.width);
        EXPECT_EQ(8.0f, binding.height);
        EXPECT_EQ(texture->GetDimension(), binding.dimension);
    }
    LightCookieBinding binding;
    binding.width = 3.0f;
    SharedLightData::DescribeCookieTexture(binding, nullptr, true);
    EXPECT_EQ(TextureHandle(0), binding.textureID);
    // Only the id says there is none.
    EXPECT_EQ(3.0f, binding.width);
}
} // namespace
