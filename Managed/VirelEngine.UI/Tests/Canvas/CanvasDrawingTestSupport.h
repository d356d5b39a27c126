#pragma once
// The set-up the controls' drawing tests share: the canvas images of the UI library on the device
// under test, the test's graphic classes, an overlay canvas and an event hub, all destroyed after
// the test; and sprites of a few texels, point-sampled and clamped so each texel shows sharp.

#include "Managed/VirelEngine.UI/EventSystem/UIEventHub.h"
#include "Managed/VirelEngine.UI/Tests/Canvas/CanvasGraphicTestSupport.h"
#include "Managed/VirelEngine/Testing/UI/CanvasImageTestSupport.h"
#include "Runtime/Renderers/Sprite.h"
#include "Runtime/Textures/Texture2D.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

namespace canvastest
{
class CanvasDrawingTest : public canvasimagetest::CanvasImageTest, protected CanvasScene
{
protected:
    void SetUp() override
    {
        SetUpCanvasImages({VirelEngineUI::kAssembly});
        if (HasFatalFailure())
            return;
        DeclareGraphicClasses();
        m_Canvas = &MakeOverlayCanvas();
        m_Hub = AddScript<VirelEngineUI::UIEventHub>(MakeObject("Hub", {"Transform"}, nullptr),
                                                     VirelEngineUI::UIEventHub::s_Class);
        ASSERT_NE(nullptr, m_Hub);
    }
    void TearDown() override
    {
        DestroyMade();
        CanvasImageTest::TearDown();
    }

    // A square sprite of the texels (RGBA, rows from the bottom) that the colour function gives,
    // its border the given number of texels on each side.
    VE::Sprite* TexelSprite(int texels, float border, const std::function<void(int x, int y, uint8_t* rgba)>& colour)
    {
        Texture2D* texture = Track(CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
        EXPECT_TRUE(texture->InitTexture(texels, texels, kTexFormatRGBA32, 0, 1));
        uint8_t* data = texture->GetRawImageDataForWrite();
        for (int y = 0; y < texels; ++y)
            for (int x = 0; x < texels; ++x)
                colour(x, y, data + (y * texels + x) * 4);
        texture->GetSettings().m_FilterMode = 0;
        texture->GetSettings().m_WrapU = texture->GetSettings().m_WrapV = 1;
        texture->Apply(false, false);
        Sprite* sprite = Track(Object::Produce<Sprite>());
        sprite->SetRect(Rectf(0, 0, float(texels), float(texels)));
        sprite->SetBorder(Vector4f(border, border, border, border));
        sprite->SetPixelsToUnits(100.0f);
        sprite->GetRenderData().texture = PPtr<Texture2D>(texture);
        sprite->GetRenderData().textureRect = Rectf(0, 0, float(texels), float(texels));
        return reinterpret_cast<VE::Sprite*>(ManagedOf(sprite));
    }

    VirelEngineUI::UIEventHub* m_Hub = nullptr;
};
} // namespace canvastest
