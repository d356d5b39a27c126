/*
 * Renders a planar reflection for whichever camera is about to draw the mirror. OnWillRenderObject
 * gets the texture and a reflection camera from CreateMirrorObjects, copies the viewer's settings,
 * mirrors its view in the object's plane, renders, and hands the texture to the object's
 * materials. The texture is one per mirror and is redrawn for each viewer, while the cameras are
 * kept as one per viewer in a table of pairs. OnDisable destroys both, and the next render makes
 * them again. The shared insideRendering flag stops mirrors from rendering inside one another.
 */
#include "Managed/Game/PlanarMirror.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/Object.h"

#include <cstddef>
#include <string>

namespace Bowling
{
using VirelEngine::Camera;
using VirelEngine::Material;
using VirelEngine::Matrix4x4;
using VirelEngine::QualitySettings;
using VirelEngine::Renderer;
using VirelEngine::RenderTexture;
using VirelEngine::Skybox;
using VirelEngine::Vector4;

OzmirtClass* PlanarMirror::s_Class = nullptr;

namespace
{
// The names of what the mirror makes: the texture's prefix, and the two texts around the
// mirror's id in a reflection camera's object name, whose viewer's id follows.
constexpr const char kTexturePrefix[] = "MirrorReflection";
// With mirror id 12 and viewer id 34 the name reads "Mirror Camera id12 for 34".
constexpr const char kCameraNameHead[] = "Mirror Camera id";
constexpr const char kCameraNameMiddle[] = " for ";
// Neither saved nor shown: the texture, and the reflection cameras' objects besides kept out of
// the scene's hierarchy.
constexpr int32_t kTextureHideFlags = 52;
constexpr int32_t kCameraHideFlags = 61;
constexpr int32_t kSkyboxClear = 1;
constexpr int32_t kDepthBits = 16;

using VirelEngine::Object;

// The table is flat: pair i has its viewer at 2 * i and that viewer's reflection camera at 2 * i +
// 1.
Camera** PairAt(OzmirtArray* table, int32_t index)
{
    return static_cast<Camera**>(ozmirt_array_addr(table, sizeof(Camera*), uint32_t(index)));
}

// Replaces the camera of a viewer already listed, which happens when its reflection camera has
// been destroyed, and otherwise appends a pair, so a viewer has one pair at most.
void StoreReflectionCamera(PlanarMirror* self, Camera* viewer, Camera* reflection)
{
    for (int32_t i = 0; i < self->reflectionCameraCount; ++i)
        if (*PairAt(self->reflectionCameras, 2 * i) == viewer)
        {
            *PairAt(self->reflectionCameras, 2 * i + 1) = reflection;
            return;
        }
    const uint32_t length = self->reflectionCameras != nullptr ? ozmirt_array_length(self->reflectionCameras) : 0;
    // Grows when the next pair would not fit: the first pair makes an array of 4, room for two,
    // and the third needs 6 slots and doubles it to 8.
    if (uint32_t(2 * self->reflectionCameraCount + 2) > length)
    {
        OzmirtArray* grown = ozmirt_array_new(Camera::s_Class, length == 0 ? 4 : length * 2);
        for (uint32_t i = 0; i < length; ++i)
            *PairAt(grown, int32_t(i)) = *PairAt(self->reflectionCameras, int32_t(i));
        self->reflectionCameras = grown;
    }
    *PairAt(self->reflectionCameras, 2 * self->reflectionCameraCount) = viewer;
    *PairAt(self->reflectionCameras, 2 * self->reflectionCameraCount + 1) = reflection;
    // Raised only after both slots are filled, since the count tells the loops which pairs are
    // valid.
    ++self->reflectionCameraCount;
}

// The components a reflection camera's object is created with. The skybox has to be among them, as
// UpdateCameraModes looks for one to copy the viewer's sky into.
OzmirtArray* CameraObjectTypes()
{
    OzmirtArray* types = ozmirt_array_new(ozmirt::CorlibClass("System", "Type"), 2);
    *static_cast<VirelEngine::SystemType**>(ozmirt_array_addr(types, sizeof(void*), 0)) =
        VirelEngine::generic::TypeOf<Camera>();
    *static_cast<VirelEngine::SystemType**>(ozmirt_array_addr(types, sizeof(void*), 1)) =
        VirelEngine::generic::TypeOf<Skybox>();
    return types;
}
} // namespace

PlanarMirrorShared* PlanarMirror::Shared()
{
    return static_cast<PlanarMirrorShared*>(ozmirt_class_get_static_data(s_Class));
}

void PlanarMirror::Construct(PlanarMirror* self)
{
    MonoBehaviour::Construct(&self->base);
    self->disablePixelLights = true;
    self->textureSize = 256;
    self->clipPlaneOffset = kMirrorClipPlaneOffset;
    // All bits set, so that every layer is reflected, apart from the one masked out at render
    // time.
    self->reflectLayers = -1;
}

// Gives null both for an unknown viewer and for one whose reflection camera no longer exists; in
// either case CreateMirrorObjects makes a new one.
Camera* PlanarMirror::ReflectionCameraOf(PlanarMirror* self, Camera* viewer)
{
    for (int32_t i = 0; i < self->reflectionCameraCount; ++i)
        if (*PairAt(self->reflectionCameras, 2 * i) == viewer)
        {
            Camera* reflection = *PairAt(self->reflectionCameras, 2 * i + 1);
            return Object::IsTrue(reflection) ? reflection : nullptr;
        }
    return nullptr;
}

void PlanarMirror::OnWillRenderObject(PlanarMirror* self)
{
    Renderer* renderer = VirelEngine::GetComponent<Renderer>(&self->base);
    if (!VirelEngine::Behaviour::GetEnabled(&self->base) || !Object::IsTrue(renderer))
        return;
    if (!Object::IsTrue(Renderer::GetSharedMaterial(renderer)) || !Renderer::GetEnabled(renderer))
        return;
    Camera* current = Camera::GetCurrent();
    // The Render call below can bring another mirror into view and call this method again. The
    // flag is shared by all mirrors, so the inner call returns here instead of recursing.
    if (!Object::IsTrue(current) || Shared()->insideRendering)
        return;
    // There must be no return between here and the reset at the end, or no mirror would render
    // again.
    Shared()->insideRendering = true;

    Camera* reflection = CreateMirrorObjects(self, current);
    Transform* mirror = Component::GetTransform(&self->base);
    const Vector3 pos = Transform::GetPosition(mirror);
    const Vector3 normal = Transform::GetUp(mirror);
    // Read before it is set to 0, so that the viewer's own rendering gets its lights back
    // afterwards.
    const int32_t oldPixelLightCount = QualitySettings::GetPixelLightCount();
    if (self->disablePixelLights)
        QualitySettings::SetPixelLightCount(0);
    UpdateCameraModes(current, reflection);

    // The plane in the form dot(normal, p) + d = 0, moved along the normal by the offset. A mirror
    // at height 2 facing up with an offset of 0.5 has d = -2 - 0.5 = -2.5, the plane y = 2.5.
    const float d = -Vector3::Dot(normal, pos) - self->clipPlaneOffset;
    const Matrix4x4 reflect = CalculateReflectionMatrix(Vector4(normal.x, normal.y, normal.z, d));
    Transform* viewerPlace = Component::GetTransform(current);
    const Vector3 oldPos = Transform::GetPosition(viewerPlace);
    const Vector3 newPos = reflect.MultiplyPoint(oldPos);
    // World points are reflected first and then taken into the viewer's space, so the camera sees
    // the mirrored scene from the viewer's place.
    Camera::SetWorldToCameraMatrix(reflection, Camera::GetWorldToCameraMatrix(current) * reflect);
    // Has to follow the line above, because CameraSpacePlane reads the matrix just set on the
    // reflection camera.
    const Vector4 clipPlane = CameraSpacePlane(self, reflection, pos, normal, 1.0f);
    // The viewer's projection with its near plane laid on the mirror, which cuts off what lies
    // behind the surface and would otherwise block the reflection.
    Camera::SetProjectionMatrix(reflection, Camera::CalculateObliqueMatrix(current, clipPlane));
    // Takes one layer out of the mask: if kMirrorHiddenLayer were 4, a mask of -1 would become
    // 0xFFFFFFEF.
    Camera::SetCullingMask(reflection, self->reflectLayers & ~(1 << kMirrorHiddenLayer));
    Camera::SetTargetTexture(reflection, self->reflectionTexture);

    // A reflection reverses the winding of triangles, so front faces would be culled without this.
    // It is set back right after the render, as it affects all drawing.
    VirelEngine::GL::SetInvertCulling(true);
    Transform* reflectionPlace = Component::GetTransform(reflection);
    // For the render the camera object stands at the viewer's mirrored position: with the plane y
    // = 2.5, a viewer at height 5 gives height 0.
    Transform::SetPosition(reflectionPlace, newPos);
    const Vector3 euler = Transform::GetEulerAngles(viewerPlace);
    Transform::SetEulerAngles(reflectionPlace, Vector3(0.0f, euler.y, euler.z));
    Camera::Render(reflection);
    Transform::SetPosition(reflectionPlace, oldPos);
    VirelEngine::GL::SetInvertCulling(false);

    OzmirtString* property = ScriptText::New(kReflectionTextureProperty);
    OzmirtArray* materials = Renderer::GetSharedMaterials(renderer);
    const uint32_t count = materials != nullptr ? ozmirt_array_length(materials) : 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        // A material slot may be empty and a material may lack the property; both are passed over.
        // These are shared materials, so other objects using them get the texture too.
        Material* material = *static_cast<Material**>(ozmirt_array_addr(materials, sizeof(Material*), i));
        if (!Object::IsTrue(material))
            continue;
        if (Material::HasProperty(material, property))
            Material::SetTexture(material, property, self->reflectionTexture);
    }
    if (self->disablePixelLights)
        QualitySettings::SetPixelLightCount(oldPixelLightCount);
    Shared()->insideRendering = false;
}

void PlanarMirror::OnDisable(PlanarMirror* self)
{
    // Cleared after destruction, so that CreateMirrorObjects builds a new texture if the mirror is
    // enabled again.
    if (Object::IsTrue(self->reflectionTexture))
    {
        Object::DestroyImmediate(self->reflectionTexture);
        self->reflectionTexture = nullptr;
    }
    for (int32_t i = 0; i < self->reflectionCameraCount; ++i)
    {
        Camera* reflection = *PairAt(self->reflectionCameras, 2 * i + 1);
        // Destroys the whole object, which takes the skybox along with the camera. One that is
        // already gone is skipped.
        if (Object::IsTrue(reflection))
            Object::DestroyImmediate(Component::GetGameObject(reflection));
        *PairAt(self->reflectionCameras, 2 * i) = nullptr;
        *PairAt(self->reflectionCameras, 2 * i + 1) = nullptr;
    }
    // The array itself is kept and filled again from the start.
    self->reflectionCameraCount = 0;
}

Camera* PlanarMirror::CreateMirrorObjects(PlanarMirror* self, Camera* current)
{
    // Rebuilds the texture when it is gone or when textureSize has changed since it was made; the
    // size is recorded below, or it would be rebuilt at each render.
    if (!Object::IsTrue(self->reflectionTexture) || self->oldReflectionTextureSize != self->textureSize)
    {
        if (Object::IsTrue(self->reflectionTexture))
            Object::DestroyImmediate(self->reflectionTexture);
        RenderTexture* texture = reinterpret_cast<RenderTexture*>(ozmirt_object_new(RenderTexture::s_Class));
        RenderTexture::Construct(texture, self->textureSize, self->textureSize, kDepthBits);
        Object::SetName(texture, ScriptText::New(kTexturePrefix + std::to_string(Object::GetInstanceID(&self->base))));
        RenderTexture::SetIsPowerOfTwo(texture, true);
        Object::SetHideFlags(texture, kTextureHideFlags);
        self->reflectionTexture = texture;
        self->oldReflectionTextureSize = self->textureSize;
    }

    Camera* reflection = ReflectionCameraOf(self, current);
    if (reflection != nullptr)
        return reflection;
    const std::string name = kCameraNameHead + std::to_string(Object::GetInstanceID(&self->base)) + kCameraNameMiddle +
                             std::to_string(Object::GetInstanceID(current));
    GameObject* go = reinterpret_cast<GameObject*>(ozmirt_object_new(GameObject::s_Class));
    GameObject::Construct(go, ScriptText::New(name), CameraObjectTypes());
    reflection = VirelEngine::GetComponent<Camera>(go);
    // Disabled so that the engine does not draw it by itself; it renders only through the explicit
    // Render call.
    VirelEngine::Behaviour::SetEnabled(reflection, false);
    Transform* mirror = Component::GetTransform(&self->base);
    Transform* place = GameObject::GetTransform(go);
    Transform::SetPosition(place, Transform::GetPosition(mirror));
    Transform::SetRotation(place, Transform::GetRotation(mirror));
    Object::SetHideFlags(go, kCameraHideFlags);
    StoreReflectionCamera(self, current, reflection);
    return reflection;
}

// Called for each reflection, so that changes to the viewer's settings carry over. It comes before
// OnWillRenderObject sets the projection matrix, which has to be the last word on the projection.
void PlanarMirror::UpdateCameraModes(Camera* source, Camera* destination)
{
    if (!Object::IsTrue(destination))
        return;
    Camera::SetClearFlags(destination, Camera::GetClearFlags(source));
    Camera::SetBackgroundColor(destination, Camera::GetBackgroundColor(source));
    if (Camera::GetClearFlags(source) == kSkyboxClear)
    {
        Skybox* sky = VirelEngine::GetComponent<Skybox>(source);
        Skybox* mirrorSky = VirelEngine::GetComponent<Skybox>(destination);
        if (Object::IsTrue(mirrorSky))
        {
            // A viewer that clears to a skybox but has no Skybox component, or one without a
            // material, gets the reflection's own component switched off, so that an earlier sky
            // does not linger.
            if (Object::IsTrue(sky) && Object::IsTrue(Skybox::GetMaterial(sky)))
            {
                VirelEngine::Behaviour::SetEnabled(mirrorSky, true);
                Skybox::SetMaterial(mirrorSky, Skybox::GetMaterial(sky));
            }
            else
            {
                VirelEngine::Behaviour::SetEnabled(mirrorSky, false);
            }
        }
    }
    Camera::SetFarClipPlane(destination, Camera::GetFarClipPlane(source));
    Camera::SetNearClipPlane(destination, Camera::GetNearClipPlane(source));
    Camera::SetOrthographic(destination, Camera::GetOrthographic(source));
    Camera::SetFieldOfView(destination, Camera::GetFieldOfView(source));
    Camera::SetAspect(destination, Camera::GetAspect(source));
    Camera::SetOrthographicSize(destination, Camera::GetOrthographicSize(source));
}

// Expresses the mirror's plane in the camera's space, as the oblique projection needs it; a side
// of -1 turns the plane to face the other way.
VirelEngine::Vector4 PlanarMirror::CameraSpacePlane(PlanarMirror* self, Camera* camera, Vector3 pos, Vector3 normal,
                                                    float side)
{
    const Vector3 offsetPos = pos + normal * self->clipPlaneOffset;
    const Matrix4x4 m = Camera::GetWorldToCameraMatrix(camera);
    const Vector3 cpos = m.MultiplyPoint(offsetPos);
    // MultiplyVector leaves out the translation, as a direction must, and normalizing undoes any
    // scale in the matrix.
    const Vector3 cnormal = Vector3::Normalize(m.MultiplyVector(normal)) * side;
    // The last component puts the point on the plane: for cpos (0, 0, -3) and normal (0, 0, 1) it
    // is 3, and -3 + 3 = 0.
    return Vector4(cnormal.x, cnormal.y, cnormal.z, -Vector3::Dot(cpos, cnormal));
}

// Builds the matrix that maps p to p - 2 * (dot(n, p) + w) * n, which holds only for a normal of
// length 1. For the plane (0, 1, 0, -2), m11 is -1 and m13 is 4, so height 5 goes to -1 and height
// 2 stays where it is.
Matrix4x4 PlanarMirror::CalculateReflectionMatrix(Vector4 plane)
{
    Matrix4x4 r;
    r.m00 = 1.0f - 2.0f * plane.x * plane.x;
    r.m01 = -2.0f * plane.x * plane.y;
    r.m02 = -2.0f * plane.x * plane.z;
    r.m03 = -2.0f * plane.w * plane.x;
    r.m10 = -2.0f * plane.y * plane.x;
    r.m11 = 1.0f - 2.0f * plane.y * plane.y;
    r.m12 = -2.0f * plane.y * plane.z;
    r.m13 = -2.0f * plane.w * plane.y;
    r.m20 = -2.0f * plane.z * plane.x;
    r.m21 = -2.0f * plane.z * plane.y;
    r.m22 = 1.0f - 2.0f * plane.z * plane.z;
    r.m23 = -2.0f * plane.w * plane.z;
    // The last row keeps the transform affine, so MultiplyPoint needs no perspective division.
    r.m30 = 0.0f;
    r.m31 = 0.0f;
    r.m32 = 0.0f;
    r.m33 = 1.0f;
    return r;
}

void PlanarMirror::Declare(OzmirtImage* image, const char* nameSpace)
{
    using namespace ozmirt;
    OzmirtClass* k = s_Class =
        DeclareClass(image, nameSpace, "PlanarMirror", VirelEngine::MonoBehaviour::s_Class, sizeof(PlanarMirror));
    if (k == nullptr)
        return;
    // Makes room for insideRendering, which Shared reaches through the class.
    SetStaticDataSize(k, int32_t(sizeof(PlanarMirrorShared)));
    AddField(k, "disablePixelLights", TypeOf(CorlibClass("System", "Boolean")),
             int32_t(offsetof(PlanarMirror, disablePixelLights)));
    AddField(k, "textureSize", TypeOf(CorlibClass("System", "Int32")), int32_t(offsetof(PlanarMirror, textureSize)));
    AddField(k, "clipPlaneOffset", TypeOf(CorlibClass("System", "Single")),
             int32_t(offsetof(PlanarMirror, clipPlaneOffset)));
    AddField(k, "reflectLayers", TypeOf(VirelEngine::LayerMask::s_Class),
             int32_t(offsetof(PlanarMirror, reflectLayers)));
    AddInstanceMethod<&Construct>(k, ".ctor");
    // The engine calls this and OnDisable by these names, so they must stay as they are.
    AddInstanceMethod<&OnWillRenderObject>(k, "OnWillRenderObject");
    AddInstanceMethod<&OnDisable>(k, "OnDisable");
}
} // namespace Bowling
