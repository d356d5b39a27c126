/*
 * Records every draw of a test GUI element in one shared log, then runs the element's own callback
 * if set.
 */
#include "Runtime/Camera/Tests/TestGUIElement.h"

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Objects/TypeRegistry.h"

VIREL_IMPLEMENT_OBJECT_CLASS(TestGUIElement, "", 95301)

std::vector<TestGUIElement::Drawn>& TestGUIElement::Log()
{
    // Entries outlive the elements that made them and stay until a caller clears them.
    static std::vector<Drawn> log;
    return log;
}

void TestGUIElement::RenderGUIElement(const Rectf& cameraRect, ShaderPassState& passState)
{
    Log().push_back(Drawn{GetInstanceID(), cameraRect, GetGfxDevice().GetSRGBWrite()});
    if (draw)
        draw(cameraRect, passState);
}

void RegisterTestGUIElement(TypeRegistry& registry)
{
    TestGUIElement::RegisterClassType(registry);
}
