// The sprite renderer component: its stored form in every transfer kind, its size and bounds
// rules, the draw-mode change that keeps the world size, the material properties it writes, the
// tiling message, the transform type of mirrored renderers, the two-material refusal and the
// animation binding of its sprite.

#include "Runtime/Renderers/SpriteRenderer.h"

#include "Runtime/Core/Interfaces/IAnimationBinding.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/RecordingAnimation.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDeviceResetCallbacks.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Meshes/Testing/DrawingRecordingDevice.h"
#include "Runtime/Objects/MessageDispatch.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Player/BatchDelete.h"
#include "Runtime/Player/Testing/SettingsTransferSupport.h"
#include "Runtime/Renderers/SpriteTiling.h"
#include "Runtime/Renderers/Tests/SpriteTestScene.h"
#include "Runtime/Transform/TransformHierarchy.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace sprite_renderer_tests
{
// Drives the sprite renderer component through its setters, its stored bytes and its load step,
// and checks size, bounds, material properties, messages, animation binding and the list of
// generated render data. Renderers come mostly from m_Scene, which gives them a game object, or
// from Loose, which leaves them to TearDown to delete. Load patches a renderer's own bytes, reads
// them back and then calls AwakeFromLoad, in that order, because the load rules act on what was
// read. The device, the message table and the animation interface are global, so a test that swaps
// one puts it back.
constexpr uint32_t kPositionColorUV = 0xDu;

class SpriteRendererTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Device.Install();
        GetGraphicsCaps().supportedVertexChannels = 0xFFu;
    }
    void TearDown() override
    {
        // Loose renderers are deleted here, so a test that deletes one itself must first take it
        // out of m_Loose. Renderers and scene go before the device, whose buffers they may still
        // hold.
        for (SpriteRenderer* renderer : m_Loose)
            Object::Delete(renderer);
        m_Scene.reset();
        m_Device.Uninstall();
    }

    // The stored renderer's own fields sit at fixed distances from the end of its bytes.
    static constexpr size_t kDrawModeFromEnd = 28;
    // Counted back from the end: m_MaskInteraction takes 4 bytes and the flag 4 with its padding,
    // which makes 8; m_SpriteTileMode, m_AdaptiveModeThreshold and m_DrawMode add 4 each and
    // m_Size 8, which makes 28. A field added behind m_DrawMode changes these distances.
    static constexpr size_t kWasSpriteAssignedFromEnd = 8;

    // A renderer loaded from bytes of itself with the draw mode and the flag as given.
    static void Load(SpriteRenderer& renderer, int32_t drawMode, bool wasSpriteAssigned)
    {
        std::vector<uint8_t> bytes = SettingsTransfer::Write(renderer);
        std::memcpy(&bytes[bytes.size() - kDrawModeFromEnd], &drawMode, 4);
        bytes[bytes.size() - kWasSpriteAssignedFromEnd] = wasSpriteAssigned ? 1 : 0;
        EXPECT_TRUE(SettingsTransfer::Read(bytes, renderer));
        EXPECT_EQ(drawMode, renderer.GetDrawMode());
        // Checked before AwakeFromLoad, which sets this flag once it finds a sprite, so a false
        // value can be seen here but not afterwards.
        EXPECT_EQ(wasSpriteAssigned, renderer.GetWasSpriteAssigned());
        renderer.AwakeFromLoad(kDefaultAwakeFromLoad);
    }

    SpriteRenderer* Loaded(Sprite* sprite, int32_t drawMode, const Vector2f& size, bool wasSpriteAssigned)
    {
        SpriteRenderer* renderer = m_Scene->Show(sprite, Vector3f(0, 0, 0));
        // Gives the renderer the same draw mode that Load then writes, so the load sees no mode
        // change and leaves the transform's scale alone.
        renderer->SetTiling(drawMode, size, 0, 0.5f);
        Load(*renderer, drawMode, wasSpriteAssigned);
        return renderer;
    }

    // A renderer of no game object, for reading stored forms into.
    SpriteRenderer* Loose()
    {
        SpriteRenderer* renderer = Object::Produce<SpriteRenderer>();
        m_Loose.push_back(renderer);
        return renderer;
    }

    std::vector<SpriteRenderer*> m_Loose;
    DrawingRecordingDevice m_Device;
    std::unique_ptr<SpriteTestScene> m_Scene{new SpriteTestScene()};
};

void ExpectBounds(const Vector3f& centre, const Vector3f& extent, const AABB& bounds, const std::string& what)
{
    EXPECT_NEAR(centre.x, bounds.GetCenter().x, 1e-5f) << what;
    EXPECT_NEAR(centre.y, bounds.GetCenter().y, 1e-5f) << what;
    EXPECT_NEAR(centre.z, bounds.GetCenter().z, 1e-5f) << what;
    EXPECT_NEAR(extent.x, bounds.GetExtent().x, 1e-5f) << what;
    EXPECT_NEAR(extent.y, bounds.GetExtent().y, 1e-5f) << what;
    EXPECT_NEAR(extent.z, bounds.GetExtent().z, 1e-5f) << what;
}

TEST_F(SpriteRendererTest, StoredFormInEveryTransferKind)
{
    Sprite* sprite = m_Scene->MakeSprite();
    SpriteRenderer* written = Loose();
    written->SetSprite(sprite->GetInstanceID());
    written->SetColor(ColorRGBA(0.25f, 0.5f, 0.75f, 1));
    written->SetFlips(true, false);
    written->SetTiling(kSpriteDrawModeTiled, Vector2f(3, 2), 1, 0.25f);
    written->SetMaskInteraction(2);
    const std::vector<uint8_t> bytes = SettingsTransfer::Write(*written);

    SpriteRenderer* read = Loose();
    ASSERT_TRUE(SettingsTransfer::Read(bytes, *read));
    EXPECT_EQ(sprite->GetInstanceID(), read->GetSpriteReference().GetInstanceID());
    EXPECT_EQ(ColorRGBA(0.25f, 0.5f, 0.75f, 1), read->GetColor());
    EXPECT_TRUE(read->GetFlipX());
    EXPECT_FALSE(read->GetFlipY());
    EXPECT_EQ(kSpriteDrawModeTiled, read->GetDrawMode());
    EXPECT_EQ(Vector2f(3, 2), read->GetSize());
    EXPECT_FLOAT_EQ(0.25f, read->GetAdaptiveModeThreshold());
    EXPECT_TRUE(read->IsAdaptiveTiling());
    EXPECT_TRUE(read->GetWasSpriteAssigned());
    EXPECT_EQ(2, read->GetMaskInteraction());
    // Writing the read renderer again must give the same bytes, which also covers stored fields no
    // getter above looked at.
    EXPECT_EQ(bytes, SettingsTransfer::Write(*read));

    // The type tree: the renderer's own fields follow the Renderer's, in stored order.
    const TypeTree tree = SettingsTransfer::Tree(*written);
    std::vector<std::string> fields = SettingsTransfer::RootFields(tree);
    ASSERT_GE(fields.size(), 10u);
    // The last ten fields are the renderer's own; the assertion above keeps end() - 10 from
    // reaching before the start.
    fields.erase(fields.begin(), fields.end() - 10);
    EXPECT_EQ((std::vector<std::string>{"m_Sprite:PPtr<Sprite>", "m_Color:ColorRGBA", "m_FlipX:bool", "m_FlipY:bool",
                                        "m_DrawMode:int", "m_Size:Vector2f", "m_AdaptiveModeThreshold:float",
                                        "m_SpriteTileMode:int", "m_WasSpriteAssigned:bool", "m_MaskInteraction:int"}),
              fields);
    const TypeTreeIterator root = tree.Root();
    EXPECT_NE(0, SettingsTransfer::Child(root, "m_Size").GetNode()->m_MetaFlag & 0x200000);
    // Masking and comparing with the whole value demands both bits; a test for nonzero would pass
    // with either one.
    EXPECT_EQ(0x800001, SettingsTransfer::Child(root, "m_WasSpriteAssigned").GetNode()->m_MetaFlag & 0x800001);
    // Alignment pads what was stored to 4 bytes: the two flip flags take 2 and are padded to 4,
    // the assigned flag takes 1 and is padded to 4, which Load's distances count on.
    for (const char* aligned : {"m_Color", "m_FlipY", "m_WasSpriteAssigned"})
        EXPECT_TRUE(SettingsTransfer::IsAligned(SettingsTransfer::Child(root, aligned))) << aligned;

    // The checked read through the stored tree gives the same renderer.
    SpriteRenderer* checked = Loose();
    ASSERT_TRUE(SettingsTransfer::CheckedRead(bytes, tree, *checked));
    EXPECT_EQ(bytes, SettingsTransfer::Write(*checked));

    // Remapping reaches the sprite.
    SettingsTransfer::MapReferences functor;
    functor.table[sprite->GetInstanceID()] = 777;
    SettingsTransfer::Remap(*read, functor);
    EXPECT_EQ(777, read->GetSpriteReference().GetInstanceID());
}

// With a size of 2 x 1, a corner pivot puts the centre at (1, 0.5), and a flip in x mirrors it to
// (-1, 0.5). With a centred pivot the centre is the origin and the flip changes nothing. Extents
// are half sizes, so a width of 2 gives 1.
TEST_F(SpriteRendererTest, LocalBoundsFollowTheDrawModePivotSizeAndFlips)
{
    struct Case
    {
        const char* what;
        Vector2f pivot;
        int32_t drawMode;
        bool flipX;
        Vector3f centre, extent;
    };
    const Case cases[] = {
        {"sliced, centred pivot, flipped", Vector2f(0.5f, 0.5f), kSpriteDrawModeSliced, true, Vector3f(0, 0, 0),
         Vector3f(1, 0.5f, 0.1f)},
        {"sliced, corner pivot, flipped", Vector2f(0, 0), kSpriteDrawModeSliced, true, Vector3f(-1, 0.5f, 0),
         Vector3f(1, 0.5f, 0.1f)},
        {"tiled, corner pivot", Vector2f(0, 0), kSpriteDrawModeTiled, false, Vector3f(1, 0.5f, 0),
         Vector3f(1, 0.5f, 0.1f)},
        // Simple: the sprite's own unit quad about its centre, whatever the size.
        {"simple", Vector2f(0.5f, 0.5f), kSpriteDrawModeSimple, true, Vector3f(0, 0, 0), Vector3f(0.5f, 0.5f, 0.1f)},
    };
    for (const Case& c : cases)
    {
        Sprite* sprite = m_Scene->MakeSprite();
        sprite->SetPivot(c.pivot);
        SpriteRenderer* renderer = m_Scene->Show(sprite, Vector3f(0, 0, 0));
        renderer->SetFlips(c.flipX, false);
        renderer->SetTiling(c.drawMode, Vector2f(2, 1), 0, 0.5f);
        ExpectBounds(c.centre, c.extent, renderer->GetLocalAABB(), c.what);
    }
    // Without a sprite the bounds collapse to a point at the origin and lose even the 0.1 of depth
    // the cases above have.
    SpriteRenderer* none = m_Scene->Show(nullptr, Vector3f(0, 0, 0));
    none->SetTiling(kSpriteDrawModeSliced, Vector2f(2, 1), 0, 0.5f);
    ExpectBounds(Vector3f(0, 0, 0), Vector3f(0, 0, 0), none->GetLocalAABB(), "no sprite");
}

TEST_F(SpriteRendererTest, SizeComesFromTheSpriteUntilASpriteHasBeenSeen)
{
    // An 8-pixel sprite at 4 pixels a unit is 2 units square.
    Sprite* sprite = m_Scene->MakeSprite(8);
    sprite->SetPixelsToUnits(4.0f);
    // The stored flag is false, so the load treats the sprite as new and replaces the stored 5 x 3
    // by the sprite's 2 x 2. With the flag set, the next renderer keeps 5 x 3.
    SpriteRenderer* fresh = Loaded(sprite, kSpriteDrawModeSliced, Vector2f(5, 3), false);
    EXPECT_EQ(Vector2f(2, 2), fresh->GetSize());
    EXPECT_TRUE(fresh->GetWasSpriteAssigned());
    SpriteRenderer* seen = Loaded(sprite, kSpriteDrawModeSliced, Vector2f(5, 3), true);
    EXPECT_EQ(Vector2f(5, 3), seen->GetSize());

    // A sprite given to a renderer that had none brings its size; a second one does not.
    SpriteRenderer* empty = m_Scene->Show(nullptr, Vector3f(0, 0, 0));
    empty->SetTiling(kSpriteDrawModeSimple, Vector2f(7, 7), 0, 0.5f);
    empty->SetSprite(sprite->GetInstanceID());
    EXPECT_EQ(Vector2f(2, 2), empty->GetSize());
    // The renderer has had a sprite by now, so a different one leaves the size at 2 x 2; otherwise
    // a change of sprite would overwrite a size that had been set.
    empty->SetSprite(m_Scene->MakeSprite(4)->GetInstanceID());
    EXPECT_EQ(Vector2f(2, 2), empty->GetSize());
}

TEST_F(SpriteRendererTest, ADrawModeChangeAtLoadKeepsTheSizeInTheWorld)
{
    // Sliced to 3 x 2 units, then loaded as simple: the unit quad must be scaled by 3 and 2.
    SpriteRenderer* renderer = Loaded(m_Scene->MakeSprite(), kSpriteDrawModeSliced, Vector2f(3, 2), true);
    Transform& transform = *renderer->GetGameObjectPtr()->QueryComponent<Transform>();
    transform.SetLocalScale(Vector3f(1, 1, 5));
    // The sprite is 1 unit square, so going from a drawn size of 3 x 2 to simple multiplies the
    // scale by 3 in x and 2 in y, and the sprite covers the same area as before. The 5 in z shows
    // that depth is left alone.
    Load(*renderer, kSpriteDrawModeSimple, true);
    EXPECT_EQ(Vector3f(3, 2, 5), transform.GetLocalScale());
    ExpectBounds(Vector3f(0, 0, 0), Vector3f(0.5f, 0.5f, 0.1f), renderer->GetLocalAABB(), "simple bounds");

    // The same load again changes nothing; a load under the low mode bits never rescales.
    Load(*renderer, kSpriteDrawModeSimple, true);
    EXPECT_EQ(Vector3f(3, 2, 5), transform.GetLocalScale());
    // Done by hand and not through Load, because Load wakes the renderer with the default mode.
    // The bytes do carry a change of draw mode, so it is the awake mode that keeps the scale as it
    // is.
    std::vector<uint8_t> bytes = SettingsTransfer::Write(*renderer);
    const int32_t sliced = kSpriteDrawModeSliced;
    std::memcpy(&bytes[bytes.size() - kDrawModeFromEnd], &sliced, 4);
    ASSERT_TRUE(SettingsTransfer::Read(bytes, *renderer));
    renderer->AwakeFromLoad(AwakeFromLoadMode(1));
    EXPECT_EQ(Vector3f(3, 2, 5), transform.GetLocalScale());
}

TEST_F(SpriteRendererTest, MaterialPropertiesAreWrittenOnlyWithASprite)
{
    SpriteRenderer* none = m_Scene->Show(nullptr, Vector3f(0, 0, 0));
    none->AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_EQ(nullptr, none->GetCustomProperties());

    Sprite* sprite = m_Scene->MakeSprite(8);
    SpriteRenderer* renderer = m_Scene->Show(nullptr, Vector3f(0, 0, 0));
    // The interaction is set while there is no sprite, so the sheet can hold it only if the
    // properties written once the sprite arrives take up the current value.
    renderer->SetMaskInteraction(1);
    renderer->SetSprite(sprite->GetInstanceID());
    const ShaderPropertySheet* sheet = renderer->GetCustomProperties();
    ASSERT_NE(nullptr, sheet);
    const int mask = sheet->FindPropertyIndex(FastPropertyName::FromName("_MaskInteractionEnabled"), kShaderPropFloat);
    ASSERT_GE(mask, 0);
    EXPECT_FLOAT_EQ(1.0f, sheet->GetFloat(mask));
    const int texel = sheet->GetVectorOffset(FastPropertyName::FromName("_MainTex_TexelSize"));
    ASSERT_GE(texel, 0);
    float size[4];
    std::memcpy(size, sheet->GetData() + texel, sizeof(size));
    // The vector holds the size of one texel first and the texture's size after it: 1 / 8 is
    // 0.125, then 8 and 8.
    EXPECT_FLOAT_EQ(0.125f, size[0]);
    EXPECT_FLOAT_EQ(8.0f, size[2]);
    EXPECT_FLOAT_EQ(8.0f, size[3]);
    EXPECT_GE(sheet->FindPropertyIndex(FastPropertyName::FromName("_MainTex"), kShaderPropTexture), 0);
}

TEST_F(SpriteRendererTest, MirroredRenderersKeepTheirWinding)
{
    SpriteRenderer* renderer = m_Scene->Show(m_Scene->MakeSprite(), Vector3f(0, 0, 0));
    Transform& transform = *renderer->GetGameObjectPtr()->QueryComponent<Transform>();
    transform.SetLocalScale(Vector3f(-1, 1, 1));
    const TransformInfo& info = renderer->GetUpdatedTransformData();
    // A scale of (-1, 1, 1) mirrors once, which would mark the type as odd negative. The renderer
    // clears that bit, while the matrix keeps its -1, so the sprite still shows mirrored.
    EXPECT_EQ(0, info.transformType & kOddNegativeScaleTransform);
    EXPECT_NE(0, info.transformType & kNonUniformScaleTransform) << "the rest of the type stays";
    EXPECT_FLOAT_EQ(-1.0f, info.worldMatrix.Get(0, 0));
}

TEST_F(SpriteRendererTest, TwoMaterialsDrawNothingAndWarnEveryTime)
{
    SpriteRenderer* renderer = m_Scene->Show(m_Scene->MakeSprite(), Vector3f(0, 0, 0));
    renderer->GetGameObjectPtr()->SetName("Pins");
    renderer->SetMaterialCount(2);
    ConsoleCapture capture;
    m_Scene->PrepareNodes();
    EXPECT_EQ(0u, m_Scene->queue.GetNodeArraySize());
    m_Scene->PrepareNodes();
    const char* warning = "Pins has more than 1 material attached to its SpriteRenderer. Use Debug Inspector to "
                          "reset the SpriteRenderer's material list.";
    EXPECT_EQ(2, capture.Count(warning)) << capture.Text();

    renderer->SetMaterialCount(1);
    m_Scene->PrepareNodes();
    EXPECT_EQ(1u, m_Scene->queue.GetNodeArraySize());
}

// Global because the handler is a plain function with no place for test state. The test clears it
// before it sends.
std::vector<SpriteTilingChangeParams> s_Received;

void ReceiveTilingChange(Virel::Component*, int32_t, MessageData& data)
{
    // Copies the parameters, as they belong to the sender and need not outlive the message.
    s_Received.push_back(*data.GetPointer<SpriteTilingChangeParams>());
}

// The tiling message the game object's components are sent.
TEST_F(SpriteRendererTest, TilingChangesAreAnnouncedWithTheSpriteInUnits)
{
    Sprite* sprite = m_Scene->MakeSprite(8, Vector4f(2, 2, 4, 4));
    sprite->SetPixelsToUnits(4.0f);
    SpriteRenderer* renderer = m_Scene->Show(sprite, Vector3f(0, 0, 0));
    SpriteRenderer* none = m_Scene->Show(nullptr, Vector3f(0, 0, 0));
    s_Received.clear();
    MessageDispatchTable table;
    table.Init(GetTypeRegistry(), Object::GetTypeStatic());
    table.RegisterHandler(SpriteRenderer::GetTypeStatic(), kSpriteTilingPropertyChange, &ReceiveTilingChange);
    table.Build();
    MessageDispatchTable* previous = SetMessageDispatchTable(&table);
    renderer->SetTiling(kSpriteDrawModeTiled, Vector2f(3, 1), 1, 0.75f);
    // Without a sprite only the draw mode is told.
    none->SetTiling(kSpriteDrawModeSimple, Vector2f(3, 1), 1, 0.75f);
    // The table is a local, so the previous one is restored before the assertions: a failing
    // ASSERT returns from the test and would leave a pointer to a dead table.
    SetMessageDispatchTable(previous);

    ASSERT_EQ(2u, s_Received.size());
    const SpriteTilingChangeParams& p = s_Received[0];
    // Borders are given in pixels and announced in units: 2 / 4 is 0.5 and 4 / 4 is 1. The 8-pixel
    // sprite becomes 2 x 2 in the same way.
    EXPECT_EQ(Vector4f(0.5f, 0.5f, 1, 1), p.border);
    EXPECT_EQ(Vector2f(0.5f, 0.5f), p.pivot);
    EXPECT_EQ(Vector2f(2, 2), p.spriteSize);
    EXPECT_EQ(Vector2f(3, 1), p.size);
    EXPECT_EQ(kSpriteDrawModeTiled, p.drawMode);
    EXPECT_TRUE(p.adaptive);
    EXPECT_FLOAT_EQ(0.75f, p.adaptiveModeThreshold);
    // This renderer was given a size of 3 x 1 and tile mode 1, yet they arrive as zero and false.
    EXPECT_EQ(Vector2f(0, 0), s_Received[1].size);
    EXPECT_EQ(kSpriteDrawModeSimple, s_Received[1].drawMode);
    EXPECT_FALSE(s_Received[1].adaptive);
}

TEST_F(SpriteRendererTest, AnimationSwitchesTheSpriteThroughItsBinding)
{
    IAnimation* previous = GetAnimationInterface();
    // Takes the binding back from the interface installed now, before InitializeClass registers
    // with the recording one. Swapping the interface first would send the removal to the wrong
    // one.
    SpriteRenderer::CleanupClass();
    RecordingAnimation animation;
    SetAnimationInterface(&animation);
    SpriteRenderer::InitializeClass();
    ASSERT_EQ(1u, animation.registered.size());
    EXPECT_EQ(SpriteRenderer::GetTypeStatic(), animation.registered[0].type);
    EXPECT_EQ(23, animation.registered[0].kind);
    IAnimationBinding& binding = *animation.registered[0].binding;

    CurveBinding curve;
    EXPECT_FALSE(binding.GenerateBinding("m_Sprite", false, curve)) << "float curves bind nothing";
    EXPECT_FALSE(binding.GenerateBinding("m_Color", true, curve));
    ASSERT_TRUE(binding.GenerateBinding("m_Sprite", true, curve));
    EXPECT_EQ(0u, curve.attribute);

    Sprite* first = m_Scene->MakeSprite();
    Sprite* second = m_Scene->MakeSprite();
    SpriteRenderer* renderer = m_Scene->Show(first, Vector3f(0, 0, 0));
    BoundValue bound;
    // BindValue answers with the type of object the binding holds, or null when the target is not
    // a sprite renderer, as the sprite passed further down shows.
    EXPECT_EQ(Sprite::GetTypeStatic(), binding.BindValue(*renderer, curve, bound));
    EXPECT_EQ(first->GetInstanceID(), binding.GetPPtrValue(bound));
    binding.SetPPtrValue(bound, second->GetInstanceID());
    EXPECT_EQ(second, renderer->GetSprite());
    EXPECT_FLOAT_EQ(0.0f, binding.GetFloatValue(bound));
    EXPECT_EQ(nullptr, binding.BindValue(*first, curve, bound)) << "only sprite renderers";

    // The recording interface gets the removal while it is still installed, then the previous one
    // comes back and is registered with again. The recording one is a local, so it must not stay
    // installed.
    SpriteRenderer::CleanupClass();
    EXPECT_EQ((std::vector<int32_t>{23}), animation.unregistered);
    SetAnimationInterface(previous);
    SpriteRenderer::InitializeClass();
}

TEST_F(SpriteRendererTest, ResetAndSmartResetGiveTheDefaults)
{
    Sprite* sprite = m_Scene->MakeSprite(8);
    SpriteRenderer* renderer = m_Scene->Show(sprite, Vector3f(0, 0, 0));
    renderer->SetTiling(kSpriteDrawModeTiled, Vector2f(3, 3), 1, 0.1f);
    renderer->SetMaskInteraction(2);
    renderer->Reset();
    EXPECT_EQ(kSpriteDrawModeSimple, renderer->GetDrawMode());
    EXPECT_FALSE(renderer->IsAdaptiveTiling());
    EXPECT_FLOAT_EQ(0.5f, renderer->GetAdaptiveModeThreshold());
    EXPECT_EQ(Vector2f(1, 1), renderer->GetSize());
    EXPECT_EQ(0, renderer->GetMaskInteraction());

    renderer->SetTiling(kSpriteDrawModeSliced, Vector2f(3, 3), 0, 0.5f);
    renderer->SmartReset();
    EXPECT_EQ(kSpriteDrawModeSimple, renderer->GetDrawMode());
    EXPECT_EQ(Vector2f(1, 1), renderer->GetSize()) << "the 8-pixel sprite at 8 pixels a unit";
    EXPECT_EQ(1, renderer->GetMaterialCount());
}
} // namespace sprite_renderer_tests

namespace sprite_renderer_tests
{
// What the fuzz target does with arbitrary bytes, on every cut of a good stored form: a read
// that runs out reports it, and the renderer stays usable.
TEST_F(SpriteRendererTest, TruncatedStoredFormsFailTheirReadAndLeaveAUsableRenderer)
{
    Sprite* sprite = m_Scene->MakeSprite();
    SpriteRenderer* written = Loose();
    written->SetSprite(sprite->GetInstanceID());
    written->SetTiling(kSpriteDrawModeSliced, Vector2f(2, 3), 1, 0.25f);
    const std::vector<uint8_t> bytes = SettingsTransfer::Write(*written);
    // Steps of 3 cut at each of the four positions within a 4-byte word (0, 3, 6, 9 leave 0, 3, 2,
    // 1), so reads stop inside values as well as between them. The full length is left out, as
    // that read would succeed.
    for (size_t cut = 0; cut < bytes.size(); cut += 3)
    {
        const std::vector<uint8_t> truncated(bytes.begin(), bytes.begin() + std::ptrdiff_t(cut));
        SpriteRenderer* read = Loose();
        EXPECT_FALSE(SettingsTransfer::Read(truncated, *read)) << cut;
        // The failed read may have set some fields and not others, and these calls have to cope
        // with that mix. The result of GetRenderData is unused; getting past the call is the
        // check.
        read->SetSprite(sprite->GetInstanceID());
        read->AwakeFromLoad(kDidLoadFromDisk);
        read->GetRenderData();
        SpriteRenderer* again = Loose();
        EXPECT_TRUE(SettingsTransfer::Read(SettingsTransfer::Write(*read), *again)) << cut;
    }
}
} // namespace sprite_renderer_tests

namespace sprite_renderer_tests
{
TEST_F(SpriteRendererTest, EveryRendererListsItsGeneratedRenderDataOnce)
{
    // The list is global and may hold other renderers' data, so the test compares with this count
    // and not with zero.
    const size_t before = GetNineSliceRenderDataCount();
    SpriteRenderer* renderer = Loose();
    EXPECT_EQ(before + 1, GetNineSliceRenderDataCount());
    SpriteRenderData& own = const_cast<SpriteRenderData&>(renderer->GetOwnRenderData());
    ConsoleCapture capture;
    EXPECT_FALSE(AddNineSliceRenderData(own));
    EXPECT_EQ(1, capture.Count("Attempt to insert 9Slice RenderData twice")) << capture.Text();
    EXPECT_EQ(before + 1, GetNineSliceRenderDataCount()) << "listed once, so one removal leaves nothing behind";
    // Takes out the renderer Loose added last, because it is deleted by hand next and TearDown
    // would delete it again.
    m_Loose.pop_back();
    Object::Delete(renderer);
    EXPECT_EQ(before, GetNineSliceRenderDataCount());
}

// Unloading hands renderers to the deletion thread, whose destructors take their render data off
// the list and let go of it, while the main thread goes on making renderers, walks the list as
// its device is released, and puts its device away and back. None of it may lose, double or
// free an entry of the list under another thread's feet, nor read the device as it goes.
TEST_F(SpriteRendererTest, RenderersDeletedOnTheDeletionThreadLeaveTheListWholeWhileTheMainThreadGoesOn)
{
    const bool wasRunning = IsBatchDeleteThreadRunning();
    StartBatchDeleteThread();
    ASSERT_TRUE(IsBatchDeleteThreadRunning());
    const size_t before = GetNineSliceRenderDataCount();
    // Not made through Loose: the renderers are handed to the deletion thread, and TearDown would
    // delete them a second time.
    SpriteRenderer* kept = Object::Produce<SpriteRenderer>();
    for (int i = 0; i < 64; ++i)
    {
        // The replacement is made before the old renderer is handed over, so adding to the list
        // here can overlap with the removal of earlier ones on the other thread.
        SpriteRenderer* next = Object::Produce<SpriteRenderer>();
        const int32_t id = kept->GetInstanceID();
        BatchDeleteObjects(&id, 1);
        kept = next;
        GetGfxDeviceReleasingCallbacks().Invoke(m_Device);
        m_Device.Uninstall();
        m_Device.Install();
    }
    // Whatever was committed is destroyed before the thread stops.
    StopBatchDeleteThread();
    // 65 renderers were made and 64 handed over, so kept is the one left. The count is exact
    // because the thread has stopped.
    EXPECT_EQ(before + 1, GetNineSliceRenderDataCount());
    Object::Delete(kept);
    EXPECT_EQ(before, GetNineSliceRenderDataCount());
    if (wasRunning)
        StartBatchDeleteThread();
}
} // namespace sprite_renderer_tests
