// Canvas renderers: what their setters record and queue, what a sync copies into the renderables
// and the canvas's totals, the material lists and their errors, cull and pop registrations,
// transform changes and the renderer's life in its canvas.

#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ErrorLogCounter.h"
#include "Runtime/Persistent/Testing/ObjectTransferTestSupport.h"
#include "Runtime/Transform/TransformChangeDispatch.h"
#include "Runtime/UI/Tests/CanvasMessageProbe.h"
#include "Runtime/UI/Tests/CanvasTestScene.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{
using UI::Canvas;
using UI::CanvasData;
using UI::CanvasRenderable;
using UI::CanvasRenderer;

// The warnings logged while it lives, each with its context object.
class WarningRecorder
{
public:
    // Keeps its own copy of the text, so a test can read it after the log call has returned and
    // its entry is gone.
    struct Warning
    {
        std::string message;
        int32_t instanceId;
    };
    WarningRecorder()
    {
        // Set before registering, so that the first callback already finds its recorder. The
        // destructor goes the other way: it unregisters, then clears the pointer. One recorder may
        // live at a time, since all of them share this pointer.
        s_Current = this;
        GetGlobalCallbackTable().logMessage.Register(&Record);
    }
    ~WarningRecorder()
    {
        GetGlobalCallbackTable().logMessage.Unregister(&Record);
        s_Current = nullptr;
    }
    std::vector<Warning> warnings;

private:
    // Static because the callback table is given a plain function with no object; s_Current leads
    // it back to the recorder.
    static void Record(const LogEntry* entry, LogType type, bool)
    {
        // Errors and plain messages are passed over. A null message is recorded as an empty
        // string, because a std::string must not be built from a null pointer.
        if (s_Current != nullptr && type == kLogTypeWarning)
            s_Current->warnings.push_back({entry->message != nullptr ? entry->message : "", entry->instanceId});
    }
    static inline WarningRecorder* s_Current = nullptr;
};

// Gives each test the same starting point: one canvas, one renderer with a main slot, nothing
// queued and no dirty bits. Both pointers are borrowed; the scene's TearDown destroys the objects.
class CanvasRendererTest : public CanvasSceneTest
{
protected:
    // An overlay canvas with one registered renderer whose first sync is done.
    void SetUp() override
    {
        m_Canvas = &MakeCanvas("Canvas");
        m_Renderer = &MakeRenderer("Image", m_Canvas->GetGameObject());
        // Sync fills renderables by slot, so the renderer needs its main slot before the first
        // sync, and Main() needs it afterwards.
        RegisterRenderer(*m_Renderer, *m_Canvas);
        // Taking its place under the canvas moved it.
        CanvasRenderer::ProcessTransformChanges();
        Sync(*m_Canvas);
        // Registering and syncing may leave dirty bits behind. Cleared here, any bit a test finds
        // later comes from its own calls.
        m_Canvas->GetRenderData().dirtyBits = 0;
    }
    CanvasData& Data() { return m_Canvas->GetRenderData(); }
    // Valid only while the renderer has its main slot, because the looked-up pointer is
    // dereferenced directly. It looks the slot up anew at each call, so tests call it again after
    // a further sync.
    CanvasRenderable& Main() { return *Data().GetRenderable(m_Renderer->GetMainSlot()); }

    Canvas* m_Canvas = nullptr;
    CanvasRenderer* m_Renderer = nullptr;
};

TEST_F(CanvasRendererTest, SettersRecordTheirChangeBitsAndQueueOnlyWhatChanged)
{
    // The changes made by prepare are synced away before act runs, so bits describes act alone. It
    // is the exact mask expected, not a subset, and 0 also means that the renderer must stay out
    // of the queue.
    struct Case
    {
        const char* name;
        std::function<void(CanvasRendererTest&, CanvasRenderer&)> prepare;
        std::function<void(CanvasRendererTest&, CanvasRenderer&)> act;
        uint32_t bits;
    };
    // A callable that does nothing, as calling an empty std::function would throw.
    const auto nothing = [](CanvasRendererTest&, CanvasRenderer&) {};
    const Rectf clip(1.0f, 2.0f, 30.0f, 40.0f);
    // Every non-zero mask here contains 0x800. Setting an equal value gives 0 for counts,
    // materials, textures, cull and clipping, but colour and mesh are recorded even when nothing
    // differs. Clear's 0xC6D joins the colour, mesh and material masks (0x840 | 0x825 | 0x808 =
    // 0x86D) and adds 0x400.
    const Case cases[] = {
        {"the same colour still rebuilds", nothing,
         [](CanvasRendererTest&, CanvasRenderer& r) { r.SetColor(r.GetColor()); }, 0x840},
        {"a mesh", nothing, [](CanvasRendererTest& t, CanvasRenderer& r) { r.SetMesh(&t.MakeQuads("Quad", 1)); },
         0x825},
        {"no mesh again", nothing, [](CanvasRendererTest&, CanvasRenderer& r) { r.SetMesh(nullptr); }, 0x825},
        {"a new material count", nothing, [](CanvasRendererTest&, CanvasRenderer& r) { r.SetMaterialCount(3); }, 0x808},
        {"the same material count", nothing, [](CanvasRendererTest&, CanvasRenderer& r) { r.SetMaterialCount(0); }, 0},
        {"a new pop material count", nothing, [](CanvasRendererTest&, CanvasRenderer& r) { r.SetPopMaterialCount(1); },
         0x808},
        {"another material", [](CanvasRendererTest&, CanvasRenderer& r) { r.SetMaterialCount(1); },
         [](CanvasRendererTest& t, CanvasRenderer& r) { r.SetMaterial(&t.MakeMaterial(), 0); }, 0x808},
        {"the same material",
         [](CanvasRendererTest& t, CanvasRenderer& r)
         {
             // The count comes first, since index 0 is out of range while the list is empty. The
             // act step cannot see this material, so it finds it again through the id the renderer
             // holds.
             r.SetMaterialCount(1);
             r.SetMaterial(&t.MakeMaterial(), 0);
         },
         [](CanvasRendererTest&, CanvasRenderer& r)
         { r.SetMaterial(static_cast<Material*>(Object::IDToPointer(r.GetMaterialID(0))), 0); },
         0},
        {"null where nothing was", [](CanvasRendererTest&, CanvasRenderer& r) { r.SetMaterialCount(1); },
         [](CanvasRendererTest&, CanvasRenderer& r) { r.SetMaterial(nullptr, 0); }, 0},
        {"a texture", nothing,
         [](CanvasRendererTest& t, CanvasRenderer& r) { r.SetTexture(&t.MakeTexture(4, 4, kTexFormatRGBA32)); }, 0x808},
        {"no texture where there was none", nothing,
         [](CanvasRendererTest&, CanvasRenderer& r) { r.SetTexture(nullptr); }, 0},
        {"the same texture at another size",
         [](CanvasRendererTest& t, CanvasRenderer& r) { r.SetTexture(&t.MakeTexture(4, 4, kTexFormatRGBA32)); },
         [](CanvasRendererTest& t, CanvasRenderer& r)
         {
             // The last asset is the texture that prepare has just made. It grows from 4x4 to 8x16
             // but stays the same object, and the setter is expected to record nothing for that.
             Texture2D& texture = *static_cast<Texture2D*>(t.m_Assets.back());
             texture.InitTexture(8, 16, kTexFormatRGBA32, 0, 1);
             r.SetTexture(&texture);
         },
         0},
        {"an alpha texture", nothing,
         [](CanvasRendererTest& t, CanvasRenderer& r) { r.SetAlphaTexture(&t.MakeTexture(4, 4, kTexFormatAlpha8)); },
         0x808},
        {"cull on", nothing, [](CanvasRendererTest&, CanvasRenderer& r) { r.SetCull(true); }, 0xA00},
        {"cull as it was", nothing, [](CanvasRendererTest&, CanvasRenderer& r) { r.SetCull(false); }, 0},
        {"clipping on", nothing, [clip](CanvasRendererTest&, CanvasRenderer& r) { r.EnableRectClipping(clip); }, 0x810},
        {"clipping to the same rectangle",
         [clip](CanvasRendererTest&, CanvasRenderer& r) { r.EnableRectClipping(clip); },
         [clip](CanvasRendererTest&, CanvasRenderer& r) { r.EnableRectClipping(clip); }, 0},
        {"clipping to another rectangle",
         [clip](CanvasRendererTest&, CanvasRenderer& r) { r.EnableRectClipping(clip); },
         [](CanvasRendererTest&, CanvasRenderer& r) { r.EnableRectClipping(Rectf(1.0f, 2.0f, 30.0f, 41.0f)); }, 0x810},
        {"clipping off", [clip](CanvasRendererTest&, CanvasRenderer& r) { r.EnableRectClipping(clip); },
         [](CanvasRendererTest&, CanvasRenderer& r) { r.DisableRectClipping(); }, 0x810},
        {"clipping off when it was off", nothing,
         [](CanvasRendererTest&, CanvasRenderer& r) { r.DisableRectClipping(); }, 0},
        {"clear", nothing, [](CanvasRendererTest&, CanvasRenderer& r) { r.Clear(); }, 0xC6D},
        {"a pop instruction only regathers", nothing,
         [](CanvasRendererTest&, CanvasRenderer& r) { r.SetHasPopInstruction(true); }, 0},
    };
    // All cases share one renderer, so each must hand it on in its starting state. For example,
    // one case leaves three materials and the next sets the count to 0 expecting no change, which
    // holds only if Clear has emptied the list in between.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.prepare(*this, *m_Renderer);
        Sync(*m_Canvas);
        // Stops the test if the baseline is not empty, as leftover bits would be mistaken for
        // those of act.
        ASSERT_EQ(0u, m_Renderer->GetChangeBits());
        ASSERT_FALSE(IsQueued(*m_Canvas, *m_Renderer));

        c.act(*this, *m_Renderer);
        EXPECT_EQ(c.bits, m_Renderer->GetChangeBits());
        EXPECT_EQ(c.bits != 0, IsQueued(*m_Canvas, *m_Renderer));
        // Clipping, cull, the pop materials and the pop instruction are put back by their own
        // calls besides Clear. Whatever these calls queue is taken by the Sync that precedes the
        // next case's act.
        m_Renderer->Clear();
        m_Renderer->DisableRectClipping();
        m_Renderer->SetCull(false);
        m_Renderer->SetPopMaterialCount(0);
        m_Renderer->SetHasPopInstruction(false);
    }
}

TEST_F(CanvasRendererTest, APopInstructionAsksTheCanvasToRegather)
{
    m_Renderer->SetHasPopInstruction(true);
    EXPECT_NE(0u, Data().dirtyBits & UI::kCanvasDirtyOrder);
    // With the bits at zero, the second call shows that setting the same value again asks for
    // nothing.
    Data().dirtyBits = 0;
    m_Renderer->SetHasPopInstruction(true);
    EXPECT_EQ(0u, Data().dirtyBits);
}

TEST_F(CanvasRendererTest, AMaterialIndexOutOfRangeLogsAndChangesNothing)
{
    Material& material = MakeMaterial();
    // Both material lists must follow the same rule, so the two setters run through the same
    // checks.
    for (bool pop : {false, true})
    {
        if (pop)
            m_Renderer->SetPopMaterialCount(2);
        else
            m_Renderer->SetMaterialCount(2);
        // Takes the bits of the new count, so that the zero expected below speaks for the rejected
        // call alone.
        Sync(*m_Canvas);
        // The nearest indices outside a list of two, whose valid ones are 0 and 1.
        for (int index : {-1, 2})
        {
            SCOPED_TRACE(testing::Message() << "pop " << pop << " index " << index);
            ConsoleCapture console;
            // Made anew for each index, so that one error is expected each time instead of a
            // growing count.
            ErrorLogCounter errors;
            if (pop)
                m_Renderer->SetPopMaterial(&material, index);
            else
                m_Renderer->SetMaterial(&material, index);
            EXPECT_EQ(1, errors.Count());
            EXPECT_EQ("Failed setting material. Index is out of bounds.", errors.Last());
            EXPECT_EQ(0u, m_Renderer->GetChangeBits());
            // An id of 0 stands for an entry without a material. Both entries must still hold it,
            // so the rejected material did not land in a neighbouring one.
            for (int i = 0; i < 2; ++i)
                EXPECT_EQ(0, pop ? m_Renderer->GetPopMaterialID(i) : m_Renderer->GetMaterialID(i));
        }
    }
}

TEST_F(CanvasRendererTest, SyncCopiesTheRendererIntoItsRenderableAndTheCanvasTotals)
{
    Mesh& mesh = MakeQuads("Two", 2);
    Material& first = MakeMaterial();
    // The main texture is Alpha8 and the alpha texture RGBA32, so the alphaOnly flag expected
    // below can only come from the main texture's format.
    Texture2D& texture = MakeTexture(64, 32, kTexFormatAlpha8);
    Texture2D& alpha = MakeTexture(4, 4, kTexFormatRGBA32);
    TransformOf(*m_Renderer).SetLocalPosition(Vector3f(5.0f, 6.0f, 0.0f));
    m_Renderer->SetMesh(&mesh);
    m_Renderer->SetMaterialCount(3);
    m_Renderer->SetMaterial(&first, 0);
    m_Renderer->SetTexture(&texture);
    m_Renderer->SetAlphaTexture(&alpha);
    m_Renderer->SetColor(ColorRGBA(0.5f, 0.25f, 1.0f, 0.75f));
    m_Renderer->EnableRectClipping(Rectf(1.0f, 2.0f, 3.0f, 4.0f));
    // Delivers the move made above before the sync, so that the matrix and bounds are checked at
    // the new position.
    CanvasRenderer::ProcessTransformChanges();
    ASSERT_TRUE(IsQueued(*m_Canvas, *m_Renderer));
    Sync(*m_Canvas);

    EXPECT_EQ(0u, m_Renderer->GetChangeBits());
    EXPECT_FALSE(IsQueued(*m_Canvas, *m_Renderer));
    EXPECT_NE(0u, Data().dirtyBits & UI::kCanvasDirtyGeometry);
    // Two quads of 4 vertices and 6 indices each: 2 * 4 = 8 and 2 * 6 = 12.
    EXPECT_EQ(8u, Data().vertexTotal);
    EXPECT_EQ(12u, Data().indexTotal);

    const CanvasRenderable& r = Main();
    EXPECT_EQ(&mesh.GetContents(), r.meshContents);
    // Two sub-meshes and three material entries: two are drawn, the second without a material.
    EXPECT_EQ(2, r.subMeshCount);
    EXPECT_EQ(first.GetInstanceID(), r.materialIds[0]);
    EXPECT_EQ(0, r.materialIds[1]);
    EXPECT_EQ(6u, r.subMeshes[1].indexCount);
    // MakeQuads starts the indices of quad i at 4 * i, so the second sub-mesh begins at vertex 4.
    EXPECT_EQ(4u, r.subMeshes[1].firstVertex);
    EXPECT_EQ(texture.GetTextureID(), r.texture);
    EXPECT_EQ(alpha.GetTextureID(), r.alphaTexture);
    EXPECT_EQ(1, r.alphaOnly);
    // The texel info holds one over the width, one over the height, the width and the height; the
    // texture is 64 by 32, so swapped sides would show.
    EXPECT_FLOAT_EQ(1.0f / 64.0f, r.texelInfo.x);
    EXPECT_FLOAT_EQ(1.0f / 32.0f, r.texelInfo.y);
    EXPECT_EQ(64.0f, r.texelInfo.z);
    EXPECT_EQ(32.0f, r.texelInfo.w);
    EXPECT_EQ(0.25f, r.color.g);
    EXPECT_EQ(0.75f, r.color.a);
    EXPECT_EQ(1, r.clipEnabled);
    EXPECT_EQ(4.0f, r.clipRect.height);

    // The matrix takes the renderer into the root canvas's space.
    Matrix4x4f expected;
    // The right-hand matrix applies first: from the renderer's space to the world, then from the
    // world to the canvas. Swapping the arguments would give another matrix.
    MultiplyAffineMatrices(m_Canvas->GetWorldToCanvasMatrix(), TransformOf(*m_Renderer).GetLocalToWorldMatrix(),
                           expected);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(expected.m_Data[i], r.matrix.m_Data[i], 1e-5f) << i;
    // The mesh's lower left corner is its local origin, and two quads of size 10 side by side span
    // 20 by 10. With neither rotation nor a scale of its own, the upper corner lies at lo plus
    // (20, 10).
    const Vector3f lo = expected.MultiplyPoint3(Vector3f(0.0f, 0.0f, 0.0f));
    EXPECT_NEAR(lo.x, r.canvasBounds.m_Min.x, 1e-4f);
    EXPECT_NEAR(lo.y + 10.0f, r.canvasBounds.m_Max.y, 1e-4f);
    EXPECT_NEAR(lo.x + 20.0f, r.canvasBounds.m_Max.x, 1e-4f);
    EXPECT_EQ(1, r.flat);
    // These rectangles store some edges negated: rectA has the smallest x as it is and the largest
    // y negated, while rectB has the smallest x negated. Code that fills or compares them must
    // keep to these signs.
    EXPECT_EQ(r.canvasBounds.m_Min.x, r.rectA.x);
    EXPECT_EQ(-r.canvasBounds.m_Max.y, r.rectA.w);
    EXPECT_EQ(-r.canvasBounds.m_Min.x, r.rectB.z);

    // Fewer materials than sub-meshes draw as many sub-meshes as materials.
    m_Renderer->SetMaterialCount(1);
    Sync(*m_Canvas);
    EXPECT_EQ(1, Main().subMeshCount);
    // The mesh reference goes with the mesh; the totals follow.
    m_Renderer->SetMesh(nullptr);
    Sync(*m_Canvas);
    EXPECT_EQ(nullptr, Main().meshContents);
    EXPECT_EQ(0, Main().subMeshCount);
    EXPECT_EQ(0u, Data().vertexTotal);
    EXPECT_EQ(0u, Data().indexTotal);
}

TEST_F(CanvasRendererTest, ARotatedElementIsNotFlat)
{
    m_Renderer->SetMesh(&MakeQuads("Quad", 1));
    // The sine and cosine of 22.5 degrees make a turn of 45 degrees about the y axis. Corners at x
    // = 10 leave the plane of those at x = 0 by about 7, whereas a turn about z would have kept
    // the quad in its plane.
    TransformOf(*m_Renderer).SetLocalRotation(Quaternionf(0.0f, 0.38268343f, 0.0f, 0.92387953f));
    CanvasRenderer::ProcessTransformChanges();
    Sync(*m_Canvas);
    EXPECT_EQ(0, Main().flat);
}

TEST_F(CanvasRendererTest, CulledRenderersCountNothingUntilUnculled)
{
    m_Renderer->SetMesh(&MakeQuads("Quad", 1));
    Sync(*m_Canvas);
    ASSERT_EQ(4u, Data().vertexTotal);
    m_Renderer->SetCull(true);
    Sync(*m_Canvas);
    EXPECT_EQ(0u, Data().vertexTotal);
    EXPECT_EQ(0u, Data().indexTotal);
    EXPECT_EQ(1, Main().cull);
    // The mesh is not set again: the renderer keeps it while culled, and the totals return to 4
    // and 6 from what it still holds.
    m_Renderer->SetCull(false);
    Sync(*m_Canvas);
    EXPECT_EQ(4u, Data().vertexTotal);
    EXPECT_EQ(6u, Data().indexTotal);
    EXPECT_EQ(0, Main().cull);
}

TEST_F(CanvasRendererTest, APopInstructionCountsTwiceAndItsSecondRenderableDrawsThePopMaterials)
{
    CanvasRenderer& mask = MakeRenderer("Mask", m_Canvas->GetGameObject());
    Material& drawn = MakeMaterial();
    Material& undone = MakeMaterial();
    // Must come before RegisterRenderer, which reads this flag to decide whether to register a pop
    // slot as well.
    mask.SetHasPopInstruction(true);
    mask.SetMesh(&MakeQuads("Quad", 1));
    mask.SetMaterialCount(1);
    mask.SetMaterial(&drawn, 0);
    mask.SetPopMaterialCount(1);
    mask.SetPopMaterial(&undone, 0);
    RegisterRenderer(mask, *m_Canvas);
    Sync(*m_Canvas);

    // The fixture's image has one renderable and the mask two. The image has no mesh and adds
    // nothing, so the mask's quad counted twice gives 8 vertices and 12 indices.
    EXPECT_EQ(3u, Data().renderables.size());
    EXPECT_EQ(8u, Data().vertexTotal);
    EXPECT_EQ(12u, Data().indexTotal);
    const CanvasRenderable& first = *Data().GetRenderable(mask.GetMainSlot());
    const CanvasRenderable& second = *Data().GetRenderable(mask.GetPopSlot());
    EXPECT_EQ(drawn.GetInstanceID(), first.materialIds[0]);
    EXPECT_EQ(undone.GetInstanceID(), second.materialIds[0]);
    EXPECT_EQ(1, second.subMeshCount);
    // Both renderables point at the same contents; the mesh data is not duplicated for the pop.
    EXPECT_EQ(first.meshContents, second.meshContents);
}

TEST_F(CanvasRendererTest, AMeshWithMoreThanEightSubMeshesWarnsAndDrawsItsFirstEight)
{
    Mesh& mesh = MakeQuads("Nine", 9);
    ConsoleCapture console;
    // Created after the mesh, so that just the warnings logged from here on count. The one
    // expected comes from SetMesh itself, before any sync.
    WarningRecorder recorder;
    m_Renderer->SetMesh(&mesh);
    ASSERT_EQ(1u, recorder.warnings.size());
    EXPECT_EQ("Mesh 'Nine' has more than the 8 submeshes. Extra submeshes will be ignored.",
              recorder.warnings[0].message);
    EXPECT_EQ(mesh.GetInstanceID(), recorder.warnings[0].instanceId);
    // Nine materials, so that the limit of eight does not come from a short material list. The
    // ninth quad is left out of the totals too: 8 * 4 = 32 and 8 * 6 = 48.
    m_Renderer->SetMaterialCount(9);
    Sync(*m_Canvas);
    EXPECT_EQ(8, Main().subMeshCount);
    EXPECT_EQ(32u, Data().vertexTotal);
    EXPECT_EQ(48u, Data().indexTotal);
}

TEST_F(CanvasRendererTest, AnInactiveRendererKeepsItsChangesUnlessAskedToSyncEvenInactive)
{
    // Red first, then green while inactive, so the green channel tells which colour reached the
    // renderable: 0 for the old one, 1 for the new one.
    m_Renderer->SetColor(ColorRGBA(1.0f, 0.0f, 0.0f, 1.0f));
    m_Renderer->SetMesh(&MakeQuads("Quad", 1));
    Sync(*m_Canvas);
    m_Renderer->GetGameObject().SetActive(false);
    m_Renderer->SetColor(ColorRGBA(0.0f, 1.0f, 0.0f, 1.0f));
    Sync(*m_Canvas);
    // The sync passes over the inactive renderer without dropping its bits, so the colour change
    // is still pending.
    EXPECT_EQ(0x840u, m_Renderer->GetChangeBits());
    EXPECT_EQ(0.0f, Main().color.g);

    // Clearing reaches the renderable even now: its white colour and no mesh.
    m_Renderer->Clear();
    Sync(*m_Canvas);
    EXPECT_EQ(0u, m_Renderer->GetChangeBits());
    EXPECT_EQ(1.0f, Main().color.g);
    EXPECT_EQ(nullptr, Main().meshContents);
}

TEST_F(CanvasRendererTest, AMovedRendererHasMovedUntilTheNextSync)
{
    // Guards against a move left over from the fixture, which would make the check after
    // SetLocalPosition pass by itself.
    ASSERT_FALSE(m_Renderer->GetHasMoved());
    TransformOf(*m_Renderer).SetLocalPosition(Vector3f(3.0f, 0.0f, 0.0f));
    // The test does not call ProcessTransformChanges first, so the answer must already be right
    // directly after the transform was set.
    EXPECT_TRUE(m_Renderer->GetHasMoved());
    EXPECT_EQ(0x813u, m_Renderer->GetChangeBits());
    EXPECT_TRUE(IsQueued(*m_Canvas, *m_Renderer));
    Sync(*m_Canvas);
    EXPECT_FALSE(m_Renderer->GetHasMoved());
}

// Pixel-perfect content is laid out again when it moves: the renderer's game object hears of it
// under a screen canvas whose pixel-perfect owner asks for it, never under a world canvas.
TEST_F(CanvasRendererTest, AMoveOnAPixelPerfectScreenCanvasTellsTheLayout)
{
    // Each case moves one element once and expects the given number of messages. A nested canvas
    // decides with its own flag when it overrides, otherwise with the root's, and a world root
    // expects none even when pixel-perfect.
    struct Case
    {
        const char* name;
        int renderMode;
        bool rootPixelPerfect;
        // A nested canvas between the root and the renderer; with its own flag when it overrides.
        bool nested;
        bool nestedOverrides;
        bool nestedPixelPerfect;
        int messages;
    };
    const Case cases[] = {
        {"pixel-perfect overlay", UI::kCanvasOverlay, true, false, false, false, 1},
        {"plain overlay", UI::kCanvasOverlay, false, false, false, false, 0},
        {"pixel-perfect world canvas", UI::kCanvasWorld, true, false, false, false, 0},
        {"nested canvas taking the root's flag", UI::kCanvasOverlay, true, true, false, false, 1},
        {"nested canvas overriding the root's flag", UI::kCanvasOverlay, true, true, true, false, 0},
        {"nested canvas overriding a plain root", UI::kCanvasOverlay, false, true, true, true, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case builds its own root, so no flag carries over. The earlier ones stay alive
        // until TearDown.
        Canvas& root = MakeCanvas("Root", nullptr, c.renderMode);
        root.SetOwnPixelPerfect(c.rootPixelPerfect);
        Canvas* holder = &root;
        if (c.nested)
        {
            holder = &MakeCanvas("Nested", &root.GetGameObject());
            holder->SetOverridePixelPerfect(c.nestedOverrides);
            holder->SetOwnPixelPerfect(c.nestedPixelPerfect);
        }
        GameObject& element =
            MakeObject("Element", {"RectTransform", "CanvasRenderer", "CanvasMessageProbe"}, &holder->GetGameObject());
        CanvasMessageProbe& probe = *element.QueryComponent<CanvasMessageProbe>();
        // Taking its place under the canvas was a move of its own.
        CanvasRenderer::ProcessTransformChanges();
        // RegisterRenderer is not called here; the element finds its canvas through its transform
        // changes. It must be the nearest one, or the nested cases would test the root instead.
        ASSERT_EQ(holder, element.QueryComponent<CanvasRenderer>()->GetCanvas());
        probe.dimensionsChanges = 0;

        TransformOf(element).SetLocalPosition(Vector3f(2.5f, 1.0f, 0.0f));
        CanvasRenderer::ProcessTransformChanges();
        EXPECT_EQ(c.messages, probe.dimensionsChanges);
        // Reported once: a later update without a move says nothing.
        CanvasRenderer::ProcessTransformChanges();
        EXPECT_EQ(c.messages, probe.dimensionsChanges);
    }
}

TEST_F(CanvasRendererTest, ANewFatherFindsTheCanvasAboveIt)
{
    Canvas& other = MakeCanvas("Other");
    // Making the canvas may have marked it dirty; cleared, the bit checked below can only come
    // from the new child.
    other.GetRenderData().dirtyBits = 0;
    TransformOf(*m_Renderer).SetParent(&TransformOf(other));
    CanvasRenderer::ProcessTransformChanges();
    EXPECT_EQ(&other, m_Renderer->GetCanvas());
    // Both canvases regather: the old one drops the renderer, the new one takes it.
    EXPECT_NE(0u, other.GetRenderData().dirtyBits & UI::kCanvasDirtyOrder);
    EXPECT_NE(0u, Data().dirtyBits & UI::kCanvasDirtyOrder);

    // Without any canvas above it, the renderer keeps its changes for when it finds one.
    Data().dirtyBits = 0;
    TransformOf(*m_Renderer).SetParent(nullptr);
    CanvasRenderer::ProcessTransformChanges();
    EXPECT_EQ(nullptr, m_Renderer->GetCanvas());
    EXPECT_NE(0u, Data().dirtyBits & UI::kCanvasDirtyOrder);
}

TEST_F(CanvasRendererTest, ANewSiblingOrderRegathersTheCanvas)
{
    // A second child is needed for index 1 to be a different place. Its arrival may dirty the
    // canvas, hence the clearing before the order changes.
    MakeRenderer("Second", m_Canvas->GetGameObject());
    Data().dirtyBits = 0;
    TransformOf(*m_Renderer).SetSiblingIndex(1);
    CanvasRenderer::ProcessTransformChanges();
    EXPECT_NE(0u, Data().dirtyBits & UI::kCanvasDirtyOrder);
}

TEST_F(CanvasRendererTest, ACanvasThatGoesAwayTakesTheRegistrationsWithIt)
{
    m_Renderer->SetMesh(&MakeQuads("Quad", 1));
    Sync(*m_Canvas);
    const SharedMeshContents* contents = m_Renderer->GetMeshContents();
    // The mesh asset outlives the disabling and keeps its contents alive, so the pointer may still
    // be read afterwards. The count drops by one, for the renderable's reference; the renderer
    // still holds its own.
    const int held = contents->GetRefCount();
    m_Canvas->SetEnabled(false);
    EXPECT_EQ(nullptr, m_Renderer->GetCanvas());
    EXPECT_FALSE(m_Renderer->GetMainSlot().IsRegistered());
    EXPECT_EQ(held - 1, contents->GetRefCount());
    m_Canvas->SetEnabled(true);
}

TEST_F(CanvasRendererTest, ADestroyedRendererLeavesANullSlotAndReleasesItsMesh)
{
    CanvasRenderer& second = MakeRenderer("Second", m_Canvas->GetGameObject());
    Mesh& mesh = MakeQuads("Quad", 1);
    second.SetMesh(&mesh);
    RegisterRenderer(second, *m_Canvas);
    Sync(*m_Canvas);
    const int held = mesh.GetContents().GetRefCount();
    ASSERT_EQ(2u, Data().slots.size());
    // TearDown looks objects up by id, so one destroyed early is skipped there.
    DestroyObjectImmediate(&second.GetGameObject());
    // The slot is emptied and not erased: both arrays keep their size of 2, so the first
    // renderer's slot index still fits. The order bit asks for the regather.
    EXPECT_EQ(nullptr, Data().slots[1]);
    EXPECT_EQ(2u, Data().renderables.size());
    EXPECT_EQ(nullptr, Data().renderables[1].meshContents);
    // The renderer's own reference and its renderable's are both gone.
    EXPECT_EQ(held - 2, mesh.GetContents().GetRefCount());
    EXPECT_NE(0u, Data().dirtyBits & UI::kCanvasDirtyOrder);
}

TEST(CanvasRendererStoredForm, OnlyTheComponentsFieldsInEveryTransfer)
{
    CanvasRenderer* renderer = Object::Produce<CanvasRenderer>();
    const TypeTree tree = SettingsTransfer::Tree(*renderer);
    // Colour, mesh, materials, clipping and cull are not stored, so they have to be set again
    // after a load.
    EXPECT_EQ(std::vector<std::string>{"m_GameObject:PPtr<GameObject>"}, SettingsTransfer::RootFields(tree));
    const std::vector<uint8_t> bytes = SettingsTransfer::Write(*renderer);
    // The checked read is also given the type tree, the plain one just the bytes. Both must
    // produce an object that writes the same bytes again.
    for (bool checked : {false, true})
    {
        CanvasRenderer* read = Object::Produce<CanvasRenderer>();
        EXPECT_TRUE(checked ? SettingsTransfer::CheckedRead(bytes, tree, *read) : SettingsTransfer::Read(bytes, *read));
        EXPECT_EQ(bytes, SettingsTransfer::Write(*read));
        DestroySingleObject(read);
    }
    DestroySingleObject(renderer);
}
} // namespace
