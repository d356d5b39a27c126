#include "Managed/VirelEngine.UI/UIClasses.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Managed/VirelEngine.UI/Controls/Navigation.h"
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasGraphicIndex.h"
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasRebuildQueue.h"
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasVisual.h"
#include "Managed/VirelEngine.UI/CoreGraphics/FontRebuildWatcher.h"
#include "Managed/VirelEngine.UI/CoreGraphics/GraphicHitTester.h"
#include "Managed/VirelEngine.UI/CoreGraphics/MaskAwareGraphic.h"
#include "Managed/VirelEngine.UI/CoreGraphics/Image.h"
#include "Managed/VirelEngine.UI/CoreGraphics/MeshEffects.h"
#include "Managed/VirelEngine.UI/CoreGraphics/MeshModifier.h"
#include "Managed/VirelEngine.UI/CoreGraphics/StateColorSet.h"
#include "Managed/VirelEngine.UI/CoreGraphics/TextStyleData.h"
#include "Managed/VirelEngine.UI/CoreGraphics/VertexHelper.h"
#include "Managed/VirelEngine.UI/ImagesAndText/Text.h"
#include "Managed/VirelEngine.UI/ImagesAndText/TextureImage.h"
#include "Managed/VirelEngine.UI/Layout/ArrangementGroup.h"
#include "Managed/VirelEngine.UI/Layout/AspectFitter.h"
#include "Managed/VirelEngine.UI/Layout/CanvasSizeAdapter.h"
#include "Managed/VirelEngine.UI/Layout/GridArrangement.h"
#include "Managed/VirelEngine.UI/Layout/LinearArrangementGroup.h"
#include "Managed/VirelEngine.UI/Layout/LayoutHints.h"
#include "Managed/VirelEngine.UI/Layout/LayoutQuery.h"
#include "Managed/VirelEngine.UI/Layout/LayoutRebuildTask.h"
#include "Managed/VirelEngine.UI/EventSystem/EventRecords.h"
#include "Managed/VirelEngine.UI/EventSystem/InputModuleBase.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/EventSystem/PhysicsQueryCache.h"
#include "Managed/VirelEngine.UI/EventSystem/PointerInputModuleBase.h"
#include "Managed/VirelEngine.UI/EventSystem/StandaloneInputModule.h"
#include "Managed/VirelEngine.UI/EventSystem/UIComponentBase.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventDispatch.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventHub.h"
#include "Managed/VirelEngine.UI/ListBackedSet.h"
#include "Managed/VirelEngine.UI/Masking/MaskMaterialCache.h"
#include "Managed/VirelEngine.UI/Masking/ClipperIndex.h"
#include "Managed/VirelEngine.UI/Masking/Mask.h"
#include "Managed/VirelEngine.UI/Masking/MaskQueries.h"
#include "Managed/VirelEngine.UI/Masking/RectClipMask.h"
#include "Managed/VirelEngine.UI/RecyclingPool.h"
#include "Managed/VirelEngine.UI/TweenPlayer.h"
#include "Managed/VirelEngine.UI/TweenRecords.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/EngineEventTyped.h"
#include "Managed/VirelEngine/ManagedFieldOffset.h"
#include "Managed/VirelEngine/UIModule.h"
#include "Kits/ozmirt/ozmirt.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Serialize/FieldRenameRegistry.h"

#include <cstddef>
#include <string>
#include <vector>

namespace VirelEngineUI
{
OzmirtClass* UISlider::s_Class = nullptr;
OzmirtClass* TextEntryField::s_Class = nullptr;

namespace
{
// A one-line field: carriage returns and line feeds become spaces.
OzmirtString* OneLine(OzmirtString* text)
{
    if (text == nullptr)
        return nullptr;
    const int32_t length = ozmirt_string_length(text);
    const uint16_t* chars = ozmirt_string_chars(text);
    bool changed = false;
    std::vector<uint16_t> copy(chars, chars + length);
    for (uint16_t& c : copy)
        if (c == '\n' || c == '\r')
        {
            c = ' ';
            changed = true;
        }
    return changed ? ozmirt_string_new_utf16(copy.data(), length) : text;
}

void AddDeclaration(void*)
{
    ManagedRuntime::AddImageDeclaration(&Declare);
}
void RemoveDeclaration(void*)
{
    ManagedRuntime::RemoveImageDeclaration(&Declare);
}
} // namespace

float UISlider::GetValue(UISlider* self)
{
    return self->m_Value;
}
void UISlider::SetValue(UISlider* self, float value)
{
    self->m_Value = value;
}

OzmirtString* TextEntryField::GetText(TextEntryField* self)
{
    return self->m_Text;
}
void TextEntryField::SetText(TextEntryField* self, OzmirtString* text)
{
    self->m_Text = OneLine(text);
}

void Declare()
{
    using namespace ozmirt;
    using VirelEngine::FieldOffset;
    using VirelEngine::MonoBehaviour;
    if (ozmirt_image_loaded(kAssembly) != nullptr)
    {
        ErrorStringMsg("The image '%s' exists already; the UI script classes are not declared.", kAssembly);
        return;
    }
    if (MonoBehaviour::s_Class == nullptr || VirelEngine::Sprite::s_Class == nullptr)
    {
        ErrorStringMsg("The UI script classes need the engine's script classes, which are not declared.");
        return;
    }
    OzmirtImage* image = ozmirt_image_create(kAssembly);
    if (image == nullptr)
        return;
    DeclareListBackedSet(image);
    DeclareRecyclingPools(image);
    DeclareTweenRecords(image);
    DeclareTweenPlayers(image);
    DeclareVertexHelper(image);
    DeclareMeshModifier(image);
    DeclareStateColorSet(image);
    DeclareCanvasRebuildQueue(image);
    DeclareLayoutContracts(image);
    DeclareLayoutRebuildTask(image);
    DeclareEventRecords(image);
    DeclareUIComponentBase(image);
    DeclareMaskTargetInterfaces(image);
    DeclareCanvasVisual(image);
    CanvasGraphicIndex::s_GraphicClass = CanvasVisual::s_Class;
    DeclareCanvasGraphicIndex(image);
    DeclareLayoutHints(image);
    DeclareArrangementGroup(image);
    DeclareLinearArrangementGroups(image);
    DeclareGridArrangement(image);
    DeclareFitters(image);
    DeclareMeshEffects(image);
    DeclareCanvasSizeAdapter(image);
    DeclareUIEventDispatch(image);
    DeclareUIEventHubClasses(image);
    DeclareInputModuleBase(image);
    DeclareUIEventHub(image);
    DeclareEventRecordMembers(image);
    DeclarePointerInputModuleBase(image);
    DeclareStandaloneInputModule(image);
    DeclarePhysicsQueryCache(image);
    DeclareGraphicHitTester(image);
    DeclareMaskMaterialCache(image);
    DeclareMaskQueries(image);
    DeclareClipperIndex(image);
    DeclareRectClipMask(image);
    DeclareMaskAwareGraphic(image);
    DeclareMask(image);
    DeclareImage(image);
    OzmirtType* stringType = TypeOf(CorlibClass("System", "String"));
    OzmirtType* floatType = TypeOf(CorlibClass("System", "Single"));

    DeclareTextStyleData(image);
    DeclareText(image);
    DeclareFontRebuildWatcher(image);
    DeclareTextureImage(image);
    DeclareSelectableClass(image);
    OzmirtClass* selectable = UISelectable::s_Class;
    if (selectable == nullptr)
        return;
    DeclareNavigation(image);
    DeclareSelectable(image);
    DeclareToggle(image);
    if (OzmirtClass* slider = UISlider::s_Class =
            DeclareClass(image, kNamespace, "UISlider", selectable, sizeof(UISlider)))
    {
        AddField(slider, "m_Value", floatType, FieldOffset(&UISlider::m_Value));
        RegisterSelectableFormerNames("UISlider");
        AddInstanceMethod<&UISlider::GetValue>(slider, "get_value");
        AddInstanceMethod<&UISlider::SetValue>(slider, "set_value");
    }
    if (OzmirtClass* field = TextEntryField::s_Class =
            DeclareClass(image, kNamespace, "TextEntryField", selectable, sizeof(TextEntryField)))
    {
        AddField(field, "m_Text", stringType, FieldOffset(&TextEntryField::m_Text));
        RegisterSelectableFormerNames("TextEntryField");
        AddInstanceMethod<&TextEntryField::GetText>(field, "get_text");
        AddInstanceMethod<&TextEntryField::SetText>(field, "set_text");
    }
    DeclareButton(image);
}

void RegisterUIRecords()
{
    // After the engine's images (order 0), whose classes these derive from.
    RegisterRuntimeInitializeAndCleanup::Register(AddDeclaration, RemoveDeclaration, 1);
}
} // namespace VirelEngineUI
