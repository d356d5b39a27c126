// Images on a native canvas: sprites made here over small textures, an Image on a game object
// below an overlay canvas, rebuilt by the canvas rebuild queue; the meshes are read back from the
// canvas renderer, the other answers through the script members.
#include "Managed/VirelEngine.UI/Tests/Canvas/CanvasGraphicTestSupport.h"
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Managed/VirelEngine.UI/CoreGraphics/Image.h"
#include "Managed/VirelEngine.UI/CoreGraphics/VertexHelper.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/SpritesAndTextures.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"
#include "Managed/VirelEngine/UIModule.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Renderers/Sprite.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Transform/RectTransform.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>
#include <string>
#include <vector>

// A namespace of its own: the canvas tests are compiled as one unit.
namespace imagetest
{
namespace VE = VirelEngine;
using canvastest::Read;
using canvastest::Vertex;
using virelenginetest::Call;
using virelenginetest::CallResult;
using virelenginetest::ClassNameOf;
using virelenginetest::MessageOf;
using VirelEngineUI::Image;

// Checks the meshes, sizes, hit answers and dirty flags of images against figures worked out by
// hand. Helpers make textures and sprites of known measures and call the image's members by name,
// with virtual dispatch. A mesh is had by marking the geometry dirty, running a frame and reading
// the canvas renderer; the vertices are then reduced to boxes or to an area for comparison with a
// table. Setters therefore come before the mesh is read. Tests of the dirty flags run a frame
// first, so that they see only what the next setter marks.
struct Box
{
    float x0, y0, x1, y1;
};
// Lets a failed comparison print the box it got.
std::ostream& operator<<(std::ostream& out, const Box& b)
{
    return out << "[" << b.x0 << "," << b.y0 << " .. " << b.x1 << "," << b.y1 << "]";
}

// The quads of a mesh of quads: their position and UV boxes.
struct Quad
{
    Box position, uv;
};
// Takes the vertices four at a time, whatever order the corners come in; fewer than four left over
// at the end are dropped.
std::vector<Quad> QuadsOf(const std::vector<Vertex>& vertices)
{
    std::vector<Quad> quads;
    for (size_t i = 0; i + 3 < vertices.size(); i += 4)
    {
        // Starts from the first corner rather than from zero, which would stretch a box lying
        // wholly on the positive side: 75 to 100 would come out as 0 to 100.
        Quad q{{vertices[i].x, vertices[i].y, vertices[i].x, vertices[i].y},
               {vertices[i].u, vertices[i].v, vertices[i].u, vertices[i].v}};
        for (size_t k = i; k < i + 4; ++k)
        {
            q.position = {std::min(q.position.x0, vertices[k].x), std::min(q.position.y0, vertices[k].y),
                          std::max(q.position.x1, vertices[k].x), std::max(q.position.y1, vertices[k].y)};
            q.uv = {std::min(q.uv.x0, vertices[k].u), std::min(q.uv.y0, vertices[k].v),
                    std::max(q.uv.x1, vertices[k].u), std::max(q.uv.y1, vertices[k].v)};
        }
        quads.push_back(q);
    }
    return quads;
}

void ExpectBox(const Box& expected, const Box& actual, const char* what)
{
    EXPECT_NEAR(expected.x0, actual.x0, 1e-4f) << what << " " << actual;
    EXPECT_NEAR(expected.y0, actual.y0, 1e-4f) << what << " " << actual;
    EXPECT_NEAR(expected.x1, actual.x1, 1e-4f) << what << " " << actual;
    EXPECT_NEAR(expected.y1, actual.y1, 1e-4f) << what << " " << actual;
}

// The area a mesh of triangles covers.
float AreaOf(const canvastest::Contents& contents)
{
    // Triangles that overlap are counted twice, so a mesh that covers a place twice comes out
    // larger than the area expected.
    float area = 0.0f;
    for (size_t i = 0; i + 2 < contents.indices.size(); i += 3)
    {
        const Vertex& a = contents.vertices[contents.indices[i]];
        const Vertex& b = contents.vertices[contents.indices[i + 1]];
        const Vertex& c = contents.vertices[contents.indices[i + 2]];
        // Half the cross product of two edges; fabs makes the winding irrelevant. The corners
        // (0,0), (50,0) and (0,50) give 2500 / 2 = 1250.
        area += std::fabs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) * 0.5f;
    }
    return area;
}

struct SpriteShape
{
    float width, height;            // the sprite's rect
    Vector4f border = {0, 0, 0, 0}; // left, bottom, right, top
    // Equal to the canvas's own 100, so by default one sprite pixel is one canvas unit.
    float pixelsPerUnit = 100.0f;
    Vector2f padding = {0, 0}; // trimmed at the left and bottom (the texture rect shrinks by it)
};

class ImageTest : public canvastest::CanvasVisualTest
{
protected:
    void SetUp() override
    {
        CanvasVisualTest::SetUp();
        ASSERT_NE(nullptr, Image::s_Class);
    }
    Image* MakeImage(float width, float height, Vector2f pivot = Vector2f(0.5f, 0.5f))
    {
        Image* image = reinterpret_cast<Image*>(MakeGraphic("Image", width, height, Image::s_Class));
        // Mesh positions are measured from the pivot: a width of 40 runs from -20 to 20 with the
        // pivot in the middle and from 0 to 40 with it at the left.
        RectOf(image).SetPivot(pivot);
        return image;
    }
    // A texture of the size, each texel's alpha its column times 255 / (width - 1), red 255.
    Texture2D* MakeTexture(int width, int height, bool readable = true)
    {
        Texture2D* texture = Track(CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
        EXPECT_TRUE(texture->InitTexture(width, height, kTexFormatRGBA32, 0, 1));
        uint8_t* texels = texture->GetRawImageDataForWrite();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                uint8_t* t = texels + (y * width + x) * 4;
                t[0] = 255;
                t[1] = t[2] = 0;
                // For a width of 64, column 0 gets 0, column 32 gets 32 * 255 / 63 = 129 and
                // column 63 gets 255. A single column is opaque, which also avoids dividing by 0.
                t[3] = uint8_t(width > 1 ? x * 255 / (width - 1) : 255);
            }
        // Clamping matters to the tiled tests: a borderless sprite of a repeating texture is drawn
        // as one quad instead of separate tiles.
        texture->GetSettings().m_WrapU = texture->GetSettings().m_WrapV = 1; // clamp
        texture->Apply(false, false);
        // Comes last, once the texels have been written and applied.
        texture->SetIsReadable(readable);
        return texture;
    }
    // A sprite over the whole of a texture of its size (less the padding).
    VE::Sprite* MakeSprite(const SpriteShape& shape, Texture2D* texture = nullptr)
    {
        // A texture needs at least one texel each way, so a sprite of 0.4 by 0.3 or of no height
        // still gets one to stand on.
        if (texture == nullptr)
            texture = MakeTexture(int(std::max(1.0f, shape.width)), int(std::max(1.0f, shape.height)));
        Sprite* sprite = Track(Object::Produce<Sprite>());
        sprite->SetRect(Rectf(0, 0, shape.width, shape.height));
        sprite->SetBorder(shape.border);
        sprite->SetPixelsToUnits(shape.pixelsPerUnit);
        SpriteRenderData& data = sprite->GetRenderData();
        data.texture = PPtr<Texture2D>(texture);
        // The rect is given as corner and size. A 64 by 32 sprite with padding (8, 4) gets (8, 4,
        // 56, 28), so its UVs start at 8 / 64 = 4 / 32 = 0.125.
        data.textureRect =
            Rectf(shape.padding.x, shape.padding.y, shape.width - shape.padding.x, shape.height - shape.padding.y);
        data.textureRectOffset = shape.padding;
        return reinterpret_cast<VE::Sprite*>(ManagedRuntime::GetOrCreateManagedObject(sprite));
    }
    // The image's member of that name and parameter count, or its base's, as a call dispatches it.
    static CallResult Invoke(Image* image, const char* name, std::initializer_list<void*> args = {})
    {
        OzmirtMethod* method = nullptr;
        // Goes from Image up through its parents and stops at the first match, since members such
        // as MarkGeometryDirty need not be declared on Image itself.
        for (OzmirtClass* k = Image::s_Class; k != nullptr && method == nullptr; k = ozmirt_class_get_parent(k))
            method = virelenginetest::FindMethod(k, name, int(args.size()));
        EXPECT_NE(nullptr, method) << name;
        // The expectation above has already failed the test; returning an empty result keeps the
        // null method from being called.
        if (method == nullptr)
            return CallResult{};
        // The method found may be a base declaration, so the object is asked which override it
        // really runs.
        CallResult result = Call(ozmirt_object_get_virtual_method(&image->header, method), image, args);
        EXPECT_EQ(nullptr, result.exception)
            << name << ": " << ClassNameOf(result.exception) << ": " << MessageOf(result.exception);
        return result;
    }
    static float InvokeFloat(Image* image, const char* name)
    {
        const CallResult result = Invoke(image, name);
        float value = 0.0f;
        // The float's bits lie in the integer result, so they are copied; a cast would convert the
        // number instead.
        std::memcpy(&value, &result.value, sizeof(value));
        return value;
    }
    static UI::RectTransform& RectOf(Image* image) { return *NativeGo(image).QueryComponent<UI::RectTransform>(); }
    static canvastest::Contents Mesh(Image* image)
    {
        // Forces a rebuild even when a test has written a field or a texture setting directly,
        // which no setter has noticed.
        Invoke(image, "MarkGeometryDirty");
        Frame();
        return Read(RendererOf(image));
    }
    static void SetSprite(Image* image, VE::Sprite* sprite) { Invoke(image, "set_sprite", {sprite}); }
    // A value argument is passed by address and a sprite as the object itself; the parameter lives
    // until the call returns.
    static void SetInt(Image* image, const char* setter, int32_t value) { Invoke(image, setter, {&value}); }
    static void SetBool(Image* image, const char* setter, bool value) { Invoke(image, setter, {&value}); }
    static void SetFloat(Image* image, const char* setter, float value) { Invoke(image, setter, {&value}); }
};

TEST_F(ImageTest, WithoutASpriteItDrawsTheWhiteFullRectQuadAndEveryPointIsAHit)
{
    Image* image = MakeImage(40, 20);
    const canvastest::Contents contents = Mesh(image);
    ASSERT_EQ(4u, contents.vertices.size());
    const std::vector<Quad> quads = QuadsOf(contents.vertices);
    ExpectBox({-20, -10, 20, 10}, quads[0].position, "position");
    ExpectBox({0, 0, 1, 1}, quads[0].uv, "uv");
    EXPECT_EQ(UI::Canvas::GetDefaultCanvasMaterial()->GetInstanceID(), RendererOf(image).GetMaterialID(0));
    EXPECT_EQ(ManagedRuntime::GetOrCreateManagedObject(GetBuiltinWhiteTexture()),
              Invoke(image, "get_MainTexture").reference);
    // With no sprite there is no native size to prefer.
    EXPECT_FLOAT_EQ(0.0f, InvokeFloat(image, "get_PreferredWidth"));
    EXPECT_FLOAT_EQ(0.0f, InvokeFloat(image, "get_PreferredHeight"));
    SetFloat(image, "set_alphaHitTestMinimumThreshold", 0.5f);
    // Far outside the 40 by 20 image and with a threshold set: without a sprite there is no alpha
    // to sample, and IsValid does not check the rect itself.
    VE::Vector2 point(1000.0f, 1000.0f);
    VE::Camera* camera = nullptr;
    EXPECT_TRUE(Invoke(image, "IsValid", {&point, camera}).AsBool());
}

TEST_F(ImageTest, TheSimpleMeshTrimsThePaddingAndKeepsTheAspectAtThePivot)
{
    // The boxes follow from the pivot. A 64 by 32 sprite kept in proportion in a 100 by 100 rect
    // is 100 by 50: y runs from -25 to 25 about a middle pivot and from 0 to 50 over a bottom one.
    // A 32 by 64 sprite becomes 50 by 100, from x 0 with the pivot at the left. The padded rect
    // spans -32 to 32 and -16 to 16, and padding (8, 4) moves its left to -24 and its bottom to
    // -12.
    struct Case
    {
        const char* name;
        SpriteShape sprite;
        float width, height;
        Vector2f pivot;
        bool keepAspect;
        Box position, uv;
    } cases[] = {
        {"stretched", {64, 32}, 100, 100, {0.5f, 0.5f}, false, {-50, -50, 50, 50}, {0, 0, 1, 1}},
        {"wide, centred", {64, 32}, 100, 100, {0.5f, 0.5f}, true, {-50, -25, 50, 25}, {0, 0, 1, 1}},
        {"wide, pivot at the bottom", {64, 32}, 100, 100, {0.5f, 0.0f}, true, {-50, 0, 50, 50}, {0, 0, 1, 1}},
        {"tall, pivot at the left", {32, 64}, 100, 100, {0.0f, 0.5f}, true, {0, -50, 50, 50}, {0, 0, 1, 1}},
        {"padded",
         {64, 32, {0, 0, 0, 0}, 100, {8, 4}},
         64,
         32,
         {0.5f, 0.5f},
         false,
         {-24, -12, 32, 16},
         {0.125f, 0.125f, 1, 1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Image* image = MakeImage(c.width, c.height, c.pivot);
        SetSprite(image, MakeSprite(c.sprite));
        SetBool(image, "set_keepAspect", c.keepAspect);
        const canvastest::Contents contents = Mesh(image);
        // Fatal on purpose, because the first quad is read below without another check.
        ASSERT_EQ(4u, contents.vertices.size());
        // Two triangles that share the diagonal from corner 0 to corner 2.
        EXPECT_EQ((std::vector<uint16_t>{0, 1, 2, 2, 3, 0}), contents.indices);
        const Quad quad = QuadsOf(contents.vertices)[0];
        ExpectBox(c.position, quad.position, "position");
        ExpectBox(c.uv, quad.uv, "uv");
        EXPECT_EQ(255, contents.vertices[0].a);
    }
}

TEST_F(ImageTest, TheSlicedMeshShrinksItsBordersInProportionWhereTheRectIsSmaller)
{
    const SpriteShape bordered = {30, 30, {10, 10, 10, 10}};
    // At 90 wide the 10 pixel borders fit, so the inner edges lie at -35 and 35. At 10 wide the
    // borders want 20, are halved to 5 each and meet at 0. At 12 by 60 only the columns shrink, to
    // 6 each, while the rows keep their 10.
    struct Case
    {
        const char* name;
        float width, height;
        bool drawCenter;
        std::vector<float> columns, rows; // the cells' edges
    } cases[] = {
        {"roomy", 90, 60, true, {-45, -35, 35, 45}, {-30, -20, 20, 30}},
        {"smaller than its borders, with the centre", 10, 10, true, {-5, 0, 0, 5}, {-5, 0, 0, 5}},
        {"smaller than its borders, without", 10, 10, false, {-5, 0, 0, 5}, {-5, 0, 0, 5}},
        {"narrow only", 12, 60, false, {-6, 0, 0, 6}, {-30, -20, 20, 30}},
    };
    // Borders of 10 on a 30 pixel sprite cut the UVs at thirds, and these stay put even where the
    // borders on screen shrink.
    const float uvEdges[4] = {0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Image* image = MakeImage(c.width, c.height);
        SetSprite(image, MakeSprite(bordered));
        SetInt(image, "set_drawMode", VirelEngineUI::kImageSliced);
        SetBool(image, "set_drawCenter", c.drawCenter);
        const std::vector<Quad> quads = QuadsOf(Mesh(image).vertices);
        // Cells squeezed to no width or height are still in the mesh, so the count depends on the
        // centre alone.
        ASSERT_EQ(c.drawCenter ? 9u : 8u, quads.size());
        // Column by column, bottom to top; no two cells overlap.
        size_t n = 0;
        for (int x = 0; x < 3; ++x)
            for (int y = 0; y < 3; ++y)
            {
                // The centre takes no place in the mesh, so n must not advance for it.
                if (!c.drawCenter && x == 1 && y == 1)
                    continue;
                const std::string cell = "cell " + std::to_string(x) + "," + std::to_string(y);
                ExpectBox({c.columns[x], c.rows[y], c.columns[x + 1], c.rows[y + 1]}, quads[n].position, cell.c_str());
                ExpectBox({uvEdges[x], uvEdges[y], uvEdges[x + 1], uvEdges[y + 1]}, quads[n].uv, cell.c_str());
                ++n;
            }
    }

    // Without a border a sliced image draws as a simple one that keeps no aspect.
    Image* sliced = MakeImage(80, 20);
    Image* simple = MakeImage(80, 20);
    VE::Sprite* plain = MakeSprite({64, 32, {0, 0, 0, 0}, 100, {4, 2}});
    SetSprite(sliced, plain);
    SetSprite(simple, plain);
    SetInt(sliced, "set_drawMode", VirelEngineUI::kImageSliced);
    // Would show if it were obeyed: a sprite of 64 by 32 kept in proportion in 80 by 20 would be
    // only 40 wide.
    SetBool(sliced, "set_keepAspect", true);
    EXPECT_EQ(Mesh(simple).vertices, Mesh(sliced).vertices);
}

TEST_F(ImageTest, TheTiledMeshEndsWithPartialTilesOrRepeatsARepeatingTexture)
{
    const SpriteShape tile = {20, 20};
    Image* image = MakeImage(50, 30, Vector2f(0, 0));
    VE::Sprite* sprite = MakeSprite(tile);
    SetSprite(image, sprite);
    SetInt(image, "set_drawMode", VirelEngineUI::kImageTiled);
    const std::vector<Quad> quads = QuadsOf(Mesh(image).vertices);
    ASSERT_EQ(6u, quads.size()) << "three columns of two rows";
    // A width of 50 holds two tiles of 20 and one of 10, and a height of 30 one of 20 and one of
    // 10. The cut tiles show half the texture, so their UVs end at 0.5 instead of being squeezed
    // to 1.
    const Box expected[6][2] = {
        {{0, 0, 20, 20}, {0, 0, 1, 1}},     {{20, 0, 40, 20}, {0, 0, 1, 1}},     {{40, 0, 50, 20}, {0, 0, 0.5f, 1}},
        {{0, 20, 20, 30}, {0, 0, 1, 0.5f}}, {{20, 20, 40, 30}, {0, 0, 1, 0.5f}}, {{40, 20, 50, 30}, {0, 0, 0.5f, 0.5f}},
    };
    for (size_t i = 0; i < quads.size(); ++i)
    {
        ExpectBox(expected[i][0], quads[i].position, "tile");
        ExpectBox(expected[i][1], quads[i].uv, "tile uv");
    }

    // An unpacked borderless sprite of a repeating texture: one quad, its UVs beyond 0..1.
    Texture2D* texture =
        static_cast<Sprite*>(static_cast<Object*>(sprite->m_NativeObject))->GetRenderData().GetTexture();
    // Written to the texture behind the image's back; the next Mesh call marks the geometry dirty
    // and picks it up.
    texture->GetSettings().m_WrapU = texture->GetSettings().m_WrapV = 0;
    const std::vector<Quad> repeated = QuadsOf(Mesh(image).vertices);
    ASSERT_EQ(1u, repeated.size());
    ExpectBox({0, 0, 50, 30}, repeated[0].position, "repeated");
    // The rect over the tile size: 50 / 20 = 2.5 and 30 / 20 = 1.5.
    ExpectBox({0, 0, 2.5f, 1.5f}, repeated[0].uv, "repeated uv");
    // Without borders the centre is all there is, so leaving it out empties the mesh.
    SetBool(image, "set_drawCenter", false);
    EXPECT_TRUE(Mesh(image).vertices.empty());
}

TEST_F(ImageTest, ATiledImageOverTheVertexLimitLogsOnceAndDrawsFewerLargerTilesOfTheSameShape)
{
    // Each case wants far more than the limit. At 0.2 a tile, 400 by 100 is 2000 by 500 tiles, or
    // four million vertices. The strip wants 500000 by 5 tiles; bringing that down to about 16250
    // in proportion would multiply both by 0.08 and leave 0.4 of a row. With borders of 2 the
    // tiled middle is 16 pixels, or 0.16 units, and the 12000 units of edge of the last case alone
    // want 75000 quads.
    struct Case
    {
        const char* name;
        float width, height;
        Vector4f border;
        bool drawCenter;
    } cases[] = {
        {"square tiles over a wide rect", 400, 100, {0, 0, 0, 0}, true},
        {"with a border", 400, 100, {2, 2, 2, 2}, true},
        // Capping in proportion would leave less than one row here.
        {"a long thin strip", 100000, 1, {0, 0, 0, 0}, true},
        {"borders alone", 4000, 2000, {2, 2, 2, 2}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // 20 pixels at 10000 a unit on a canvas of 100: tiles of a fifth of a unit.
        Image* image = MakeImage(c.width, c.height, Vector2f(0, 0));
        SetSprite(image, MakeSprite({20, 20, c.border, 10000}));
        SetInt(image, "set_drawMode", VirelEngineUI::kImageTiled);
        SetBool(image, "set_drawCenter", c.drawCenter);
        // Capturing starts after the setters, so the count below covers this one rebuild.
        ConsoleCapture console;
        const canvastest::Contents contents = Mesh(image);
        const std::string text = console.Text();
        // Counts the occurrences by searching on from one character past the last match; more than
        // one would mean that the warning is repeated within a rebuild.
        size_t logged = 0;
        for (size_t at = text.find("larger tiles"); at != std::string::npos; at = text.find("larger tiles", at + 1))
            ++logged;
        EXPECT_EQ(1u, logged) << text;
        EXPECT_NE(std::string::npos, text.find("'Image'")) << "the object is named";
        ASSERT_FALSE(contents.vertices.empty());
        // The mesh's indices have 16 bits, so a vertex past 65535 could not be addressed.
        EXPECT_LT(contents.vertices.size(), 65000u);
        for (const Vertex& v : contents.vertices)
            ASSERT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.u) && std::isfinite(v.v)) << v;
        // The strip is left out: about 16250 tiles over its area would be squares 2.5 units wide,
        // which a height of 1 cannot hold.
        if (c.drawCenter && c.height > 1)
        {
            // The first tile keeps the square shape of the sprite's tiles.
            const Box first = QuadsOf(contents.vertices)[0].position;
            const float aspect = (first.x1 - first.x0) / (first.y1 - first.y0);
            EXPECT_NEAR(1.0f, aspect, 0.1f) << first;
            EXPECT_GT(contents.vertices.size(), 60000u) << "as many tiles as the limit lets through";
        }
    }
}

TEST_F(ImageTest, TheFilledMeshCoversTheFractionInEveryModeAndOrigin)
{
    // A wedge of angle t from a quarter's side covers 0.5 * 50 * 50 * tan(t) up to 45 degrees,
    // where the tangent is 1.
    const float quarterWedge = 0.5f * 50.0f * 50.0f; // a quarter's triangle at 45 degrees
    // Radial 360 works in quarters of 2500. A fraction of 0.3 is 1.2 quarters: one whole and 0.2 *
    // 90 = 18 degrees of the next, 2500 + 1250 * tan(18) = about 2906, in two quads. A fraction of
    // 0.875 is 3.5 quarters, 7500 + 1250, in four. Radial 180 has two halves of 5000, so 0.75
    // fills one and cuts the other along its diagonal, giving 7500. A full fill is one plain quad.
    struct Case
    {
        const char* name;
        int32_t mode, start;
        float fraction;
        bool clockwise;
        size_t quads;
        float area;
    } cases[] = {
        {"nothing below the threshold", VirelEngineUI::kFillRadial360, 0, 0.0005f, true, 0, 0},
        {"horizontal, full", VirelEngineUI::kFillHorizontal, 0, 1.0f, true, 1, 10000},
        {"horizontal from the left", VirelEngineUI::kFillHorizontal, 0, 0.25f, true, 1, 2500},
        {"vertical from the top", VirelEngineUI::kFillVertical, 1, 0.25f, true, 1, 2500},
        {"radial 90, full", VirelEngineUI::kFillRadial90, 2, 1.0f, true, 1, 10000},
        {"radial 90, half", VirelEngineUI::kFillRadial90, 0, 0.5f, true, 1, 5000},
        {"radial 90, half the other way", VirelEngineUI::kFillRadial90, 3, 0.5f, false, 1, 5000},
        {"radial 180, full", VirelEngineUI::kFillRadial180, 1, 1.0f, true, 1, 10000},
        {"radial 180, half", VirelEngineUI::kFillRadial180, 0, 0.5f, true, 1, 5000},
        {"radial 180, three quarters", VirelEngineUI::kFillRadial180, 3, 0.75f, false, 2, 7500},
        {"radial 360, full", VirelEngineUI::kFillRadial360, 0, 1.0f, true, 1, 10000},
        {"radial 360, a quarter and a fifth of one", VirelEngineUI::kFillRadial360, 0, 0.3f, true, 2,
         2500 + quarterWedge * std::tan(0.2f * 1.5707964f)},
        {"radial 360, the same backwards from the top", VirelEngineUI::kFillRadial360, 2, 0.3f, false, 2,
         2500 + quarterWedge * std::tan(0.2f * 1.5707964f)},
        {"radial 360, three and a half quarters", VirelEngineUI::kFillRadial360, 1, 0.875f, true, 4,
         7500 + quarterWedge},
    };
    VE::Sprite* sprite = MakeSprite({100, 100});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Image* image = MakeImage(100, 100, Vector2f(0, 0));
        SetSprite(image, sprite);
        SetInt(image, "set_drawMode", VirelEngineUI::kImageFilled);
        SetInt(image, "set_fillMode", c.mode);
        SetInt(image, "set_fillStart", c.start);
        SetFloat(image, "set_fillFraction", c.fraction);
        SetBool(image, "set_clockwise", c.clockwise);
        const canvastest::Contents contents = Mesh(image);
        // A wedge also takes four vertices, though it may cover only a triangle.
        EXPECT_EQ(c.quads * 4, contents.vertices.size());
        EXPECT_NEAR(c.area, AreaOf(contents), 0.5f);
        // The sprite covers the rect, so each corner's UV is its place over the rect.
        for (const Vertex& v : contents.vertices)
        {
            EXPECT_NEAR(v.x / 100.0f, v.u, 1e-5f) << v;
            EXPECT_NEAR(v.y / 100.0f, v.v, 1e-5f) << v;
        }
    }

    // The bars: which side they keep.
    Image* bar = MakeImage(100, 100, Vector2f(0, 0));
    SetSprite(bar, sprite);
    SetInt(bar, "set_drawMode", VirelEngineUI::kImageFilled);
    SetInt(bar, "set_fillMode", VirelEngineUI::kFillHorizontal);
    SetFloat(bar, "set_fillFraction", 0.25f);
    ExpectBox({0, 0, 25, 100}, QuadsOf(Mesh(bar).vertices)[0].position, "left quarter");
    SetInt(bar, "set_fillStart", 1);
    // Start 1 fills from the right, so the same quarter now runs from 75 to 100 and its UVs begin
    // at 0.75.
    ExpectBox({75, 0, 100, 100}, QuadsOf(Mesh(bar).vertices)[0].position, "right quarter");
    ExpectBox({0.75f, 0, 1, 1}, QuadsOf(Mesh(bar).vertices)[0].uv, "right quarter's uv");
    // The start is still 1 from the bar above; were it kept, the vertical bar would hang from the
    // top.
    SetInt(bar, "set_fillMode", VirelEngineUI::kFillVertical);
    EXPECT_EQ(0, bar->m_FillStart) << "a new fill mode starts at 0";
    ExpectBox({0, 0, 100, 25}, QuadsOf(Mesh(bar).vertices)[0].position, "bottom quarter");
}

TEST_F(ImageTest, AFillStartOutsideTheFourCornersCountsRoundThem)
{
    VE::Sprite* sprite = MakeSprite({100, 100});
    for (int32_t mode : {VirelEngineUI::kFillRadial90, VirelEngineUI::kFillRadial180, VirelEngineUI::kFillRadial360})
    {
        SCOPED_TRACE(mode);
        Image* image = MakeImage(100, 100, Vector2f(0, 0));
        SetSprite(image, sprite);
        SetInt(image, "set_drawMode", VirelEngineUI::kImageFilled);
        SetInt(image, "set_fillMode", mode);
        // Neither empty nor full, so that the starting corner shows in the mesh; a full fill looks
        // the same from every corner.
        SetFloat(image, "set_fillFraction", 0.4f);
        SetInt(image, "set_fillStart", 3);
        const std::vector<Vertex> reference = Mesh(image).vertices;
        // Counted round four corners, -1 is 3, and so is 7 below.
        SetInt(image, "set_fillStart", -1);
        EXPECT_EQ(3, image->m_FillStart) << "the setter wraps";
        SetInt(image, "set_fillStart", 7);
        EXPECT_EQ(3, image->m_FillStart);
        // A value that reached the field some other way is wrapped where it is used.
        for (int32_t stored : {-5, 7, 1000003})
        {
            // Goes past the setter. In fours, -5 is 3, although the C++ remainder of -5 by 4 is
            // -1; 1000003 is 4 * 250000 + 3.
            image->m_FillStart = stored;
            EXPECT_EQ(reference, Mesh(image).vertices) << stored;
        }
    }
}

TEST_F(ImageTest, SettersStoreAndMarkOnlyChanges)
{
    Image* image = MakeImage(10, 10);
    // Clears the flags left by creating the image, so that the checks below see the setters' marks
    // alone.
    Frame();
    SetFloat(image, "set_fillFraction", 1.5f);
    EXPECT_FLOAT_EQ(1.0f, image->m_FillFraction);
    EXPECT_FALSE(image->m_GeometryDirty) << "1.5 is held to the 1 already stored";
    SetFloat(image, "set_fillFraction", -3.0f);
    EXPECT_FLOAT_EQ(0.0f, image->m_FillFraction);
    EXPECT_TRUE(image->m_GeometryDirty);
    // The fraction changes the shape only, so the material need not be set again.
    EXPECT_FALSE(image->m_MaterialDirty);
    Frame();
    SetInt(image, "set_fillStart", 2);
    // Radial 360 is what a new image starts with, so this changes nothing and must not reset the
    // start.
    SetInt(image, "set_fillMode", VirelEngineUI::kFillRadial360);
    EXPECT_EQ(2, image->m_FillStart) << "the fill mode it has already";
    SetInt(image, "set_fillMode", VirelEngineUI::kFillRadial90);
    EXPECT_EQ(0, image->m_FillStart);

    // The override sprite wins while it lives; clearing it brings the sprite back.
    Frame();
    // The widths differ, so the preferred width tells which of the two sprites is in force: 16 for
    // its own, 32 for the override.
    VE::Sprite* own = MakeSprite({16, 16});
    VE::Sprite* over = MakeSprite({32, 8});
    SetSprite(image, own);
    EXPECT_TRUE(image->m_MaterialDirty) << "a sprite marks everything";
    Frame();
    Invoke(image, "set_overrideSprite", {over});
    EXPECT_TRUE(image->m_MaterialDirty && image->m_GeometryDirty);
    EXPECT_EQ(&over->header, Invoke(image, "get_overrideSprite").reference);
    EXPECT_FLOAT_EQ(32.0f, InvokeFloat(image, "get_PreferredWidth"));
    Frame();
    // Clearing the override changes what is drawn just as setting it did, so both flags must be
    // marked again.
    Invoke(image, "set_overrideSprite", {nullptr});
    EXPECT_TRUE(image->m_MaterialDirty && image->m_GeometryDirty);
    EXPECT_EQ(&own->header, Invoke(image, "get_overrideSprite").reference);
    EXPECT_FLOAT_EQ(16.0f, InvokeFloat(image, "get_PreferredWidth"));
    Frame();
    SetSprite(image, own);
    EXPECT_FALSE(image->m_MaterialDirty || image->m_GeometryDirty) << "the same sprite";
}

TEST_F(ImageTest, LoadingPutsAStartThatDoesNotFitItsModeBackAndClampsTheFraction)
{
    // The bars have two starts, so 3 goes back to 0 while 1 stays; the radial modes have four, so
    // 3 stays and 4 goes back. Loading resets where the setter wraps: -2 becomes 0 here, not 2.
    struct Case
    {
        int32_t mode, start;
        float fraction;
        int32_t expectedStart;
        float expectedFraction;
    } cases[] = {
        {VirelEngineUI::kFillHorizontal, 3, 0.5f, 0, 0.5f}, {VirelEngineUI::kFillVertical, 1, 1.7f, 1, 1.0f},
        {VirelEngineUI::kFillRadial360, 3, -0.2f, 3, 0.0f}, {VirelEngineUI::kFillRadial90, 4, 0.3f, 0, 0.3f},
        {VirelEngineUI::kFillRadial180, -2, 0.3f, 0, 0.3f},
    };
    Image* image = MakeImage(10, 10);
    for (const Case& c : cases)
    {
        // Written straight to the fields, as loaded data arrives; the setters would reset or wrap
        // the start and clamp the fraction before the callback saw them.
        image->m_FillMode = c.mode;
        image->m_FillStart = c.start;
        image->m_FillFraction = c.fraction;
        Invoke(image, "OnAfterDeserialize");
        EXPECT_EQ(c.expectedStart, image->m_FillStart) << c.mode << " " << c.start;
        EXPECT_FLOAT_EQ(c.expectedFraction, image->m_FillFraction) << c.mode << " " << c.fraction;
    }
}

TEST_F(ImageTest, PixelsPerUnitScaleTheNativeAndPreferredSizesAndNeverReachZero)
{
    Image* image = MakeImage(10, 10);
    SetSprite(image, MakeSprite({64, 32, {4, 2, 6, 8}, 200}));
    // The sprite's 200 over the canvas's 100; the preferred size is then 64 / 2 by 32 / 2.
    EXPECT_FLOAT_EQ(2.0f, InvokeFloat(image, "get_pixelsPerUnit"));
    EXPECT_FLOAT_EQ(32.0f, InvokeFloat(image, "get_PreferredWidth"));
    EXPECT_FLOAT_EQ(16.0f, InvokeFloat(image, "get_PreferredHeight"));
    SetInt(image, "set_drawMode", VirelEngineUI::kImageSliced);
    // Left and right borders are 4 + 6 = 10 pixels, bottom and top 2 + 8 = 10, and each sum is
    // halved by the density of 2.
    EXPECT_FLOAT_EQ(5.0f, InvokeFloat(image, "get_PreferredWidth")) << "the borders' least size";
    EXPECT_FLOAT_EQ(5.0f, InvokeFloat(image, "get_PreferredHeight"));
    // The anchors are set apart on purpose: a size delta equals the size only when they meet, so
    // MatchNativeSize has to bring the upper one down to the lower.
    RectOf(image).SetAnchorMin(Vector2f(0.2f, 0.3f));
    RectOf(image).SetAnchorMax(Vector2f(0.8f, 0.9f));
    Invoke(image, "MatchNativeSize");
    EXPECT_EQ(Vector2f(0.2f, 0.3f), RectOf(image).GetAnchorMax());
    // The full native size, although the image is sliced and prefers only 5 by 5.
    EXPECT_EQ(Vector2f(32.0f, 16.0f), RectOf(image).GetSizeDelta());

    // A canvas or sprite density of 0 does not make the unit infinite.
    m_Canvas->SetReferencePixelsPerUnit(0.0f);
    const float density = InvokeFloat(image, "get_pixelsPerUnit");
    EXPECT_TRUE(std::isfinite(density) && density > 0.0f) << density;
    Image* flat = MakeImage(40, 40);
    // Nothing has set the canvas back, so here both densities were given as 0.
    SetSprite(flat, MakeSprite({64, 32, {4, 2, 6, 8}, 0}));
    SetInt(flat, "set_drawMode", VirelEngineUI::kImageTiled);
    const float flatDensity = InvokeFloat(flat, "get_pixelsPerUnit");
    EXPECT_TRUE(std::isfinite(flatDensity) && flatDensity > 0.0f) << flatDensity;
    for (const Vertex& v : Mesh(flat).vertices)
        ASSERT_TRUE(std::isfinite(v.x) && std::isfinite(v.y)) << v;
}

TEST_F(ImageTest, ASpriteOfNoSizeDrawsOverTheWholeRect)
{
    // Less than half a pixel each way, or flat: finite corners, no division by a size of 0.
    const SpriteShape shapes[] = {{0.4f, 0.3f}, {4.0f, 0.0f}, {0.0f, 0.0f}};
    for (int32_t mode : {VirelEngineUI::kImageSimple, VirelEngineUI::kImageFilled})
        for (const SpriteShape& shape : shapes)
        {
            Image* image = MakeImage(30, 20);
            SetSprite(image, MakeSprite(shape));
            SetInt(image, "set_drawMode", mode);
            // Asking for the aspect brings the sprite's proportions into play, where 4 by 0 would
            // divide by 0 and 0 by 0 would give NaN.
            SetBool(image, "set_keepAspect", true);
            const std::vector<Vertex> vertices = Mesh(image).vertices;
            ASSERT_EQ(4u, vertices.size()) << mode;
            for (const Vertex& v : vertices)
                ASSERT_TRUE(std::isfinite(v.x) && std::isfinite(v.y)) << mode << " " << v;
            // Flat along an axis, it keeps no aspect and trims nothing.
            if (shape.width == 0.0f || shape.height == 0.0f)
                ExpectBox({-15, -10, 15, 10}, QuadsOf(vertices)[0].position, "the whole rect");
        }
}

TEST_F(ImageTest, APaddingOfNoNumberOfPixelsTrimsNothing)
{
    // The texture rect follows the padding, so its size is infinite or NaN as well.
    const float inf = std::numeric_limits<float>::infinity();
    const Vector2f paddings[] = {{-inf, 0}, {0, inf}, {std::nanf(""), 0}};
    for (int32_t mode : {VirelEngineUI::kImageSimple, VirelEngineUI::kImageSliced})
        for (const Vector2f& padding : paddings)
        {
            // The border keeps the sliced image on its nine cells, since without one it would draw
            // as a simple image. The texture is made from the finite 40 by 20, and only the render
            // data gets the bad padding.
            SpriteShape shape{40, 20, {2, 2, 2, 2}};
            shape.padding = padding;
            Image* image = MakeImage(30, 20);
            SetSprite(image, MakeSprite(shape));
            SetInt(image, "set_drawMode", mode);
            const std::vector<Vertex> vertices = Mesh(image).vertices;
            ASSERT_FALSE(vertices.empty()) << mode;
            // Started the wrong way round, so the first vertex replaces all four.
            float minX = inf, minY = inf, maxX = -inf, maxY = -inf;
            for (const Vertex& v : vertices)
            {
                ASSERT_TRUE(std::isfinite(v.x) && std::isfinite(v.y)) << mode << " " << v;
                minX = std::min(minX, v.x), minY = std::min(minY, v.y);
                maxX = std::max(maxX, v.x), maxY = std::max(maxY, v.y);
            }
            // The 30 by 20 rect about its middle, compared exactly, because no part of it may be
            // trimmed.
            EXPECT_EQ(-15.0f, minX) << mode;
            EXPECT_EQ(-10.0f, minY) << mode;
            EXPECT_EQ(15.0f, maxX) << mode;
            EXPECT_EQ(10.0f, maxY) << mode;
        }
}

TEST_F(ImageTest, TheAlphaHitTestSamplesTheSpriteAndAcceptsATextureItCannotRead)
{
    Image* image = MakeImage(64, 32);
    SetSprite(image, MakeSprite({64, 32}));
    // The image's middle in screen points, so the offsets below count pixels from it: -31 is one
    // pixel inside the left edge and 31 one inside the right.
    const Vector3f centre = NativeGo(image).QueryComponent<Transform>()->GetWorldPosition();
    VE::Camera* camera = nullptr;
    auto hit = [&](float x, float threshold)
    {
        SetFloat(image, "set_alphaHitTestMinimumThreshold", threshold);
        VE::Vector2 point(centre.x + x, centre.y);
        return Invoke(image, "IsValid", {&point, camera}).AsBool();
    };
    // The texture's alpha grows from the left edge (0) to the right one (1).
    EXPECT_TRUE(hit(-31.0f, 0.0f)) << "no threshold, no sample";
    EXPECT_FALSE(hit(-31.0f, 0.5f));
    EXPECT_TRUE(hit(31.0f, 0.5f));
    EXPECT_FALSE(hit(31.0f, 1.01f)) << "above 1 nothing passes";
    SetFloat(image, "set_alphaHitTestMinimumThreshold", 0.25f);
    // One minus the threshold just set.
    EXPECT_FLOAT_EQ(0.75f, InvokeFloat(image, "get_eventAlphaThreshold")) << "the obsolete complement";

    Image* unreadable = MakeImage(64, 32);
    SetSprite(unreadable, MakeSprite({64, 32}, MakeTexture(64, 32, false)));
    SetFloat(unreadable, "set_alphaHitTestMinimumThreshold", 0.5f);
    // Run twice to show that the error is logged at every test and not only at the first.
    for (int test = 0; test < 2; ++test)
    {
        ConsoleCapture console;
        // Close to the left edge, where the alpha is almost 0: had the texture been read, a
        // threshold of 0.5 would have refused the point.
        VE::Vector2 point(centre.x - 31.0f, centre.y);
        EXPECT_TRUE(Invoke(unreadable, "IsValid", {&point, camera}).AsBool());
        const std::string text = console.Text();
        EXPECT_NE(std::string::npos, text.find("is not readable")) << text;
        // The first and the last occurrence are the same one, so the message stands there no more
        // than once.
        EXPECT_EQ(text.find("alpha hit test"), text.rfind("alpha hit test")) << "one error a test: " << text;
    }
}

TEST_F(ImageTest, ASpriteWithAnAlphaSplitTextureDrawsWithTheMaterialThatReadsIt)
{
    Image* image = MakeImage(16, 16);
    VE::Sprite* sprite = MakeSprite({16, 16});
    Texture2D* alpha = MakeTexture(16, 16);
    static_cast<Sprite*>(static_cast<Object*>(sprite->m_NativeObject))->GetRenderData().alphaTexture =
        PPtr<Texture2D>(alpha);
    // A frame without the sprite shows that the renderer starts with no alpha texture, so the one
    // found later must come from the sprite.
    Frame();
    EXPECT_EQ(TextureHandle(0), RendererOf(image).GetAlphaTextureID());
    SetSprite(image, sprite);
    Frame();
    Material* split = UI::Canvas::GetETC1SupportedCanvasMaterial();
    ASSERT_NE(nullptr, split);
    EXPECT_EQ(split->GetInstanceID(), RendererOf(image).GetMaterialID(0));
    EXPECT_EQ(ManagedRuntime::GetOrCreateManagedObject(split),
              Invoke(image, "get_defaultAlphaSplitMaterial").reference);
    EXPECT_EQ(alpha->GetTextureID(), RendererOf(image).GetAlphaTextureID());
    // An assigned material wins; no sprite clears the alpha texture.
    ::Material* own = Track(::Material::CreateCopy(*UI::Canvas::GetDefaultCanvasMaterial()));
    // A copy of the default material has an instance ID of its own, which tells it from both the
    // default and the split one.
    Invoke(image, "set_CurrentMaterial", {ManagedRuntime::GetOrCreateManagedObject(own)});
    Frame();
    EXPECT_EQ(own->GetInstanceID(), RendererOf(image).GetMaterialID(0));
    // The image must take the alpha texture off again, or the renderer would go on holding that of
    // a sprite no longer shown.
    SetSprite(image, nullptr);
    Frame();
    EXPECT_EQ(TextureHandle(0), RendererOf(image).GetAlphaTextureID());
}
} // namespace imagetest
