#include "Runtime/Camera/Camera.h"

#include "Runtime/Objects/GameObject.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Transform/Transform.h"

// The camera's matrices and rectangles, as far as the component itself needs them: the
// world-to-camera and projection caches, the pixel rect of the target and the implicit aspect.

const Matrix4x4f& Camera::GetWorldToCameraMatrix() const
{
    if (m_ImplicitWorldToCameraMatrix)
    {
        // The camera looks down its local -z axis; scale does not enter the view.
        GameObject* gameObject = GetGameObjectPtr();
        Transform* transform = gameObject != nullptr ? gameObject->QueryComponent<Transform>() : nullptr;
        Matrix4x4f flipZ;
        flipZ.MakeScale(Vector3f(1.0f, 1.0f, -1.0f));
        if (transform != nullptr)
            m_WorldToCameraMatrix = flipZ * transform->GetUnscaledWorldToLocalMatrix();
        else
            m_WorldToCameraMatrix = flipZ;
    }
    return m_WorldToCameraMatrix;
}

void Camera::SetWorldToCameraMatrix(const Matrix4x4f& matrix)
{
    m_WorldToCameraMatrix = matrix;
    m_ImplicitWorldToCameraMatrix = false;
}

float Camera::GetFieldOfView() const
{
    return m_FieldOfView;
}

const Matrix4x4f& Camera::GetProjectionMatrix() const
{
    if (m_ImplicitProjectionMatrix && m_DirtyProjectionMatrix)
    {
        if (m_Orthographic)
            m_ProjectionMatrix.MakeOrtho(-m_OrthographicSize * m_Aspect, m_OrthographicSize * m_Aspect,
                                         -m_OrthographicSize, m_OrthographicSize, m_NearClip, m_FarClip);
        else
            m_ProjectionMatrix.MakePerspective(GetFieldOfView(), m_Aspect, m_NearClip, m_FarClip);
        m_DirtyProjectionMatrix = false;
    }
    return m_ProjectionMatrix;
}

Rectf Camera::GetPixelRect() const
{
    int width = 0;
    int height = 0;
    if (RenderTexture* target = GetTargetTexture())
    {
        width = target->GetWidth();
        height = target->GetHeight();
    }
    else
    {
        const RenderTextureCameraHooks& hooks = GetRenderTextureCameraHooks();
        if (hooks.getScreenSize == nullptr || !hooks.getScreenSize(width, height))
            width = height = 0;
    }
    const Rectf target(0.0f, 0.0f, float(width), float(height));
    const Rectf& v = m_NormalizedViewPortRect;
    const Rectf rect(target.width * v.x, target.height * v.y, target.width * v.width, target.height * v.height);
    return Intersection(rect, target);
}

void Camera::ResetAspect()
{
    const Rectf rect = GetPixelRect();
    m_Aspect = rect.height != 0.0f ? rect.width / rect.height : 1.0f;
    MarkProjectionsDirty();
    m_ImplicitAspect = true;
}
