#pragma once
// What the game's components use of the engine's script API, in one place: thin calls of the
// engine's script members and of the internal calls behind them, so that each component reads
// as script code. Every call runs on the main thread inside a managed call, as the components'
// messages do; a missing internal call raises the runtime's MissingMethodException there.

#include "Managed/VirelEngine/EngineCallbacks.h"
#include "Managed/VirelEngine/GenericAccess.h"
#include "Managed/VirelEngine/PhysicsModule.h"
#include "Managed/VirelEngine/Quaternion.h"
#include "Managed/VirelEngine/SceneObjects.h"
#include "Managed/VirelEngine/Vector3.h"

#include <cstdint>
#include <string>

namespace VirelEngine
{
struct Texture2D;
}

namespace Bowling
{
using VirelEngine::Component;
using VirelEngine::GameObject;
using VirelEngine::MonoBehaviour;
using VirelEngine::Quaternion;
using VirelEngine::RectTransform;
using VirelEngine::Rigidbody;
using VirelEngine::Transform;
using VirelEngine::Vector2;
using VirelEngine::Vector3;

namespace api
{
OzmirtString* Str(const char* text);
std::string ToStd(OzmirtString* text);
// "prefix" followed by the decimal number.
OzmirtString* Numbered(const char* prefix, int32_t number);

// Objects by name, activation, names and tags.
GameObject* Find(const char* name);
GameObject* FindNumbered(const char* prefix, int32_t number);
// The child transform with that name or slash-separated path, or null.
Transform* FindChild(Transform* parent, const char* path);
void SetActive(GameObject* object, bool active);
bool ActiveSelf(GameObject* object);
Transform* TransformOf(GameObject* object);
Transform* TransformOf(Component* component);
GameObject* GameObjectOf(Component* component);
std::string NameOf(VirelEngine::Object* object);
bool TagIs(Component* component, const char* tag);
template <typename T> T* Get(GameObject* object)
{
    return object != nullptr ? VirelEngine::GetComponent<T>(object) : nullptr;
}
template <typename T> T* Get(Component* component)
{
    return component != nullptr ? VirelEngine::GetComponent<T>(component) : nullptr;
}

// Transforms.
Vector3 Position(Transform* transform);
void SetPosition(Transform* transform, Vector3 position);
Vector3 LocalPosition(Transform* transform);
void SetLocalPosition(Transform* transform, Vector3 position);
Quaternion Rotation(Transform* transform);
void SetRotation(Transform* transform, Quaternion rotation);
Vector3 EulerAngles(Transform* transform);
void SetEulerAngles(Transform* transform, Vector3 degrees);
Vector3 LocalEulerAngles(Transform* transform);
void SetLocalEulerAngles(Transform* transform, Vector3 degrees);
Vector3 LocalScale(Transform* transform);
void SetLocalScale(Transform* transform, Vector3 scale);
Vector3 Up(Transform* transform);
// Turns about the world axes by Euler angles in degrees.
void RotateInWorld(Transform* transform, Vector3 degrees);

// UI rects.
Vector2 AnchoredPosition(RectTransform* rect);
void SetAnchoredPosition(RectTransform* rect, Vector2 position);
Vector2 SizeDelta(RectTransform* rect);
void SetSizeDelta(RectTransform* rect, Vector2 size);

// Rigidbodies.
Vector3 Velocity(Rigidbody* body);
void SetVelocity(Rigidbody* body, Vector3 velocity);
void SetAngularVelocity(Rigidbody* body, Vector3 velocity);
Vector3 BodyPosition(Rigidbody* body);
void SetBodyPosition(Rigidbody* body, Vector3 position);
void AddExplosionForce(Rigidbody* body, float force, Vector3 centre, float radius, float upwards);

// Physics: layer mask -5 is every layer but "Ignore Raycast".
constexpr int32_t kDefaultRaycastLayers = -5;
bool Raycast(Vector3 origin, Vector3 direction, VirelEngine::RaycastHit* hit, float distance, int32_t layers);

// Input, screen, time and random numbers.
Vector3 MousePosition();
bool MouseDown();
bool MouseHeld();
bool MouseUp();
bool KeyUp(int32_t key);
int32_t ScreenWidth();
int32_t ScreenHeight();
float DeltaTime();
float UnscaledDeltaTime();
// Game time: stops while the time scale is 0.
float GameTime();
float LevelTime();
float Realtime();
float TimeScale();
void SetTimeScale(float scale);
float RandomRange(float min, float max);
int32_t RandomRangeInt(int32_t min, int32_t max);

// Preferences: a refused store is logged by the engine and reported false here.
int32_t GetInt(const char* key, int32_t fallback);
bool SetInt(const char* key, int32_t value);
float GetFloat(const char* key, float fallback);
bool SetFloat(const char* key, float value);
std::string GetString(const char* key, const char* fallback);
bool SetString(const char* key, const std::string& value);
bool HasKey(const char* key);

// Delayed calls by method name.
void Invoke(MonoBehaviour* self, const char* method, float delay);
void InvokeRepeating(MonoBehaviour* self, const char* method, float delay, float period);
void CancelInvoke(MonoBehaviour* self, const char* method);

// Script members reached by name, as compiled scripts call them: the class of an engine image
// (null when missing), the method of that name and parameter count on the class or its bases,
// and a call whose exceptions propagate to the calling script.
OzmirtClass* EngineClass(const char* image, const char* nameSpace, const char* name);
OzmirtMethod* MethodOf(OzmirtClass* klass, const char* name, int parameterCount);
OzmirtObject* CallMethod(OzmirtMethod* method, void* instance, void** args);
// A new VirelEngine.WaitForSeconds for coroutines.
OzmirtObject* WaitForSeconds(float seconds);
// A new VirelEngine.WWW download of the address; its error text (null while fine) and body text.
OzmirtObject* NewDownload(const char* url);
OzmirtString* DownloadError(OzmirtObject* download);
OzmirtString* DownloadText(OzmirtObject* download);
// Its body as bytes (null while it runs or after a network error).
OzmirtArray* DownloadBytes(OzmirtObject* download);
// The texture decoded from its body.
VirelEngine::Texture2D* DownloadTexture(OzmirtObject* download);
// Releases the download's request at once (its text and bytes with it); null does nothing.
void DisposeDownload(OzmirtObject* download);
// A new VirelEngine.WaitForEndOfFrame: one frame step.
OzmirtObject* WaitOneFrame();
// Starts a coroutine of the behaviour on an enumerator object; StopCoroutine stops the one
// running on it (nothing when none does).
void StartCoroutine(MonoBehaviour* self, OzmirtObject* routine);
void StopCoroutine(MonoBehaviour* self, OzmirtObject* routine);

// The social service, as scripts reach it (VirelEngine.SocialPlatforms.SocialFront and the
// Game Center platform). A success callback is a delegate of the service's one-bool callback
// class on the owner's method of one parameter (an instance method of the target, or a static
// one for a null target).
OzmirtObject* SuccessCallback(OzmirtClass* owner, OzmirtObject* target, const char* method);
void ShowDefaultAchievementBanner(bool show);
// Signs the local user in; the callback receives the result.
void AuthenticateLocalUser(OzmirtObject* callback);
void ReportProgress(OzmirtString* id, double progress, OzmirtObject* callback);
void ReportScore(int64_t score, OzmirtString* board, OzmirtObject* callback);
void ShowSocialView();

// Application, resources and scenes.
void OpenURL(const std::string& url);
void Quit();
void SetTargetFrameRate(int32_t rate);
// The resource at the path if it is of the class (or derives from it), else null.
VirelEngine::Object* LoadResource(const std::string& path, OzmirtClass* klass);
VirelEngine::AsyncOperation* LoadSceneAsync(const char* name);
float Progress(VirelEngine::AsyncOperation* operation);
void SetAllowSceneActivation(VirelEngine::AsyncOperation* operation, bool allow);

// The script log.
void Log(const std::string& message);
void LogWarning(const std::string& message);
} // namespace api
} // namespace Bowling
