#include "Managed/VirelEngine.UI/Masking/MaskQueries.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/RecyclingPool.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/GenericAccess.h"
#include "Managed/VirelEngine/UIModule.h"

namespace VirelEngineUI
{
using VirelEngine::Canvas;
using VirelEngine::Transform;

int32_t MaskQueries::StencilDepthOf(Transform*, Transform*)
{
    // No stencil mask exists to enclose the transform.
    return 0;
}

Transform* MaskQueries::FindSortOverrideRoot(Transform* transform)
{
    if (!VirelEngine::Object::IsTrue(transform))
        return nullptr;
    VirelEngine::Events::ManagedList* canvases = PooledLists::Take(Canvas::s_Class);
    if (canvases == nullptr)
        return nullptr;
    // The transform's canvases and its ancestors', nearest first, inactive objects left out.
    VirelEngine::GameObject::GetComponentsInternal(VirelEngine::Component::GetGameObject(transform),
                                                   VirelEngine::generic::TypeOf<Canvas>(), false, true, false, true,
                                                   &canvases->header);
    Canvas* root = nullptr;
    for (int32_t i = 0; i < canvases->size; ++i)
    {
        root = reinterpret_cast<Canvas*>(VirelEngine::Events::ManagedListAt(canvases, i));
        if (Canvas::GetOverrideSorting(root))
            break;
    }
    PooledLists::GiveBack(Canvas::s_Class, canvases);
    return root != nullptr ? VirelEngine::Component::GetTransform(root) : nullptr;
}

UIComponentBase* MaskQueries::FindClipMaskFor(OzmirtObject*)
{
    // No rect clip mask exists to clip the target.
    return nullptr;
}

bool MaskQueries::HasActiveMask(VirelEngine::GameObject*)
{
    return false;
}

void DeclareMaskQueries(OzmirtImage* image)
{
    using namespace ozmirt;
    OzmirtClass* k = MaskQueries::s_Class =
        DeclareClass(image, kNamespace, "MaskQueries", CorlibClass("System", "Object"), int32_t(sizeof(OzmirtObject)),
                     kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract | kOzmirtTypeAttrSealed);
    if (k == nullptr)
        return;
    AddStaticMethod<&MaskQueries::StencilDepthOf>(k, "StencilDepthOf");
    AddStaticMethod<&MaskQueries::FindSortOverrideRoot>(k, "FindSortOverrideRoot");
}
} // namespace VirelEngineUI
