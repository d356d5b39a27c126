// Custom render textures drawn on each device (their programs in GLSL ES and in the Metal kit's
// form), directly and through the render thread, through the manager's frame update: textures
// initialised by colour, by texture through the copy material and by a material, then updated by
// zones (one wrapping over the right edge), a double-buffered one after three updates, and a cube
// whose face mask lets two faces be updated. Each frame is compared with a reference image.

#include "Runtime/Lighting/CustomRenderTextureManager.h"

#include "Runtime/Camera/Blit.h"
#include "Runtime/Camera/CameraDeviceScopes.h"
#include "Runtime/Camera/Testing/BlitGLESTestShaders.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Shaders/SerializedShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderGlobals.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Shaders/Testing/MetalSubProgramTestSupport.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Testing/TextureImageTestSupport.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/TextureCopy.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{
using namespace blit_gles_test;

// The zones as two triangles each, from the vertex index alone; positions in the texture's 0..1
// square through the view-projection the test sets. The fragment is what EXPRESSION makes of the
// previous contents (self) and the tint.
#define VIREL_ZONE_TEST_PROGRAM(expression)                                                                            \
    "#version 300 es\n"                                                                                                \
    "#ifdef VERTEX\n"                                                                                                  \
    "#define VERTEX_INDEX gl_VertexID\n"                                                                               \
    "uniform mat4 virel_ObjectToWorld;\n"                                                                              \
    "uniform mat4 virel_MatrixVP;\n"                                                                                   \
    "uniform vec4 CustomRenderTextureCenters[16];\n"                                                                   \
    "uniform vec4 CustomRenderTextureSizesAndRotations[16];\n"                                                         \
    "out highp vec2 uv;\n"                                                                                             \
    "void main()\n"                                                                                                    \
    "{\n"                                                                                                              \
    "    int zone = VERTEX_INDEX / 6;\n"                                                                               \
    "    int corner = VERTEX_INDEX - zone * 6;\n"                                                                      \
    "    vec2 c = vec2(corner == 1 || corner == 4 || corner == 5 ? 1.0 : 0.0,\n"                                       \
    "                  corner == 2 || corner == 3 || corner == 5 ? 1.0 : 0.0);\n"                                      \
    "    vec2 p = CustomRenderTextureCenters[zone].xy + (c - 0.5) * CustomRenderTextureSizesAndRotations[zone].xy;\n"  \
    "    uv = p;\n"                                                                                                    \
    "    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * vec4(p, 0.0, 1.0));\n"                                  \
    "}\n"                                                                                                              \
    "#endif\n"                                                                                                         \
    "#ifdef FRAGMENT\n"                                                                                                \
    "precision highp float;\n"                                                                                         \
    "uniform sampler2D _SelfTexture2D;\n"                                                                              \
    "uniform vec4 _Tint;\n"                                                                                            \
    "in highp vec2 uv;\n"                                                                                              \
    "out vec4 fragColor;\n"                                                                                            \
    "void main()\n"                                                                                                    \
    "{\n"                                                                                                              \
    "    vec4 self = texture(_SelfTexture2D, uv);\n"                                                                   \
    "    fragColor = " expression ";\n"                                                                                \
    "}\n"                                                                                                              \
    "#endif\n"

// Overwrites the zone with the tint whatever was there before, so the image shows where a zone
// fell and not how often it was drawn.
constexpr char kTintProgram[] = VIREL_ZONE_TEST_PROGRAM("vec4(_Tint.rgb, 1.0)");
// Adds the tint to the previous contents at the same position, so the number of updates can be
// read from the colour: a red tint of 0.25 over 0 gives 0.25, 0.5 and 0.75 after one, two and
// three.
constexpr char kAccumulateProgram[] = VIREL_ZONE_TEST_PROGRAM("vec4(self.rgb + _Tint.rgb, 1.0)");
#undef VIREL_ZONE_TEST_PROGRAM

// Builds the one pass of a zone shader, with the same program text in a GLSL ES form and in the
// Metal kit's form. A change to the program's uniforms or varyings has to be repeated in the Metal
// layout below.
SerializedPass ZonePass(const char* code)
{
    SerializedPass pass;
    pass.m_Type = kSerializedPassNormal;
    pass.m_Name = "ZONES";
    pass.m_State.m_Name = "ZONES";
    pass.m_State.zTest = SerializedShaderFloatValue(8.0f);
    pass.m_State.zWrite = SerializedShaderFloatValue(0.0f);
    pass.m_State.culling = SerializedShaderFloatValue(0.0f);
    pass.m_State.zClip = SerializedShaderFloatValue(0.0f);
    // The mask names both stages, matching the two slots filled by the loop below.
    pass.m_ProgramMask = (1u << kShaderProgramVertex) | (1u << kShaderProgramFragment);
    SerializedSubProgram variant;
    variant.m_GpuProgramType = kGpuProgramGLES3;
    variant.m_BlobIndex = 0xFFFFFFFFu;
    // The source travels in the variant itself, without its terminating zero. Both stages get the
    // identical text and pick their half by the VERTEX and FRAGMENT conditionals.
    variant.m_Code.assign(code, code + std::strlen(code));
    for (int slot : {int(kShaderProgramVertex), int(kShaderProgramFragment)})
        pass.m_Programs[slot].m_SubPrograms.push_back(variant);
    metal_test::BodyForm form;
    // Offsets are in bytes: two 4x4 matrices take 2 x 64 = 128, where the centres begin. Sixteen
    // vec4 centres take 256 more, so the sizes begin at 384 and end at 640, the block size.
    // Changing an array length shifts everything after it.
    form.vertexConstants = metal_test::ObjectMatrices(
        {{"CustomRenderTextureCenters", 128, 4, 16}, {"CustomRenderTextureSizesAndRotations", 384, 4, 16}});
    form.vertexBlockSize = 640;
    // No vertex channels are read, because the program derives each corner from the vertex index
    // alone. Index 8, for example, is zone 1, corner 2.
    form.channels = 0;
    form.varyings = {"vec2 uv"};
    // A single vec4 at offset 0 makes the block 16 bytes. The declaration text is generated from
    // this same list, so the two cannot drift apart.
    form.fragmentConstants = {{"_Tint", 0, 4}};
    form.fragmentBlockSize = 16;
    form.fragmentDeclarations = metal_test::ConstantBlock(false, form.fragmentConstants) +
                                metal_test::FragmentTexture("_SelfTexture2D", 0, "texture2D", "sampler", "sampler2D");
    // The texture's name and its index 0 must agree with the FragmentTexture declaration just
    // above.
    form.textures = {{"_SelfTexture2D", 0, 2}};
    // The program refers to the vertex only as VERTEX_INDEX. Its GLSL ES text maps that to
    // gl_VertexID, while this form needs the other built-in name.
    form.defines = "#define VERTEX_INDEX gl_VertexIndex\n";
    metal_test::AddBodyVariants(pass, code, form);
    return pass;
}

// Declares the tint and the previous contents as shader properties, around a single subshader with
// a single pass.
SerializedShader ZoneShaderForm(const char* name, const char* code)
{
    SerializedShader form;
    form.m_Name = name;
    SerializedProperty tint;
    tint.m_Name = "_Tint";
    tint.m_Type = kSerializedPropertyVector;
    form.m_PropInfo.m_Props.push_back(tint);
    SerializedProperty self;
    self.m_Name = "_SelfTexture2D";
    self.m_Type = kSerializedPropertyTexture;
    // With no texture assigned, the previous contents default to black, which adds nothing in the
    // accumulating program.
    self.m_DefTexture.m_DefaultName = "black";
    self.m_DefTexture.m_TexDim = 2;
    form.m_PropInfo.m_Props.push_back(self);
    SerializedSubShader subShader;
    subShader.m_Passes.push_back(ZonePass(code));
    form.m_SubShaders.push_back(subShader);
    return form;
}

// Owns a manager and the texture records registered with it. A test makes records with Make, fills
// in their fields, adds them to the manager, runs frames and shows the textures on screen for
// comparison.
class CustomRenderTextureImages : public TextureImageTest
{
protected:
    void SetUp() override
    {
        // A fatal failure in a called function returns from that function alone, hence the
        // explicit check before going on. An early return leaves m_Manager null, which TearDown
        // allows for, and each test checks again before using it.
        CreateDevice();
        InstallShaderAssetHooks();
        if (HasFatalFailure())
            return;
        // The copy material's shader, as the built-in resources carry it.
        MakeShader(BlitTestShaderForm("Hidden/BlitCopy", {{kCopyProgram, false}}));
        m_Manager = new CustomRenderTextureManager();
    }
    void TearDown() override
    {
        if (m_Manager != nullptr)
        {
            // The manager works on records it does not own, so they are taken out of it before it
            // is deleted and freed only after that.
            for (CustomRenderTextureData* data : m_Data)
                m_Manager->Remove(*data);
            delete m_Manager;
        }
        for (CustomRenderTextureData* data : m_Data)
            delete data;
        // Blit materials are dropped while the device and the kept shaders still exist; the base
        // TearDown follows, and the shader queues are processed last.
        ForgetBlitMaterials();
        TextureImageTest::TearDown();
        ProcessShaderQueues();
    }

    Shader* MakeShader(const SerializedShader& form)
    {
        Shader* shader = Keep(Object::Produce<Shader>());
        shader->SetName(form.m_Name.c_str());
        // The parsed form is put straight into the shader's fields in place of loaded data. It has
        // to be there before the two awake calls, made in the order of a load from disk: the
        // threaded part, then the main one.
        shader->GetStoredFields().m_ParsedForm = form;
        shader->AwakeFromLoadThreaded();
        shader->AwakeFromLoad(kDidLoadFromDisk);
        return shader;
    }
    Material* ZoneMaterial(const char* code, const Vector4f& tint)
    {
        // Each call builds its own shader and material, so textures in one test can have different
        // programs and tints without affecting each other.
        Material* material = Keep(Material::NewForShader(MakeShader(ZoneShaderForm("Test/Zones", code))));
        material->SetVector(FastPropertyName::FromName("_Tint"), tint);
        return material;
    }
    RenderTexture* MakeTexture(const char* name, int dimension)
    {
        RenderTexture* texture = Keep(Object::Produce<RenderTexture>(0, kMemTexture));
        texture->SetName(name);
        // Size, dimension and depth format are set before AwakeFromLoad.
        texture->SetWidth(16);
        texture->SetHeight(16);
        texture->SetDimension(dimension);
        texture->SetDepthFormat(0);
        texture->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
        // Nearest filtering keeps texel edges sharp: a 16-texel texture shown at 32 pixels turns
        // each texel into an exact 2x2 block.
        texture->GetSettings().m_FilterMode = kTexFilterNearest;
        return texture;
    }
    CustomRenderTextureData& Make(const char* name, int dimension = kTexDim2D)
    {
        // Records are allocated one by one, so the returned reference stays valid when m_Data
        // grows with later calls.
        CustomRenderTextureData* data = new CustomRenderTextureData(*MakeTexture(name, dimension));
        m_Data.push_back(data);
        return *data;
    }
    static CustomRenderTextureUpdateZone Zone(float x, float y, float width, float height)
    {
        CustomRenderTextureUpdateZone zone;
        // The zone programs read only x and y; z is set to the middle and full depth. Centre and
        // size are fractions of the texture unless the record selects pixel space.
        zone.center = Vector3f(x, y, 0.5f);
        zone.size = Vector3f(width, height, 1.0f);
        return zone;
    }
    // One frame of the manager with the zones placed in each texture's 0..1 square.
    void RunFrame()
    {
        // Every call gets a new frame number, the first being 1.
        ++m_Frame;
        // The zone program multiplies its positions by the world and view-projection matrices.
        // Both are set again each frame because Show and other drawing in between may leave
        // different ones, and the zones would then land elsewhere.
        SetFullScreenOrthoProjection(-1.0f, 100.0f);
        Gfx().SetWorldMatrix(Matrix4x4f::identity);
        m_Manager->UpdateFrame(m_Frame, 1.0f / 60.0f, false);
    }
    // The texture copied with the copy shader into a rectangle of the screen.
    void Show(Texture* texture, int x, int y, int size)
    {
        // The manager's drawing can leave one of its textures active, so the screen is made the
        // target again before the viewport is set. A failure here leaves Show, not the calling
        // test.
        ASSERT_TRUE(RenderTexture::SetActive(nullptr));
        Gfx().SetViewport(RectInt{x, y, size, size});
        Blit(m_PassState, texture, nullptr, 0, Vector2f(1.0f, 1.0f), Vector2f(0.0f, 0.0f), true);
    }

    CustomRenderTextureManager* m_Manager = nullptr;
    // Owned here; TearDown deletes the records.
    std::vector<CustomRenderTextureData*> m_Data;
    ShaderPassState m_PassState{kMemShader};
    int m_Frame = 0;
};
VIREL_GFX_DEVICE_MODES(CustomRenderTextureImages);

// Puts four ways of initialising side by side, one in each 32-pixel quarter of the image, so a
// failure points to its case by position.
TEST_P(CustomRenderTextureImages, TexturesInitialisedThenUpdatedByZones)
{
    ASSERT_FALSE(HasFatalFailure());
    // By colour, then two zones in green.
    CustomRenderTextureData& byColour = Make("ByColour");
    byColour.initializationColor = ColorRGBA(0.5f, 0.1f, 0.1f, 1.0f);
    byColour.material = PPtr<Material>(ZoneMaterial(kTintProgram, Vector4f(0.1f, 0.8f, 0.2f, 1.0f)));
    // Centred on 0.25 with size 0.5, this covers 0 to 0.5, texels 0 to 7 on both axes. The next
    // zone covers 0.625 to 0.875, texels 10 to 13, and the initial colour must stay visible around
    // both.
    byColour.updateZones.push_back(Zone(0.25f, 0.25f, 0.5f, 0.5f));
    byColour.updateZones.push_back(Zone(0.75f, 0.75f, 0.25f, 0.25f));
    // From a texture through the copy material, then a blue zone wrapping over the right edge.
    CustomRenderTextureData& byTexture = Make("ByTexture");
    byTexture.initializationTexture = PPtr<Texture>(MakeQuarters());
    byTexture.material = PPtr<Material>(ZoneMaterial(kTintProgram, Vector4f(0.2f, 0.3f, 0.9f, 1.0f)));
    byTexture.wrapUpdateZones = true;
    // In x this runs from 0.8125 to 1.0625: texels 13 to 15, then one more past the edge that
    // wraps to column 0. In y it covers texels 6 to 9.
    byTexture.updateZones.push_back(Zone(0.9375f, 0.5f, 0.25f, 0.25f));
    // Drawn with an initialisation material; no update material, so the update draws nothing.
    CustomRenderTextureData& byMaterial = Make("ByMaterial");
    byMaterial.initializationSource = kCustomRenderTextureInitializeFromMaterial;
    byMaterial.initializationMaterial = PPtr<Material>(
        Keep(Material::NewForShader(MakeShader(BlitTestShaderForm("Test/Fill", {{kAddRedProgram, false}})))));
    // Cleared to yellow, then the default zone in pixels covers it all in orange.
    CustomRenderTextureData& whole = Make("Whole");
    whole.initializationColor = ColorRGBA(0.9f, 0.9f, 0.2f, 1.0f);
    // No zone is added, so the default one applies. Yellow left anywhere would mean it did not
    // span the whole texture in pixel units.
    whole.updateZoneSpace = kCustomRenderTexturePixelSpace;
    whole.material = PPtr<Material>(ZoneMaterial(kTintProgram, Vector4f(1.0f, 0.5f, 0.0f, 1.0f)));

    // Registration waits until all four records are filled in, so the manager first sees them
    // complete.
    for (CustomRenderTextureData* data : m_Data)
        m_Manager->Add(*data);
    m_Manager->OnGraphicsResourcesInitialized();
    BeginImageFrame();
    // One frame is enough for both steps: the image has to show the initial contents and the zones
    // drawn over them.
    RunFrame();
    Show(byColour.texture, 0, 32, 32);
    Show(byTexture.texture, 32, 32, 32);
    Show(byMaterial.texture, 0, 0, 32);
    Show(whole.texture, 32, 0, 32);
    EndAndCompare("Runtime/Lighting/Tests/fixtures/custom-render-texture-zones.png");
}

// Checks that each update reads the result of the one before and that the two buffers swap roles
// between updates.
TEST_P(CustomRenderTextureImages, ADoubleBufferedTextureAfterThreeUpdates)
{
    ASSERT_FALSE(HasFatalFailure());
    CustomRenderTextureData& ripples = Make("Ripples");
    ripples.doubleBuffered = true;
    ripples.initializationColor = ColorRGBA(0.0f, 0.0f, 0.1f, 1.0f);
    ripples.material = PPtr<Material>(ZoneMaterial(kAccumulateProgram, Vector4f(0.25f, 0.1f, 0.0f, 0.0f)));
    // Covers x from 0 to 0.5 over the full height. Starting at (0, 0, 0.1), the left half goes to
    // (0.25, 0.1, 0.1), (0.5, 0.2, 0.1) and (0.75, 0.3, 0.1), while the right half lies outside
    // the zone.
    ripples.updateZones.push_back(Zone(0.25f, 0.5f, 0.5f, 1.0f));
    m_Manager->Add(ripples);
    m_Manager->OnGraphicsResourcesInitialized();

    BeginImageFrame();
    RunFrame();
    // The first frame updates without being asked; each later update needs a request before its
    // frame.
    m_Manager->RequestUpdate(ripples);
    RunFrame();
    m_Manager->RequestUpdate(ripples);
    RunFrame();
    // Fatal on null, because the next lines use the second texture.
    ASSERT_NE(nullptr, ripples.secondTexture);
    EXPECT_STREQ("Ripples_2", ripples.secondTexture->GetName());
    // The texture holds the second update, its second buffer the third.
    Show(ripples.texture, 0, 16, 32);
    Show(ripples.secondTexture, 32, 16, 32);
    EndAndCompare("Runtime/Lighting/Tests/fixtures/custom-render-texture-double-buffered.png");
}

TEST_P(CustomRenderTextureImages, ACubeUpdatesOnlyTheFacesOfItsMask)
{
    ASSERT_FALSE(HasFatalFailure());
    CustomRenderTextureData& cube = Make("Cube", kTexDimCube);
    cube.initializationColor = ColorRGBA(0.3f, 0.3f, 0.3f, 1.0f);
    // 0x5 has bits 0 and 2 set, so faces 0 and 2 get the zone, which covers texels 4 to 11 on both
    // axes.
    cube.cubeFaceMask = 0x5;
    cube.material = PPtr<Material>(ZoneMaterial(kTintProgram, Vector4f(0.9f, 0.2f, 0.7f, 1.0f)));
    cube.updateZones.push_back(Zone(0.5f, 0.5f, 0.5f, 0.5f));
    m_Manager->Add(cube);
    m_Manager->OnGraphicsResourcesInitialized();

    BeginImageFrame();
    RunFrame();
    // Each face copied into a flat texture and shown: faces 0 to 2 above, 3 to 5 below.
    for (int face = 0; face < 6; ++face)
    {
        RenderTexture* flat = MakeTexture("Face", kTexDim2D);
        // The flat texture must exist on the device before a face can be copied into it.
        ASSERT_TRUE(RenderTexture::EnsureCreated(flat) != nullptr);
        ASSERT_TRUE(CopyTexture(cube.texture, face, flat, 0));
        // Columns start at 0, 21 and 42, so three tiles take 63 of the 64 pixels. Face 4, for
        // example, lands at x = 21, y = 0.
        Show(flat, (face % 3) * 21, face < 3 ? 32 : 0, 21);
    }
    EndAndCompare("Runtime/Lighting/Tests/fixtures/custom-render-texture-cube-faces.png");
}
// Follows the life of the second buffer by its properties instead of an image: made on the first
// update, kept while nothing changes, replaced after a resize and destroyed when double buffering
// is switched off.
TEST_P(CustomRenderTextureImages, TheSecondBufferFollowsTheTextureAndGoesWithDoubleBuffering)
{
    ASSERT_FALSE(HasFatalFailure());
    CustomRenderTextureData& data = Make("Ripples");
    // A height different from the width of 16 shows that each dimension is copied from the right
    // one.
    data.texture->SetHeight(8);
    data.doubleBuffered = true;
    m_Manager->Add(data);
    m_Manager->UpdateFrame(1, 0.0f, false);
    RenderTexture* second = data.secondTexture;
    ASSERT_NE(nullptr, second);
    EXPECT_STREQ("Ripples_2", second->GetName());
    EXPECT_EQ(61u, second->GetHideFlags());
    EXPECT_EQ(16, second->GetWidth());
    EXPECT_TRUE(second->IsCreated());
    EXPECT_EQ(8, second->GetHeight());
    // The ID is kept because the pointer will dangle once the buffer is destroyed, and a new
    // object could even reuse its address. Looking up the ID tells reliably whether the old object
    // is gone.
    const int32_t secondId = second->GetInstanceID();

    // Nothing has changed since the last frame, so the same object must still be in use.
    m_Manager->UpdateFrame(2, 0.0f, false);
    EXPECT_EQ(second, data.secondTexture);
    data.texture->Release();
    data.texture->SetWidth(32);
    // After the width goes from 16 to 32, the update has to make a new second buffer and destroy
    // the old one, not merely drop the pointer.
    m_Manager->UpdateFrame(3, 0.0f, false);
    ASSERT_NE(nullptr, data.secondTexture);
    EXPECT_EQ(nullptr, Object::IDToPointer(secondId));
    EXPECT_EQ(32, data.secondTexture->GetWidth());

    const int32_t remade = data.secondTexture->GetInstanceID();
    // Switching the flag off takes effect at the next update, which must both clear the pointer
    // and destroy the object.
    data.doubleBuffered = false;
    m_Manager->UpdateFrame(4, 0.0f, false);
    EXPECT_EQ(nullptr, data.secondTexture);
    EXPECT_EQ(nullptr, Object::IDToPointer(remade));
}
} // namespace
