#pragma once
// A GUI element for the GUI-layer tests: its screen rectangle is a field, and each draw is
// appended to a shared log with the camera rectangle it was given, or drawn through a callback.

#include "Runtime/Camera/GUIElement.h"

#include <functional>
#include <vector>

class TestGUIElement : public GUIElement
{
    VIREL_DECLARE_OBJECT_CLASS(TestGUIElement, GUIElement)

public:
    TestGUIElement(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}

    struct Drawn
    {
        int32_t instanceId;
        Rectf cameraRect;
        bool sRGBWrite;
    };
    static std::vector<Drawn>& Log();

    void RenderGUIElement(const Rectf& cameraRect, ShaderPassState& passState) override;
    Rectf GetScreenRect(const Rectf&) override { return screenRect; }

    Rectf screenRect = Rectf(0.0f, 0.0f, 0.0f, 0.0f);
    std::function<void(const Rectf&, ShaderPassState&)> draw;
};

void RegisterTestGUIElement(TypeRegistry& registry);
