// A script playing the UI library, end to end on the OpenGL ES device: it makes a canvas and two children with canvas
// renderers, populates a text generator with the built-in font, splits the generated vertices into the lists a mesh
// takes and shows that mesh with the default canvas material and the font's texture, then adds a textured quad; the
// frame's canvas steps batch the canvas and the overlay pass draws it. The frame is compared with a reference image.
// The built-in font is DejaVu Sans standing at the built-in name, and the default canvas material's shader a small GLSL
// ES UI program.
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/Mesh.h"
#include "Managed/VirelEngine/Resources.h"
#include "Managed/VirelEngine/SpritesAndTextures.h"
#include "Managed/VirelEngine/TextRenderingModule.h"
#include "Managed/VirelEngine/Testing/UI/CanvasImageTestSupport.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"
#include "Managed/VirelEngine/Transform.h"
#include "Managed/VirelEngine/UIModule.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/Testing/ReferenceImage.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceModesTestSupport.h"
#include "Runtime/Lighting/Testing/ForwardGLESTestPasses.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/RenderNodes/SceneRendererRegistry.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Shaders/ShaderGlobals.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Text/Testing/FontTestSupport.h"
#include "Runtime/Textures/TempRenderTexturePool.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
namespace VE = VirelEngine;
using VirelEngine::Events::ManagedList;

// A script list of value records, appended to as a script appends.
template <typename T> void Append(ManagedList* list, OzmirtClass* element, const T& value)
{
    // Capacity is the length of the backing array, and a new list may have none, which counts as
    // 0. The array grows only when it is full, to twice its length plus 4, so the capacities run
    // 0, 4, 12, 28. The plus 4 is what lets an empty list grow at all.
    const int32_t length = list->items != nullptr ? int32_t(ozmirt_array_length(list->items)) : 0;
    if (list->size == length)
    {
        OzmirtArray* grown = ozmirt_array_new(element, uint32_t(length * 2 + 4));
        // With a size of 0 there is nothing to carry over and items may still be null, so taking
        // its element address has to be skipped.
        if (list->size > 0)
            std::memcpy(ozmirt_array_addr(grown, int32_t(sizeof(T)), 0),
                        ozmirt_array_addr(list->items, int32_t(sizeof(T)), 0), size_t(list->size) * sizeof(T));
        list->items = grown;
    }
    // The value goes in as raw bytes, so T must have exactly the size and layout of the element
    // class and hold no object references.
    std::memcpy(ozmirt_array_addr(list->items, int32_t(sizeof(T)), uint32_t(list->size)), &value, sizeof(T));
    ++list->size;
    // Script lists count their changes here, which is how an enumerator notices that the list
    // changed under it.
    ++list->version;
}

// The element class given here must also be the one given to Append, which allocates its larger
// arrays from it without asking the list.
ManagedList* NewList(OzmirtClass* element)
{
    return VE::Events::NewManagedList(VE::Events::ManagedListClassOf(element));
}

OzmirtObject* TypeObject(OzmirtClass* klass)
{
    return ozmirt_class_get_type_object(klass);
}

class UIScriptImageTest : public canvasimagetest::CanvasImageTest
{
protected:
    // new GameObject(name, typeof(RectTransform), typeof(component)) under the father when given.
    VE::GameObject* NewUIObject(const char* name, OzmirtClass* component, VE::GameObject* father)
    {
        // The constructor takes its component types as a managed System.Type array, so both
        // classes are turned into type objects first.
        OzmirtArray* types = virelenginetest::ArrayOf(ozmirt::CorlibClass("System", "Type"),
                                                      {TypeObject(VE::RectTransform::s_Class), TypeObject(component)});
        auto* go = reinterpret_cast<VE::GameObject*>(ozmirt_object_new(VE::GameObject::s_Class));
        VE::GameObject::Construct(go, ozmirt_string_new(name), types);
        if (father != nullptr)
            VE::Transform::SetParent(VE::GameObject::GetTransform(go), VE::GameObject::GetTransform(father), false);
        // What is recorded is the native object's instance ID and not its pointer, so the record
        // itself never dangles once the object is destroyed.
        m_Made.push_back(ManagedRuntime::GetCachedPtr(&go->header)->GetInstanceID());
        return go;
    }
    // Goes through the script-side GetComponent, and so must be called from managed code, as the
    // test's script body does. The object must have been made with a CanvasRenderer among its
    // types.
    static VE::CanvasRenderer* RendererOf(VE::GameObject* go)
    {
        return reinterpret_cast<VE::CanvasRenderer*>(VE::GameObject::GetComponent(
            go, reinterpret_cast<VE::SystemType*>(TypeObject(VE::CanvasRenderer::s_Class))));
    }
    // A script mesh of the position, colour and coordinate lists, quads of four vertices each.
    VE::Mesh* QuadMesh(ManagedList* positions, ManagedList* colors, ManagedList* uvs)
    {
        // Each quad becomes two triangles sharing the diagonal from its corner 0 to its corner 2.
        // Quad 0 gives 0, 1, 2, 2, 3, 0 and quad 1 gives 4, 5, 6, 6, 7, 4. The division drops a
        // trailing group of fewer than four vertices, so the three lists must hold the same whole
        // number of quads.
        ManagedList* triangles = NewList(ozmirt::CorlibClass("System", "Int32"));
        for (int32_t quad = 0; quad < positions->size / 4; ++quad)
            for (int32_t corner : {0, 1, 2, 2, 3, 0})
                Append(triangles, ozmirt::CorlibClass("System", "Int32"), quad * 4 + corner);
        auto* mesh = reinterpret_cast<VE::Mesh*>(ozmirt_object_new(VE::Mesh::s_Class));
        VE::Mesh::Construct(mesh);
        // The native mesh exists only once Construct has run, so its ID can be recorded no earlier
        // than this.
        if (Object* native = ManagedRuntime::GetCachedPtr(&mesh->header))
            m_Made.push_back(native->GetInstanceID());
        // The vertex lists go in before the triangles, whose indices refer to them.
        VE::Mesh::SetVertexPositions(mesh, &positions->header);
        VE::Mesh::SetVertexColors32(mesh, &colors->header);
        VE::Mesh::SetTexCoords(mesh, 0, &uvs->header);
        VE::Mesh::SetTriangleList(mesh, &triangles->header, 0, true);
        return mesh;
    }

    // Set inside the script body and read after it, so the generator can be disposed of even when
    // a later step of the script raises. It stays null until the generated vertices have been
    // read.
    VE::TextGenerator* m_Generator = nullptr;
};

VIREL_GFX_DEVICE_MODES(UIScriptImageTest);

TEST_P(UIScriptImageTest, AScriptDrawsGeneratedTextAndATexturedQuadOnACanvasItMade)
{
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<uint8_t> dejaVu = fonttest::DejaVuSans();
    // Without the font data nothing below could be drawn as expected, so the test stops here with
    // the package to install instead of failing later on the image.
    ASSERT_FALSE(dejaVu.empty()) << "fonts-dejavu-core provides DejaVuSans.ttf";
    // Capturing starts before the font and texture are set up, so the check at the end covers
    // messages from those steps as well.
    ConsoleCapture console;

    // The built-in font as the player's resources hold it: dynamic, with its atlas.
    fonttest::BuiltinTableScope builtins;
    TextRendering::Font* builtin = builtins.BuiltinFont();
    ASSERT_NE(nullptr, builtin);
    Texture2D* atlas = Keep(CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
    fonttest::SetUpDynamicFont(*builtin, atlas, dejaVu, 14, "Arial");
    // The image's texture: four coloured texels.
    Texture2D* checks = Keep(CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
    ASSERT_TRUE(checks->InitTexture(2, 2, kTexFormatRGBA32, 0, 1));
    // Two by two texels of four bytes each make the 16 bytes that are copied into the texture.
    const uint8_t texels[16] = {230, 70, 50, 255, 250, 200, 60, 255, 60, 130, 230, 255, 80, 200, 110, 255};
    std::memcpy(checks->GetRawImageDataForWrite(), texels, sizeof(texels));
    // The quad stretches this texture over 48 by 22 units, so each texel covers 24 by 11. Nearest
    // filtering keeps those blocks hard-edged, where a blending filter would smear the four
    // colours together.
    checks->GetSettings().m_FilterMode = kTexFilterNearest;
    checks->Apply(false, false);

    // These two live outside the lambda because the checks after the script need them. Everything
    // else the script makes is local to it.
    VE::GameObject* canvasObject = nullptr;
    int32_t vertexCount = 0;
    OzmirtObject* raised = virelenginetest::RunAsManaged(
        [&]
        {
            // The canvas has to come first, because the label and the image are parented to it as
            // they are made.
            canvasObject = NewUIObject("Canvas", VE::Canvas::s_Class, nullptr);
            VE::GameObject* label = NewUIObject("Label", VE::CanvasRenderer::s_Class, canvasObject);
            VE::GameObject* image = NewUIObject("Image", VE::CanvasRenderer::s_Class, canvasObject);
            VE::Transform::SetLocalPosition(VE::GameObject::GetTransform(label), VE::Vector3(0.0f, 10.0f, 0.0f));

            auto* font = reinterpret_cast<VE::Font*>(VE::Resources::GetBuiltinResource(
                reinterpret_cast<VE::SystemType*>(TypeObject(VE::Font::s_Class)), ozmirt_string_new("Arial.ttf")));
            auto* generator = reinterpret_cast<VE::TextGenerator*>(ozmirt_object_new(VE::TextGenerator::s_Class));
            VE::TextGenerator::Construct(generator);
            // The braces initialise the whole record, so a field not assigned below does not carry
            // whatever was on the stack.
            VE::TextGenerationSettings settings{};
            settings.font = font;
            settings.color = VE::Color(0.98f, 0.82f, 0.27f, 1.0f);
            settings.lineSpacing = 1.0f;
            settings.scaleFactor = 1.0f;
            settings.anchor = 4; // middle centre
            settings.horizontalOverflow = 1;
            settings.verticalOverflow = 1;
            // With the pivot at one half, the 24 unit high box reaches from -12 to 12 around the
            // label. The label is raised by 10, so the box spans -2 to 22 on the canvas and clears
            // the quad, whose top edge is at -6.
            settings.extents = VE::Vector2(60.0f, 24.0f);
            settings.pivot = VE::Vector2(0.5f, 0.5f);
            VE::TextGenerator::Populate(generator, ozmirt_string_new("Strike"), settings);
            OzmirtObject* vertices = VE::TextGenerator::GetVertexList(generator);
            m_Generator = generator;
            vertexCount = reinterpret_cast<ManagedList*>(vertices)->size;

            // The generated vertices split into the lists a mesh takes.
            ManagedList* lists[8] = {NewList(VE::Vector3::s_Class), NewList(VE::Color32::s_Class),
                                     NewList(VE::Vector2::s_Class), NewList(VE::Vector2::s_Class),
                                     NewList(VE::Vector2::s_Class), NewList(VE::Vector2::s_Class),
                                     NewList(VE::Vector3::s_Class), NewList(VE::Vector4::s_Class)};
            // The call fills eight parallel lists, and their element classes must follow the order
            // of its parameters. The mesh takes just the first three, positions, colours and the
            // first coordinates; the other five are there because the call asks for them.
            VE::CanvasRenderer::AddUIVertexStream(vertices, &lists[0]->header, &lists[1]->header, &lists[2]->header,
                                                  &lists[3]->header, &lists[4]->header, &lists[5]->header,
                                                  &lists[6]->header, &lists[7]->header);
            VE::CanvasRenderer* text = RendererOf(label);
            VE::CanvasRenderer::SetMesh(text, QuadMesh(lists[0], lists[1], lists[2]));
            auto* fontTexture = reinterpret_cast<VE::Texture*>(ManagedOf(builtin->GetTexture2D()));
            // The texture is given apart from the material, so the label and the image can both
            // use the default canvas material and still show different textures.
            VE::CanvasRenderer::SetMaterialAndTexture(text, VE::Canvas::GetDefaultCanvasMaterial(), fontTexture);

            // The textured quad below it.
            ManagedList* positions = NewList(VE::Vector3::s_Class);
            ManagedList* colors = NewList(VE::Color32::s_Class);
            ManagedList* uvs = NewList(VE::Vector2::s_Class);
            // Corners run round the rectangle from the lower left, the order QuadMesh's indices
            // expect, and each takes the coordinate at the same index in the next table.
            const float corners[4][2] = {{-24, -28}, {24, -28}, {24, -6}, {-24, -6}};
            const float cornerUVs[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
            for (int i = 0; i < 4; ++i)
            {
                Append(positions, VE::Vector3::s_Class, VE::Vector3(corners[i][0], corners[i][1], 0.0f));
                Append(colors, VE::Color32::s_Class, VE::Color32(255, 255, 255, 255));
                Append(uvs, VE::Vector2::s_Class, VE::Vector2(cornerUVs[i][0], cornerUVs[i][1]));
            }
            VE::CanvasRenderer* quad = RendererOf(image);
            VE::CanvasRenderer::SetMesh(quad, QuadMesh(positions, colors, uvs));
            VE::CanvasRenderer::SetMaterialAndTexture(quad, VE::Canvas::GetDefaultCanvasMaterial(),
                                                      reinterpret_cast<VE::Texture*>(ManagedOf(checks)));
        });
    // Disposal comes before the assertion on the script's exception, because a failing ASSERT
    // returns from the test and would leave the generator undisposed.
    if (m_Generator != nullptr)
        virelenginetest::RunAsManaged([&] { VE::TextGenerator::Dispose(m_Generator); });
    // A script that raised may have left canvasObject null, so the test must end here before it is
    // dereferenced below. The class name and message are evaluated only when the assertion fails.
    ASSERT_EQ(nullptr, raised) << virelenginetest::ClassNameOf(raised) << ": " << virelenginetest::MessageOf(raised);
    EXPECT_EQ(0, vertexCount % 4) << "quads";
    // "Strike" has six letters, so at least 24 vertices are expected. The bound is a minimum,
    // which leaves room for extra quads from the generator.
    EXPECT_GE(vertexCount, 6 * 4) << "a quad per letter at least";
    UI::Canvas* canvas =
        static_cast<GameObject*>(ManagedRuntime::GetCachedPtr(&canvasObject->header))->QueryComponent<UI::Canvas>();
    ASSERT_NE(nullptr, canvas);
    // A canvas is made for the world; the scene shows this one over the screen.
    canvas->SetEnabled(false);
    // The mode is changed between disabling and enabling, so the canvas is already an overlay when
    // it is enabled again, and all of this precedes the frame.
    canvas->SetOwnRenderMode(UI::kCanvasOverlay);
    canvas->SetEnabled(true);

    const TestImage frame = DrawFrame();
    EXPECT_TRUE(MatchesReferenceImage(frame, "artifacts/generated/common/runtime/Tests/fixtures/ui-script-canvas.png"));
    // Checked last, so a message logged by the setup, the script or the drawing fails the test
    // even when the picture matches.
    EXPECT_EQ("", console.Text());
}
} // namespace
