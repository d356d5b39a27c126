#include "Runtime/Renderers/LocalRendererBounds.h"

#include "Runtime/Renderers/Renderer.h"

bool CalculateLocalRendererBounds(const GameObject& gameObject, AABB& bounds)
{
    bounds = AABB::zero;
    Renderer* renderer = gameObject.QueryComponent<Renderer>();
    const Transform* transform = static_cast<const Transform*>(gameObject.GetTransformComponent());
    if (renderer == nullptr || transform == nullptr)
        return false;
    const TransformInfo& info = renderer->GetUpdatedTransformData();
    if (info.localAABB.m_Extent == Vector3f::zero)
        return false;
    // A statically batched renderer is placed by its batch root, so its world matrix is not
    // always the game object's own.
    Matrix4x4f toGameObject = transform->GetWorldToLocalMatrix();
    toGameObject *= info.worldMatrix;
    TransformAABB(info.localAABB, toGameObject, bounds);
    return true;
}
