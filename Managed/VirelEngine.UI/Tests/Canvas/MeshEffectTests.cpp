// Mesh effects on graphics of a native canvas: the shadow's offset copy in its colour (its alpha
// times the vertex's), the outline's four copies, the position written as second texture
// coordinates, the effects applied in component order on the graphic's mesh, on images too, and
// the rebuilds enabling and disabling them ask for.
#include "Managed/VirelEngine.UI/CoreGraphics/Image.h"
#include "Managed/VirelEngine.UI/CoreGraphics/MeshEffects.h"
#include "Managed/VirelEngine.UI/Tests/Canvas/CanvasGraphicTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
using namespace canvastest;
using VirelEngineUI::BaseMeshEffect;
using VirelEngineUI::Outline;
using VirelEngineUI::Shadow;
using VirelEngineUI::UV1FromPosition;

// The second texture coordinates the renderer was handed.
std::vector<Vector2f> SecondCoordinates(const UI::CanvasRenderer& renderer)
{
    // Stays empty both when the renderer has no mesh and when the mesh lacks this channel, so a
    // test checks the size before it indexes.
    std::vector<Vector2f> uvs;
    const SharedMeshContents* mesh = renderer.GetMeshContents();
    if (mesh == nullptr)
        return uvs;
    uint32_t stride = 0;
    // The call fills in the stride, the distance in bytes from one vertex to the next. A null
    // pointer means there is no such channel, and the loop below then doesn't run.
    const uint8_t* data = mesh->vertexData.GetChannelPointer(kShaderChannelTexCoord1, 0, stride);
    for (uint32_t i = 0; data != nullptr && i < mesh->vertexData.GetVertexCount(); ++i)
    {
        Vector2f uv;
        // Copied bytewise because the channel is raw vertex data, with no promise that a Vector2f
        // may be read in place.
        std::memcpy(&uv, data + i * stride, sizeof(uv));
        uvs.push_back(uv);
    }
    return uvs;
}

// The tests compare the vertices handed to the renderer with lists built from the same source
// quad. Order counts in them: the copies an effect adds come before the vertices it was given.
class MeshEffectTest : public CanvasVisualTest
{
protected:
    // A 20 by 10 graphic in half-transparent white, filled through the vertex helper.
    CanvasVisual* Quad20x10()
    {
        // The rect is centred on its origin, so the corners lie at 10 and 5 to either side.
        CanvasVisual* graphic = MakeGraphic("Graphic", 20, 10, s_Current);
        // 128 / 255 comes out as exactly 128 in bytes, where a plain half would be cut to 127 and
        // shift the expected products.
        SetTint(graphic, VE::Color(1, 1, 1, 128.0f / 255.0f));
        return graphic;
    }
    // Effects run in the order they are added, so the order of these calls is part of a test. The
    // class passed has to be the one T stands for.
    template <typename T> T* Effect(CanvasVisual* graphic, OzmirtClass* klass)
    {
        return AddScript<T>(NativeGo(graphic), klass);
    }
    static ::MonoBehaviour& Native(VE::Object* component)
    {
        return *static_cast<::MonoBehaviour*>(static_cast<Object*>(component->m_NativeObject));
    }
    // The source quad's triangle list: (left, bottom), (left, top), (right, top) twice over.
    static std::vector<Vertex> SourceTriangles(uint8_t alpha)
    {
        const std::vector<Vertex> quad = Quad(20, 10, 255, 255, 255, alpha);
        std::vector<Vertex> triangles;
        // Effects work on a triangle list, so the four corners become six vertices, two of them
        // repeated. Without an active shadow or outline the mesh keeps its four.
        for (uint16_t index : kQuadIndices)
            triangles.push_back(quad[index]);
        return triangles;
    }
    // Takes the list by value, so the caller's source stays as it was. The alpha is put in as
    // given, not multiplied: the caller works out the product. Black is the effect colour in the
    // tests that use this.
    static std::vector<Vertex> Shifted(std::vector<Vertex> vertices, float dx, float dy, uint8_t alpha)
    {
        for (Vertex& v : vertices)
        {
            v.x += dx;
            v.y += dy;
            v.r = v.g = v.b = 0;
            v.a = alpha;
        }
        return vertices;
    }
};

TEST_F(MeshEffectTest, AShadowDrawsAnOffsetCopyInItsColourBeneathTheGraphic)
{
    struct Case
    {
        const char* name;
        bool multiply;
        uint8_t shadowAlpha;
    };
    // Shadow alpha 128 over vertices of alpha 128: 128 x 128 / 255 = 64.25, truncated.
    const Case cases[] = {{"times the graphic's alpha", true, 64}, {"its own alpha", false, 128}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CanvasVisual* graphic = Quad20x10();
        Shadow* shadow = Effect<Shadow>(graphic, Shadow::s_Class);
        VE::Color colour(0, 0, 0, 128.0f / 255.0f);
        Call(Shadow::s_Class, "set_shadowColor", shadow, {&colour});
        bool multiply = c.multiply;
        Call(Shadow::s_Class, "set_multiplyGraphicAlpha", shadow, {&multiply});
        Frame();
        // The test sets no offset, so (1, -1) is the one a shadow starts with.
        std::vector<Vertex> expected = Shifted(SourceTriangles(128), 1, -1, c.shadowAlpha);
        const std::vector<Vertex> source = SourceTriangles(128);
        expected.insert(expected.end(), source.begin(), source.end());
        EXPECT_EQ(expected, Read(RendererOf(graphic)).vertices) << "the shadows first, the source on top";
        // Removed at once, so the next case's frame doesn't draw this graphic as well.
        DestroyObjectImmediate(&NativeGo(graphic));
    }
}

TEST_F(MeshEffectTest, AnOutlineDrawsFourDiagonalCopiesThenTheSource)
{
    CanvasVisual* graphic = Quad20x10();
    Outline* outline = Effect<Outline>(graphic, Outline::s_Class);
    VE::Vector2 offset(2, 3);
    // An outline has the shadow's offset property, so the setter is looked up on Shadow and called
    // on the outline.
    Call(Shadow::s_Class, "set_shadowOffset", outline, {&offset});
    Frame();
    const std::vector<Vertex> drawn = Read(RendererOf(graphic)).vertices;
    // Fatal on a wrong size, because the iterator ranges below would otherwise run past the end.
    ASSERT_EQ(30u, drawn.size()) << "five times the six vertices";
    const std::vector<Vertex> source = SourceTriangles(128);
    // The order of the signs is checked too. Each copy is shifted from the source and not from the
    // copy before it: block 1 is vertices 6 to 11, at (2, -3) from the source.
    const float offsets[4][2] = {{2, 3}, {2, -3}, {-2, 3}, {-2, -3}};
    // The default colour's alpha of a half is 127 in bytes: 127 x 128 / 255 = 63.75, truncated.
    for (int block = 0; block < 4; ++block)
    {
        SCOPED_TRACE(block);
        EXPECT_EQ(Shifted(source, offsets[block][0], offsets[block][1], 63),
                  std::vector<Vertex>(drawn.begin() + block * 6, drawn.begin() + block * 6 + 6));
    }
    // The source comes last, vertices 24 to 29, so it is drawn over its copies.
    EXPECT_EQ(source, std::vector<Vertex>(drawn.begin() + 24, drawn.end()));
}

TEST_F(MeshEffectTest, TheShadowOffsetIsKeptWithinItsRangeAndAnEqualOneMarksNothing)
{
    CanvasVisual* graphic = Quad20x10();
    Shadow* shadow = Effect<Shadow>(graphic, Shadow::s_Class);
    // This frame clears the dirty mark left by adding the shadow; without it the check after the
    // setter would prove nothing.
    Frame();
    VE::Vector2 offset(700, -700);
    Call(Shadow::s_Class, "set_shadowOffset", shadow, {&offset});
    EXPECT_EQ(600.0f, shadow->m_EffectDistance.x);
    EXPECT_EQ(-600.0f, shadow->m_EffectDistance.y);
    EXPECT_TRUE(graphic->m_GeometryDirty);
    Frame();
    // 650 is clamped to 600 before it is compared with the held offset, so the two are equal.
    // Compared unclamped, it would ask for a rebuild that changes nothing.
    offset = VE::Vector2(650, -650);
    Call(Shadow::s_Class, "set_shadowOffset", shadow, {&offset});
    EXPECT_FALSE(graphic->m_GeometryDirty) << "clamped to the offset it holds";
}

TEST_F(MeshEffectTest, EffectsRunInComponentOrderAndADisabledOneChangesNothing)
{
    // The position as UV1 after the shadow: the shadow vertices' own, offset positions; before it,
    // the copies carry their sources' coordinates.
    struct Case
    {
        const char* name;
        bool uvFirst;
        Vector2f firstShadowUV;
    };
    // The source's first corner is (-10, -5) and the shadow moves it by (1, -1), to (-9, -6).
    // Coordinates written after the shadow see the moved position; written before, they are copied
    // along with the vertex.
    const Case cases[] = {{"shadow, then position as UV1", false, {-9, -6}},
                          {"position as UV1, then shadow", true, {-10, -5}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CanvasVisual* graphic = Quad20x10();
        if (c.uvFirst)
            Effect<UV1FromPosition>(graphic, UV1FromPosition::s_Class);
        Effect<Shadow>(graphic, Shadow::s_Class);
        if (!c.uvFirst)
            Effect<UV1FromPosition>(graphic, UV1FromPosition::s_Class);
        Frame();
        const std::vector<Vector2f> uvs = SecondCoordinates(RendererOf(graphic));
        // Six shadow vertices and then six of the source, so index 0 is the first shadow vertex
        // and index 6 the source's first.
        ASSERT_EQ(12u, uvs.size());
        EXPECT_EQ(c.firstShadowUV, uvs[0]);
        EXPECT_EQ(Vector2f(-10, -5), uvs[6]) << "the source's own position";
        DestroyObjectImmediate(&NativeGo(graphic));
    }

    CanvasVisual* graphic = Quad20x10();
    Shadow* shadow = Effect<Shadow>(graphic, Shadow::s_Class);
    Outline* outline = Effect<Outline>(graphic, Outline::s_Class);
    UV1FromPosition* uv = Effect<UV1FromPosition>(graphic, UV1FromPosition::s_Class);
    Frame();
    // The shadow turns 6 vertices into 12 and the outline turns those into 60. Writing coordinates
    // adds none.
    ASSERT_EQ(60u, Read(RendererOf(graphic)).vertices.size()) << "twice, then five times";
    for (BaseMeshEffect* effect : {static_cast<BaseMeshEffect*>(shadow), static_cast<BaseMeshEffect*>(outline),
                                   static_cast<BaseMeshEffect*>(uv)})
    {
        // Cleared before each switch, so every effect has to set the mark itself and can't rest on
        // the one before.
        graphic->m_GeometryDirty = false;
        Native(effect).SetEnabled(false);
        EXPECT_TRUE(graphic->m_GeometryDirty) << "disabling rebuilds the mesh";
    }
    Frame();
    // Four vertices and not six: with the shadow and the outline off, the quad isn't expanded into
    // a triangle list.
    EXPECT_EQ(Quad(20, 10, 255, 255, 255, 128), Read(RendererOf(graphic)).vertices) << "the graphic's own quad";
    const std::vector<Vector2f> uvs = SecondCoordinates(RendererOf(graphic));
    ASSERT_EQ(4u, uvs.size());
    // Index 2 is the right top corner of the quad, at (10, 5).
    EXPECT_EQ(Vector2f(10, 5), uvs[2]) << "a disabled position as UV1 still writes it";
    graphic->m_GeometryDirty = false;
    Native(shadow).SetEnabled(true);
    EXPECT_TRUE(graphic->m_GeometryDirty) << "enabling rebuilds it too";
}

TEST_F(MeshEffectTest, AnImagesMeshTakesTheEffectsOnItsObject)
{
    CanvasVisual* image = MakeGraphic("Image", 20, 10, VirelEngineUI::Image::s_Class);
    // Drawn with the canvas material, not the image's default, which this scene has no resources for.
    Invoke(image, "set_CurrentMaterial",
           {ManagedRuntime::GetOrCreateManagedObject(UI::Canvas::GetDefaultCanvasMaterial())});
    // Added to the image's own object, with its default colour and offset, since only the number
    // of vertices is checked.
    Effect<Outline>(image, Outline::s_Class);
    Frame();
    // The image's quad gives six vertices as a triangle list, and the outline makes five times
    // that.
    EXPECT_EQ(30u, Read(RendererOf(image)).vertices.size());
}
} // namespace
