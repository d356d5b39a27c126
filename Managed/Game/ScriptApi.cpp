/*
 * Turns the engine's script API into plain C++ functions that the game's components call. Calls
 * leave by three routes: bound internal calls, the typed engine classes such as MonoBehaviour and
 * SceneManager, and managed methods looked up by name through EngineClass, MethodOf and
 * CallMethod. C strings become managed strings through Str and come back through ToStd. Lookups on
 * game objects and components answer null with a neutral value, while the transform, rect and
 * rigidbody helpers hand their pointer on unchecked. Apart from the constant call bindings below,
 * nothing is kept between calls, so classes and methods are looked up again on every use.
 */
#include "Managed/Game/ScriptApi.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Managed/VirelEngine/SceneManagement.h"
#include "Managed/VirelEngine/WebRequest.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Managed/VirelEngine/ScriptLogging.h"

#include <cstdio>
#include <cstdlib>

namespace Bowling
{
namespace api
{
namespace
{
using VirelEngine::InternalCall;
using VirelEngine::RaycastHit;

// Each string names the engine type, member and managed parameter types of the call, and the
// template argument gives the matching C++ signature. An instance member takes its object as an
// extra first parameter that the string does not list. The compiler cannot compare the two, so
// change them together.
const InternalCall<GameObject*(OzmirtString*)> s_Find("VirelEngine.GameObject::Find(System.String)");
const InternalCall<Transform*(Transform*, OzmirtString*)> s_FindChild("VirelEngine.Transform::Find(System.String)");
const InternalCall<void(GameObject*, bool)> s_SetActive("VirelEngine.GameObject::SetActive(System.Boolean)");
const InternalCall<bool(GameObject*)> s_ActiveSelf("VirelEngine.GameObject::get_activeSelf()");
const InternalCall<Transform*(GameObject*)> s_GameObjectTransform("VirelEngine.GameObject::get_transform()");

// The struct-valued properties go by address: the getter fills a caller's variable and the setter
// reads one. That is why the wrappers below need a named local or parameter to point at.
template <typename T> using TransformGetter = InternalCall<void(Transform*, T*)>;
template <typename T> using TransformSetter = InternalCall<void(Transform*, const T*)>;
const TransformGetter<Vector3> s_GetPosition("VirelEngine.Transform::INTERNAL_get_position(VirelEngine.Vector3&)");
const TransformSetter<Vector3> s_SetPosition("VirelEngine.Transform::INTERNAL_set_position(VirelEngine.Vector3&)");
const TransformGetter<Vector3> s_GetLocalPosition(
    "VirelEngine.Transform::INTERNAL_get_localPosition(VirelEngine.Vector3&)");
const TransformSetter<Vector3> s_SetLocalPosition(
    "VirelEngine.Transform::INTERNAL_set_localPosition(VirelEngine.Vector3&)");
const TransformGetter<Quaternion> s_GetRotation(
    "VirelEngine.Transform::INTERNAL_get_rotation(VirelEngine.Quaternion&)");
const TransformSetter<Quaternion> s_SetRotation(
    "VirelEngine.Transform::INTERNAL_set_rotation(VirelEngine.Quaternion&)");
const TransformGetter<Quaternion> s_GetLocalRotation(
    "VirelEngine.Transform::INTERNAL_get_localRotation(VirelEngine.Quaternion&)");
const TransformSetter<Quaternion> s_SetLocalRotation(
    "VirelEngine.Transform::INTERNAL_set_localRotation(VirelEngine.Quaternion&)");
const TransformGetter<Vector3> s_GetLocalScale("VirelEngine.Transform::INTERNAL_get_localScale(VirelEngine.Vector3&)");
const TransformSetter<Vector3> s_SetLocalScale("VirelEngine.Transform::INTERNAL_set_localScale(VirelEngine.Vector3&)");

template <typename T> using RectGetter = InternalCall<void(RectTransform*, T*)>;
template <typename T> using RectSetter = InternalCall<void(RectTransform*, const T*)>;
const RectGetter<Vector2> s_GetAnchored(
    "VirelEngine.RectTransform::INTERNAL_get_anchoredPosition(VirelEngine.Vector2&)");
const RectSetter<Vector2> s_SetAnchored(
    "VirelEngine.RectTransform::INTERNAL_set_anchoredPosition(VirelEngine.Vector2&)");
const RectGetter<Vector2> s_GetSizeDelta("VirelEngine.RectTransform::INTERNAL_get_sizeDelta(VirelEngine.Vector2&)");
const RectSetter<Vector2> s_SetSizeDelta("VirelEngine.RectTransform::INTERNAL_set_sizeDelta(VirelEngine.Vector2&)");

template <typename T> using BodyGetter = InternalCall<void(Rigidbody*, T*)>;
template <typename T> using BodySetter = InternalCall<void(Rigidbody*, const T*)>;
const BodyGetter<Vector3> s_GetVelocity("VirelEngine.Rigidbody::INTERNAL_get_velocity(VirelEngine.Vector3&)");
const BodySetter<Vector3> s_SetVelocity("VirelEngine.Rigidbody::INTERNAL_set_velocity(VirelEngine.Vector3&)");
const BodySetter<Vector3> s_SetAngularVelocity(
    "VirelEngine.Rigidbody::INTERNAL_set_angularVelocity(VirelEngine.Vector3&)");
const BodyGetter<Vector3> s_GetBodyPosition("VirelEngine.Rigidbody::INTERNAL_get_position(VirelEngine.Vector3&)");
const BodySetter<Vector3> s_SetBodyPosition("VirelEngine.Rigidbody::INTERNAL_set_position(VirelEngine.Vector3&)");
// Enum parameters of the managed signature, here ForceMode and in the raycast below
// QueryTriggerInteraction, are declared as int32_t.
const InternalCall<void(Rigidbody*, float, const Vector3*, float, float, int32_t)> s_AddExplosionForce(
    "VirelEngine.Rigidbody::INTERNAL_CALL_AddExplosionForce(VirelEngine.Rigidbody,System.Single,VirelEngine.Vector3&,"
    "System.Single,System.Single,VirelEngine.ForceMode)");
const InternalCall<bool(const Vector3*, const Vector3*, RaycastHit*, float, int32_t, int32_t)> s_Raycast(
    "VirelEngine.Physics::INTERNAL_CALL_Internal_Raycast(VirelEngine.Vector3&,VirelEngine.Vector3&,"
    "VirelEngine.RaycastHit&,System.Single,System.Int32,VirelEngine.QueryTriggerInteraction)");

const InternalCall<void(Vector3*)> s_MousePosition("VirelEngine.Input::INTERNAL_get_mousePosition(VirelEngine.Vector3&)");
const InternalCall<bool(int32_t)> s_MouseHeld("VirelEngine.Input::GetMouseButton(System.Int32)");
const InternalCall<bool(int32_t)> s_MouseDown("VirelEngine.Input::GetMouseButtonDown(System.Int32)");
const InternalCall<bool(int32_t)> s_MouseUp("VirelEngine.Input::GetMouseButtonUp(System.Int32)");
const InternalCall<bool(int32_t)> s_KeyUp("VirelEngine.Input::GetKeyUpInt(System.Int32)");
const InternalCall<int32_t()> s_ScreenWidth("VirelEngine.Screen::get_width()");
const InternalCall<int32_t()> s_ScreenHeight("VirelEngine.Screen::get_height()");
const InternalCall<float()> s_DeltaTime("VirelEngine.Time::get_deltaTime()");
const InternalCall<float()> s_UnscaledDeltaTime("VirelEngine.Time::get_unscaledDeltaTime()");
const InternalCall<float()> s_GameTime("VirelEngine.Time::get_time()");
const InternalCall<float()> s_LevelTime("VirelEngine.Time::get_timeSinceLevelLoad()");
const InternalCall<float()> s_Realtime("VirelEngine.Time::get_realtimeSinceStartup()");
const InternalCall<float()> s_GetTimeScale("VirelEngine.Time::get_timeScale()");
const InternalCall<void(float)> s_SetTimeScale("VirelEngine.Time::set_timeScale(System.Single)");
const InternalCall<float(float, float)> s_Range("VirelEngine.Random::Range(System.Single,System.Single)");
const InternalCall<int32_t(int32_t, int32_t)> s_RangeInt("VirelEngine.Random::RandomRangeInt(System.Int32,System.Int32)");

const InternalCall<int32_t(OzmirtString*, int32_t)> s_GetInt("VirelEngine.PlayerPrefs::GetInt(System.String,System.Int32)");
// The preference setters return whether the value was stored, and the wrappers pass that through
// ReportStore.
const InternalCall<bool(OzmirtString*, int32_t)> s_SetInt("VirelEngine.PlayerPrefs::TrySetInt(System.String,System.Int32)");
const InternalCall<float(OzmirtString*, float)> s_GetFloat(
    "VirelEngine.PlayerPrefs::GetFloat(System.String,System.Single)");
const InternalCall<bool(OzmirtString*, float)> s_SetFloat(
    "VirelEngine.PlayerPrefs::TrySetFloat(System.String,System.Single)");
const InternalCall<OzmirtString*(OzmirtString*, OzmirtString*)> s_GetString(
    "VirelEngine.PlayerPrefs::GetString(System.String,System.String)");
const InternalCall<bool(OzmirtString*, OzmirtString*)> s_SetString(
    "VirelEngine.PlayerPrefs::TrySetSetString(System.String,System.String)");
const InternalCall<bool(OzmirtString*)> s_HasKey("VirelEngine.PlayerPrefs::HasKey(System.String)");

const InternalCall<void(OzmirtString*)> s_OpenURL("VirelEngine.Application::OpenURL(System.String)");
const InternalCall<void()> s_Quit("VirelEngine.Application::Quit()");
const InternalCall<void(int32_t)> s_SetTargetFrameRate("VirelEngine.Application::set_targetFrameRate(System.Int32)");
const InternalCall<VirelEngine::Object*(OzmirtString*, VirelEngine::SystemType*)> s_Load(
    "VirelEngine.Resources::Load(System.String,System.Type)");
const InternalCall<float(VirelEngine::AsyncOperation*)> s_Progress("VirelEngine.AsyncOperation::get_progress()");
const InternalCall<void(VirelEngine::AsyncOperation*, bool)> s_AllowActivation(
    "VirelEngine.AsyncOperation::set_allowSceneActivation(System.Boolean)");

// Hands the flag back unchanged, so a setter can log a refusal and return the result in one
// expression. The key is joined to a std::string and must not be null.
bool ReportStore(bool stored, const char* key)
{
    if (!stored)
        LogWarning(std::string("The preference '") + key + "' could not be stored.");
    return stored;
}
} // namespace

OzmirtString* Str(const char* text)
{
    // Null text becomes an empty managed string, so callers may pass an optional C string. Each
    // call makes a new managed string, which is worth remembering in code that runs every frame.
    return ozmirt_string_new(text != nullptr ? text : "");
}

std::string ToStd(OzmirtString* text)
{
    // A null managed string reads as empty text, so callers that must tell "none" from "empty"
    // have to test the pointer before converting.
    if (text == nullptr)
        return std::string();
    char* utf8 = ozmirt_string_to_utf8(text);
    std::string result = utf8 != nullptr ? utf8 : "";
    // The characters were copied into result above; the converted buffer belongs to this function
    // and is released only after that copy.
    ozmirt_free(utf8);
    return result;
}

OzmirtString* Numbered(const char* prefix, int32_t number)
{
    // snprintf cuts the name at 127 characters plus the terminator. A 32-bit number takes at most
    // 11 characters, so a prefix of up to 116 stays whole. For example, "Pin" and 7 give "Pin7",
    // with no padding or separator.
    char name[128];
    std::snprintf(name, sizeof(name), "%s%d", prefix, int(number));
    return Str(name);
}

GameObject* Find(const char* name)
{
    return s_Find(Str(name));
}
GameObject* FindNumbered(const char* prefix, int32_t number)
{
    return s_Find(Numbered(prefix, number));
}
Transform* FindChild(Transform* parent, const char* path)
{
    // A null parent gives null, and TransformOf does the same for a null object, so lookups can be
    // nested and only the final result tested.
    return parent != nullptr ? s_FindChild(parent, Str(path)) : nullptr;
}
void SetActive(GameObject* object, bool active)
{
    if (object != nullptr)
        s_SetActive(object, active);
}
bool ActiveSelf(GameObject* object)
{
    // False means either inactive or null, so it does not prove that the object exists.
    return object != nullptr && s_ActiveSelf(object);
}
Transform* TransformOf(GameObject* object)
{
    return object != nullptr ? s_GameObjectTransform(object) : nullptr;
}
Transform* TransformOf(Component* component)
{
    return component != nullptr ? Component::GetTransform(component) : nullptr;
}
GameObject* GameObjectOf(Component* component)
{
    return component != nullptr ? Component::GetGameObject(component) : nullptr;
}
std::string NameOf(VirelEngine::Object* object)
{
    return object != nullptr ? ToStd(VirelEngine::Object::GetName(object)) : std::string();
}
bool TagIs(Component* component, const char* tag)
{
    // Compares the text, not the string objects. A null component matches no tag; the tag argument
    // itself must not be null.
    return component != nullptr && ToStd(Component::GetTag(component)) == tag;
}

// The getters here start from a defined value and let the engine overwrite it through the pointer.
// The transform is not tested for null, so check the result of a FindChild or TransformOf before
// passing it on.
Vector3 Position(Transform* transform)
{
    Vector3 value(0.0f, 0.0f, 0.0f);
    s_GetPosition(transform, &value);
    return value;
}
void SetPosition(Transform* transform, Vector3 position)
{
    s_SetPosition(transform, &position);
}
Vector3 LocalPosition(Transform* transform)
{
    Vector3 value(0.0f, 0.0f, 0.0f);
    s_GetLocalPosition(transform, &value);
    return value;
}
void SetLocalPosition(Transform* transform, Vector3 position)
{
    s_SetLocalPosition(transform, &position);
}
Quaternion Rotation(Transform* transform)
{
    // Starts from the identity because an all-zero quaternion is not a rotation.
    Quaternion value = Quaternion::identity();
    s_GetRotation(transform, &value);
    return value;
}
void SetRotation(Transform* transform, Quaternion rotation)
{
    s_SetRotation(transform, &rotation);
}
Vector3 EulerAngles(Transform* transform)
{
    // The angles are computed from the quaternion, which holds an orientation and not a number of
    // turns. After setting 370 degrees about one axis, the value read back describes a turn of 10
    // degrees. Code that counts turns must keep its own running angle.
    return Rotation(transform).ToEulerDegrees();
}
void SetEulerAngles(Transform* transform, Vector3 degrees)
{
    SetRotation(transform, Quaternion::EulerFromVector(degrees));
}
Vector3 LocalEulerAngles(Transform* transform)
{
    Quaternion value = Quaternion::identity();
    s_GetLocalRotation(transform, &value);
    return value.ToEulerDegrees();
}
void SetLocalEulerAngles(Transform* transform, Vector3 degrees)
{
    const Quaternion rotation = Quaternion::EulerFromVector(degrees);
    // The setter needs an address, so the converted rotation is held in a local until the call
    // returns.
    s_SetLocalRotation(transform, &rotation);
}
Vector3 LocalScale(Transform* transform)
{
    Vector3 value(0.0f, 0.0f, 0.0f);
    s_GetLocalScale(transform, &value);
    return value;
}
void SetLocalScale(Transform* transform, Vector3 scale)
{
    s_SetLocalScale(transform, &scale);
}
Vector3 Up(Transform* transform)
{
    // Rotates the unit vector (0, 1, 0) by the world rotation, so the result is the object's own
    // up axis in world space; an unrotated object gives (0, 1, 0).
    return Rotation(transform) * Vector3::up();
}
void RotateInWorld(Transform* transform, Vector3 degrees)
{
    // About the world axes: the turn goes before the current rotation.
    const Quaternion turn = Quaternion::Euler(degrees.x, degrees.y, degrees.z);
    const Quaternion current = Rotation(transform);
    // The right-hand factor acts first, so the object takes its current rotation and then the
    // turn. Swapping the factors would apply the same degrees about the object's own axes.
    SetRotation(transform, turn * current);
}

// The rect helpers follow the transform helpers: a zeroed local is filled by address, and a null
// rect is not caught here.
Vector2 AnchoredPosition(RectTransform* rect)
{
    Vector2 value(0.0f, 0.0f);
    s_GetAnchored(rect, &value);
    return value;
}
void SetAnchoredPosition(RectTransform* rect, Vector2 position)
{
    s_SetAnchored(rect, &position);
}
Vector2 SizeDelta(RectTransform* rect)
{
    Vector2 value(0.0f, 0.0f);
    s_GetSizeDelta(rect, &value);
    return value;
}
void SetSizeDelta(RectTransform* rect, Vector2 size)
{
    s_SetSizeDelta(rect, &size);
}

// The body's velocity and position are read and written on the Rigidbody itself, not through its
// Transform. The body must be checked by the caller.
Vector3 Velocity(Rigidbody* body)
{
    Vector3 value(0.0f, 0.0f, 0.0f);
    s_GetVelocity(body, &value);
    return value;
}
void SetVelocity(Rigidbody* body, Vector3 velocity)
{
    s_SetVelocity(body, &velocity);
}
void SetAngularVelocity(Rigidbody* body, Vector3 velocity)
{
    s_SetAngularVelocity(body, &velocity);
}
Vector3 BodyPosition(Rigidbody* body)
{
    Vector3 value(0.0f, 0.0f, 0.0f);
    s_GetBodyPosition(body, &value);
    return value;
}
void SetBodyPosition(Rigidbody* body, Vector3 position)
{
    s_SetBodyPosition(body, &position);
}
void AddExplosionForce(Rigidbody* body, float force, Vector3 centre, float radius, float upwards)
{
    // The final 0 is the ForceMode, fixed for every caller of this wrapper.
    s_AddExplosionForce(body, force, &centre, radius, upwards, 0);
}

bool Raycast(Vector3 origin, Vector3 direction, VirelEngine::RaycastHit* hit, float distance, int32_t layers)
{
    // The hit record belongs to the caller and is filled through the pointer. The final 0 is the
    // trigger interaction mode, which callers cannot choose; the layer mask is theirs to pass.
    return s_Raycast(&origin, &direction, hit, distance, layers, 0);
}

Vector3 MousePosition()
{
    Vector3 value(0.0f, 0.0f, 0.0f);
    s_MousePosition(&value);
    return value;
}
bool MouseDown()
{
    // The three mouse queries all ask for button 0, so other buttons cannot be read through these
    // helpers.
    return s_MouseDown(0);
}
bool MouseHeld()
{
    return s_MouseHeld(0);
}
bool MouseUp()
{
    return s_MouseUp(0);
}
bool KeyUp(int32_t key)
{
    return s_KeyUp(key);
}
int32_t ScreenWidth()
{
    return s_ScreenWidth();
}
int32_t ScreenHeight()
{
    return s_ScreenHeight();
}
float DeltaTime()
{
    return s_DeltaTime();
}
float UnscaledDeltaTime()
{
    return s_UnscaledDeltaTime();
}
float GameTime()
{
    return s_GameTime();
}
float LevelTime()
{
    return s_LevelTime();
}
float Realtime()
{
    return s_Realtime();
}
float TimeScale()
{
    return s_GetTimeScale();
}
void SetTimeScale(float scale)
{
    s_SetTimeScale(scale);
}
float RandomRange(float min, float max)
{
    return s_Range(min, max);
}
int32_t RandomRangeInt(int32_t min, int32_t max)
{
    return s_RangeInt(min, max);
}

// The fallback comes back when the key has no value, so a stored value equal to the fallback looks
// the same as a missing one. Use HasKey where the difference matters.
int32_t GetInt(const char* key, int32_t fallback)
{
    return s_GetInt(Str(key), fallback);
}
bool SetInt(const char* key, int32_t value)
{
    // A refused store gives a warning naming the key and a false result; the caller decides
    // whether to go on.
    return ReportStore(s_SetInt(Str(key), value), key);
}
float GetFloat(const char* key, float fallback)
{
    return s_GetFloat(Str(key), fallback);
}
bool SetFloat(const char* key, float value)
{
    return ReportStore(s_SetFloat(Str(key), value), key);
}
std::string GetString(const char* key, const char* fallback)
{
    // Both the key and the fallback go through Str, so a null fallback acts as empty text. The
    // result is a native copy that does not depend on the managed string.
    return ToStd(s_GetString(Str(key), Str(fallback)));
}
bool SetString(const char* key, const std::string& value)
{
    // The value travels as a C string, so it ends at the first zero character: three characters
    // with a zero in the middle are stored as one.
    return ReportStore(s_SetString(Str(key), Str(value.c_str())), key);
}
bool HasKey(const char* key)
{
    return s_HasKey(Str(key));
}

// The method is given by its script name, which the compiler cannot check against the component.
// CancelInvoke finds pending calls by the same name, so keep the spellings identical when
// renaming.
void Invoke(MonoBehaviour* self, const char* method, float delay)
{
    MonoBehaviour::Invoke(self, Str(method), delay);
}
void InvokeRepeating(MonoBehaviour* self, const char* method, float delay, float period)
{
    MonoBehaviour::InvokeRepeating(self, Str(method), delay, period);
}
void CancelInvoke(MonoBehaviour* self, const char* method)
{
    MonoBehaviour::CancelInvoke(self, Str(method));
}

// Returns null both when the image is not found and when it lacks the class. It raises nothing
// itself; Construct and SocialClass turn that null into a TypeLoadException.
OzmirtClass* EngineClass(const char* image, const char* nameSpace, const char* name)
{
    OzmirtImage* loaded = ozmirt_image_loaded(image);
    return loaded != nullptr ? ozmirt_class_from_name(loaded, nameSpace, name) : nullptr;
}

// Searches the class first and then its bases, so an override is found before the method it
// replaces. Only name and parameter count are compared: of two overloads with the same count in
// one class, the first one enumerated wins. A null class gives null.
OzmirtMethod* MethodOf(OzmirtClass* klass, const char* name, int parameterCount)
{
    for (OzmirtClass* k = klass; k != nullptr; k = ozmirt_class_get_parent(k))
    {
        // The iterator holds the position within one class's method list, so it must start from
        // null again for every base.
        void* iterator = nullptr;
        while (OzmirtMethod* method = ozmirt_class_get_methods(k, &iterator))
            if (std::string(ozmirt_method_get_name(method)) == name &&
                int(ozmirt_method_get_param_count(method)) == parameterCount)
                return method;
    }
    return nullptr;
}

// Accepts a failed lookup, so the result of MethodOf can be passed straight in and a missing
// member becomes a managed exception. The instance is null for static methods. A null result is
// not by itself a failure, since void methods and getters without a value give one too.
OzmirtObject* CallMethod(OzmirtMethod* method, void* instance, void** args)
{
    if (method == nullptr)
    {
        ozmirt::RaiseManaged("System", "MissingMethodException", "A script member the game uses is missing.");
        return nullptr;
    }
    return ozmirt::CallManaged(method, instance, args);
}

namespace
{
// Allocation and construction are separate steps: the object is created first and its constructor
// is then called by the name ".ctor". The count selects the constructor, so it must equal the
// number of entries in args.
OzmirtObject* Construct(OzmirtClass* klass, void** args, int count)
{
    if (klass == nullptr)
    {
        ozmirt::RaiseManaged("System", "TypeLoadException", "A script class the game uses is missing.");
        return nullptr;
    }
    OzmirtObject* object = ozmirt_object_new(klass);
    if (object != nullptr)
        CallMethod(MethodOf(klass, ".ctor", count), object, args);
    return object;
}
} // namespace

OzmirtObject* WaitForSeconds(float seconds)
{
    // Value-type arguments are passed as the address of the value, so the entry points at the
    // parameter, which lives until the constructor has returned.
    void* args[] = {&seconds};
    return Construct(EngineClass(kCoreModuleAssembly, "VirelEngine", "WaitForSeconds"), args, 1);
}

OzmirtObject* NewDownload(const char* url)
{
    // A string is a reference type, so its pointer is the entry itself, without the extra address
    // taken for the float above.
    void* args[] = {Str(url)};
    return Construct(EngineClass(kWebRequestModuleAssembly, "VirelEngine", "WWW"), args, 1);
}

OzmirtString* DownloadError(OzmirtObject* download)
{
    // Null is returned for a null download as well as for one without an error, so test the
    // download itself before taking null as success.
    if (download == nullptr)
        return nullptr;
    // The getter is looked up on the object's own class, so the image and class name are needed
    // only when the download is created. The cast is unchecked and relies on the getter returning
    // a string.
    return reinterpret_cast<OzmirtString*>(
        CallMethod(MethodOf(ozmirt_object_get_class(download), "get_error", 0), download, nullptr));
}

OzmirtString* DownloadText(OzmirtObject* download)
{
    if (download == nullptr)
        return nullptr;
    return reinterpret_cast<OzmirtString*>(
        CallMethod(MethodOf(ozmirt_object_get_class(download), "get_text", 0), download, nullptr));
}

OzmirtArray* DownloadBytes(OzmirtObject* download)
{
    if (download == nullptr)
        return nullptr;
    return reinterpret_cast<OzmirtArray*>(
        CallMethod(MethodOf(ozmirt_object_get_class(download), "get_bytes", 0), download, nullptr));
}

// Read the text, bytes or texture before this call, since the body goes with the request.
void DisposeDownload(OzmirtObject* download)
{
    if (download != nullptr)
        CallMethod(MethodOf(ozmirt_object_get_class(download), "Dispose", 0), download, nullptr);
}

VirelEngine::Texture2D* DownloadTexture(OzmirtObject* download)
{
    if (download == nullptr)
        return nullptr;
    return reinterpret_cast<VirelEngine::Texture2D*>(
        CallMethod(MethodOf(ozmirt_object_get_class(download), "get_texture", 0), download, nullptr));
}

OzmirtObject* WaitOneFrame()
{
    // A count of 0 selects the parameterless constructor, which is why the argument array may be
    // null.
    return Construct(EngineClass(kCoreModuleAssembly, "VirelEngine", "WaitForEndOfFrame"), nullptr, 0);
}

// Nothing is returned, so a caller that may want to stop the coroutine has to keep the enumerator
// object and pass the same one to StopCoroutine.
void StartCoroutine(MonoBehaviour* self, OzmirtObject* routine)
{
    MonoBehaviour::StartCoroutine(self, routine);
}

void StopCoroutine(MonoBehaviour* self, OzmirtObject* routine)
{
    MonoBehaviour::StopCoroutine(self, routine);
}

namespace
{
// Raises the exception for a missing class itself, so its callers just return on null and must not
// raise a second one.
OzmirtClass* SocialClass(const char* nameSpace, const char* name)
{
    OzmirtClass* klass = EngineClass(kGameCenterModuleAssembly, nameSpace, name);
    if (klass == nullptr)
        ozmirt::RaiseManaged("System", "TypeLoadException", "A social class the game uses is missing.");
    return klass;
}
OzmirtClass* SocialFront()
{
    return SocialClass("VirelEngine.SocialPlatforms", "SocialFront");
}
} // namespace

OzmirtObject* SuccessCallback(OzmirtClass* owner, OzmirtObject* target, const char* method)
{
    OzmirtClass* delegateClass = SocialClass("VirelEngine.SocialPlatforms", "SuccessCallback");
    // A null owner is treated like a missing method. The count of 1 stands for the callback's
    // single parameter.
    OzmirtMethod* found = owner != nullptr ? MethodOf(owner, method, 1) : nullptr;
    if (delegateClass == nullptr || found == nullptr)
    {
        // Raises only when the delegate class was found; if it was not, SocialClass has already
        // raised its own exception.
        if (delegateClass != nullptr)
            ozmirt::RaiseManaged("System", "MissingMethodException", "A callback method the game uses is missing.");
        return nullptr;
    }
    return ozmirt::CreateDelegate(delegateClass, target, found);
}

void ShowDefaultAchievementBanner(bool show)
{
    OzmirtClass* platform = SocialClass("VirelEngine.SocialPlatforms.GameCenter", "GameCenterPlatform");
    if (platform == nullptr)
        return;
    // The parameter is this function's own copy, so its address stays valid for the whole call.
    void* args[] = {&show};
    CallMethod(MethodOf(platform, "ShowDefaultAchievementBanner", 1), nullptr, args);
}

void AuthenticateLocalUser(OzmirtObject* callback)
{
    OzmirtClass* front = SocialFront();
    if (front == nullptr)
        return;
    // Works in two steps: a static getter, called with a null instance, yields the user, and
    // Authenticate is then looked up on the class of the object that came back.
    OzmirtObject* user = CallMethod(MethodOf(front, "get_localUser", 0), nullptr, nullptr);
    if (user == nullptr)
    {
        ozmirt::RaiseManaged("System", "NullReferenceException", "The social service has no local user.");
        return;
    }
    void* args[] = {callback};
    CallMethod(MethodOf(ozmirt_object_get_class(user), "Authenticate", 1), user, args);
}

void ReportProgress(OzmirtString* id, double progress, OzmirtObject* callback)
{
    if (OzmirtClass* front = SocialFront())
    {
        // Objects go in as their pointers and the number as its address. Since only an address is
        // passed, the variable's type must match the managed parameter exactly: a float here would
        // be read as a double.
        void* args[] = {id, &progress, callback};
        CallMethod(MethodOf(front, "ReportProgress", 3), nullptr, args);
    }
}

void ReportScore(int64_t score, OzmirtString* board, OzmirtObject* callback)
{
    if (OzmirtClass* front = SocialFront())
    {
        // The score follows the same rule and must stay a 64-bit integer, in the order score,
        // board, callback.
        void* args[] = {&score, board, callback};
        CallMethod(MethodOf(front, "ReportScore", 3), nullptr, args);
    }
}

void ShowSocialView()
{
    if (OzmirtClass* front = SocialFront())
        CallMethod(MethodOf(front, "ShowUI", 0), nullptr, nullptr);
}

void OpenURL(const std::string& url)
{
    s_OpenURL(Str(url.c_str()));
}

void Quit()
{
    s_Quit();
}

void SetTargetFrameRate(int32_t rate)
{
    s_SetTargetFrameRate(rate);
}

VirelEngine::Object* LoadResource(const std::string& path, OzmirtClass* klass)
{
    // Without a class there is no type object to ask for, so an unresolved class gives null like a
    // missing resource.
    if (klass == nullptr)
        return nullptr;
    VirelEngine::Object* found = s_Load(Str(path.c_str()), reinterpret_cast<VirelEngine::SystemType*>(
                                                               ozmirt_class_get_type_object(klass)));
    // The caller will cast the pointer, so the object's real class is checked first. The exact
    // class or a derived one passes; asking for a derived class and getting its base gives null.
    OzmirtClass* foundClass = found != nullptr ? ozmirt_object_get_class(reinterpret_cast<OzmirtObject*>(found)) : nullptr;
    if (foundClass == nullptr || (foundClass != klass && !ozmirt_class_is_subclass_of(foundClass, klass, 0)))
        return nullptr;
    return found;
}

VirelEngine::AsyncOperation* LoadSceneAsync(const char* name)
{
    return VirelEngine::SceneManagement::SceneManager::LoadSceneAsync(Str(name));
}

float Progress(VirelEngine::AsyncOperation* operation)
{
    // A null operation reads as 0, the same as a load that has not advanced. A loop waiting for
    // progress would therefore never end on null, so test the operation when the load is started.
    return operation != nullptr ? s_Progress(operation) : 0.0f;
}

void SetAllowSceneActivation(VirelEngine::AsyncOperation* operation, bool allow)
{
    // Does nothing for null, so a caller gets no sign that the activation was not changed.
    if (operation != nullptr)
        s_AllowActivation(operation, allow);
}

void Log(const std::string& message)
{
    // The log takes any managed object as its message; a managed string is one, hence the cast.
    VirelEngine::ScriptLog::Message(reinterpret_cast<OzmirtObject*>(Str(message.c_str())));
}
void LogWarning(const std::string& message)
{
    VirelEngine::ScriptLog::Warning(reinterpret_cast<OzmirtObject*>(Str(message.c_str())), nullptr);
}
} // namespace api
} // namespace Bowling
