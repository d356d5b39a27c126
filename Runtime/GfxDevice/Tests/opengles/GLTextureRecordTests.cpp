/*
 * Checks the lifetime of the texture handle table and the GL texture records kept in it. The first
 * test lets a GLApi make the table in Init and remove it when it is destroyed, so it needs a
 * current context. The fixture's tests make and destroy the table directly and work on records by
 * id. The table is global, so each test must leave it destroyed for the next.
 */
#include "Runtime/GfxDevice/GfxDeviceHooks.h"
#include "Runtime/GfxDevice/Tests/opengles/GLTestSupport.h"
#include "Runtime/GfxDevice/TextureHandleTable.h"
#include "Runtime/GfxDevice/opengles/GLTextureRecord.h"

namespace
{
TEST(GLTextureRecordTable, TheGLLayersStartMakesTheTableAndItsEndRemovesIt)
{
    ASSERT_FALSE(TextureHandleTable::IsCreated());
    EAGLContext* context = EAGLContext::Create(EAGLContext::kAPIOpenGLES3);
    ASSERT_NE(nullptr, context);
    ASSERT_TRUE(EAGLContext::SetCurrent(context));
    {
        // The inner scope ends the GLApi's life while the context is still current; the checks
        // after it see what its destructor did.
        GLApi api;
        GLContextLevel level = kGLLevelES30;
        api.Init(level);
        EXPECT_TRUE(TextureHandleTable::IsCreated());
        EXPECT_EQ(&TextureHandleTable::Destroy, GetGfxDeviceTextureTableHooks().destroyTextureHandleTable)
            << "the device's shutdown destroys it";
        {
            // A second GL layer finds the table made and leaves it to the first.
            GLApi second;
            GLContextLevel secondLevel = kGLLevelES30;
            second.Init(secondLevel);
        }
        EXPECT_TRUE(TextureHandleTable::IsCreated());
    }
    EXPECT_FALSE(TextureHandleTable::IsCreated());
    EXPECT_EQ(nullptr, GetGfxDeviceTextureTableHooks().destroyTextureHandleTable);
    EAGLContext::SetCurrent(nullptr);
    EAGLContext::Destroy(context);
    // Init works on process-wide caps, so they go back to their defaults for later tests.
    GetGraphicsCaps() = GraphicsCaps();
}

class GLTextureRecordTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(TextureHandleTable::Create()); }
    void TearDown() override
    {
        // These are the ids the tests below use. Erasing an id without a record does nothing, so
        // the list need not match what a test left behind.
        for (uint32_t texture : {20u, 21u, 22u})
            EraseGLTextureRecord(TextureHandle(texture));
        TextureHandleTable::Destroy();
    }
};

TEST_F(GLTextureRecordTest, RecordsAreMadeOnceFoundCopiedAndErased)
{
    EXPECT_EQ(nullptr, FindGLTextureRecord(TextureHandle(20)));
    GLTextureRecord* record = GetOrCreateGLTextureRecord(TextureHandle(20));
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(0u, record->name);
    EXPECT_EQ(uint32_t(GL_TEXTURE_2D), record->target);
    EXPECT_EQ(8u, record->format);
    EXPECT_EQ(1u, record->mipCount);
    EXPECT_EQ(record, GetOrCreateGLTextureRecord(TextureHandle(20)));
    EXPECT_EQ(record, FindGLTextureRecord(TextureHandle(20)));

    record->name = 99;
    GLTextureRecord* copy = RegisterGLTextureRecordCopy(TextureHandle(21), *record);
    ASSERT_NE(nullptr, copy);
    // The copy is a record of its own, not a second id for the same one.
    EXPECT_NE(record, copy);
    EXPECT_EQ(99u, copy->name);
    // Registering again replaces what the id held.
    GLTextureRecord other;
    other.name = 7;
    GLTextureRecord* replaced = RegisterGLTextureRecordCopy(TextureHandle(21), other);
    EXPECT_EQ(7u, FindGLTextureRecord(TextureHandle(21))->name);
    // The returned pointer is the one to keep after registering again; nothing here promises that
    // the earlier copy pointer still holds.
    EXPECT_EQ(replaced, FindGLTextureRecord(TextureHandle(21)));

    EraseGLTextureRecord(TextureHandle(20));
    EXPECT_EQ(nullptr, FindGLTextureRecord(TextureHandle(20)));
    EXPECT_NE(nullptr, FindGLTextureRecord(TextureHandle(21)));
    EraseGLTextureRecord(TextureHandle(22)); // nothing there: nothing happens
    // Id 20 was erased and 22 never had a record, which leaves 21.
    EXPECT_EQ(1u, TextureHandleTable::GetCount());
}

TEST_F(GLTextureRecordTest, IdZeroHasNoRecord)
{
    // Creating and registering both answer null for id zero, so callers must check the result, and
    // neither leaves an entry in the table.
    EXPECT_EQ(nullptr, GetOrCreateGLTextureRecord(TextureHandle()));
    EXPECT_EQ(nullptr, RegisterGLTextureRecordCopy(TextureHandle(), GLTextureRecord()));
    EXPECT_EQ(nullptr, FindGLTextureRecord(TextureHandle()));
    EXPECT_EQ(0u, TextureHandleTable::GetCount());
}
} // namespace
