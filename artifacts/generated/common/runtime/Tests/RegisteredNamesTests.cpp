// Every internal call the engine serves is registered exactly once by the one start-up step,
// and the managed runtime started by the tests has them all. Add the names of a new area here.
#include "artifacts/generated/common/runtime/BindingSupport.h"
#include "artifacts/generated/common/runtime/BindingsLibrary.h"
#include "artifacts/generated/common/runtime/Tests/BindingTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace
{
// Compares one table of internal call names with two sources: the runtime already running, and a
// fresh run of the start-up step. The first test walks the table and resolves each name. The
// second counts the names announced while the step runs, through a recorder function that writes
// to a map behind a shared pointer, and then strikes the table's names from that map, so a surplus
// on either side shows. The names carry namespace, class and method but no parameter list. Their
// order and grouping mean nothing to the tests, but a repeated name fails the second.
const char* const kRegisteredNames[] = {
    // PropertyName, QualitySettings.
    "VirelEngine.PropertyNameUtils::PropertyNameFromString_Injected",
    "VirelEngine.QualitySettings::get_activeColorSpace",
    // Coroutines.
    "VirelEngine.MonoBehaviour::StartCoroutine_Auto_Internal",
    "VirelEngine.MonoBehaviour::StopCoroutineViaEnumerator_Auto",
    "VirelEngine.MonoBehaviour::StopCoroutine_Auto",
    "VirelEngine.Coroutine::ReleaseCoroutine",
    // Object.
    "VirelEngine.Object::Internal_CloneSingle",
    "VirelEngine.Object::GetOffsetOfInstanceIDInCPlusPlusObject",
    "VirelEngine.Object::Destroy",
    "VirelEngine.Object::DestroyImmediate",
    "VirelEngine.Object::get_name",
    "VirelEngine.Object::set_name",
    "VirelEngine.Object::set_hideFlags",
    "VirelEngine.Object::ToString",
    // GameObject, Component, Behaviour.
    "VirelEngine.GameObject::GetComponent",
    "VirelEngine.GameObject::GetComponentFastPath",
    "VirelEngine.GameObject::GetComponentByName",
    "VirelEngine.GameObject::GetComponentInChildren",
    "VirelEngine.GameObject::GetComponentInParent",
    "VirelEngine.GameObject::GetComponentsInternal",
    "VirelEngine.GameObject::get_transform",
    "VirelEngine.GameObject::get_layer",
    "VirelEngine.GameObject::set_layer",
    "VirelEngine.GameObject::SetActive",
    "VirelEngine.GameObject::get_activeSelf",
    "VirelEngine.GameObject::get_activeInHierarchy",
    "VirelEngine.GameObject::get_tag",
    "VirelEngine.GameObject::SendMessage",
    "VirelEngine.GameObject::Internal_AddComponentWithType",
    "VirelEngine.GameObject::Internal_CreateGameObject",
    "VirelEngine.GameObject::Find",
    "VirelEngine.Component::get_transform",
    "VirelEngine.Component::get_gameObject",
    "VirelEngine.Component::GetComponentFastPath",
    "VirelEngine.Component::GetComponentsForListInternal",
    "VirelEngine.Behaviour::get_enabled",
    "VirelEngine.Behaviour::set_enabled",
    "VirelEngine.Behaviour::get_isActiveAndEnabled",
    // Camera.
    "VirelEngine.Camera::INTERNAL_get_worldToCameraMatrix",
    "VirelEngine.Camera::INTERNAL_set_worldToCameraMatrix",
    "VirelEngine.Camera::INTERNAL_set_projectionMatrix",
    "VirelEngine.Camera::INTERNAL_get_pixelRect",
    "VirelEngine.Camera::INTERNAL_CALL_ScreenToWorldPoint",
    "VirelEngine.Camera::INTERNAL_CALL_ScreenToViewportPoint",
    "VirelEngine.Camera::INTERNAL_CALL_ScreenPointToRay",
    "VirelEngine.Camera::INTERNAL_CALL_CalculateObliqueMatrix",
    // Transform, RectTransform.
    "VirelEngine.Physics::INTERNAL_CALL_RaycastAll",
    "VirelEngine.Physics::INTERNAL_CALL_Internal_Raycast",
    "VirelEngine.Physics::INTERNAL_CALL_Internal_RaycastTest",
    "VirelEngine.Rigidbody::INTERNAL_get_velocity",
    "VirelEngine.Rigidbody::INTERNAL_set_velocity",
    "VirelEngine.Rigidbody::INTERNAL_set_angularVelocity",
    "VirelEngine.Rigidbody::INTERNAL_CALL_AddExplosionForce",
    "VirelEngine.Rigidbody::INTERNAL_get_position",
    "VirelEngine.Rigidbody::INTERNAL_set_position",
    "VirelEngine.Transform::INTERNAL_get_position",
    "VirelEngine.Transform::INTERNAL_set_position",
    "VirelEngine.Transform::INTERNAL_get_localPosition",
    "VirelEngine.Transform::INTERNAL_set_localPosition",
    "VirelEngine.Transform::INTERNAL_get_rotation",
    "VirelEngine.Transform::INTERNAL_set_rotation",
    "VirelEngine.Transform::INTERNAL_get_localRotation",
    "VirelEngine.Transform::INTERNAL_set_localRotation",
    "VirelEngine.Transform::INTERNAL_get_localScale",
    "VirelEngine.Transform::INTERNAL_set_localScale",
    "VirelEngine.Transform::get_parentInternal",
    "VirelEngine.Transform::set_parentInternal",
    "VirelEngine.Transform::SetParent",
    "VirelEngine.Transform::INTERNAL_get_worldToLocalMatrix",
    "VirelEngine.Transform::INTERNAL_CALL_TransformPoint",
    "VirelEngine.Transform::INTERNAL_CALL_InverseTransformPoint",
    "VirelEngine.Transform::get_childCount",
    "VirelEngine.Transform::SetAsFirstSibling",
    "VirelEngine.Transform::Find",
    "VirelEngine.Transform::IsChildOf",
    "VirelEngine.Transform::GetChild",
    "VirelEngine.RectTransform::INTERNAL_get_rect",
    "VirelEngine.RectTransform::INTERNAL_get_anchorMin",
    "VirelEngine.RectTransform::INTERNAL_set_anchorMin",
    "VirelEngine.RectTransform::INTERNAL_get_anchorMax",
    "VirelEngine.RectTransform::INTERNAL_set_anchorMax",
    "VirelEngine.RectTransform::INTERNAL_get_anchoredPosition",
    "VirelEngine.RectTransform::INTERNAL_set_anchoredPosition",
    "VirelEngine.RectTransform::INTERNAL_get_sizeDelta",
    "VirelEngine.RectTransform::INTERNAL_set_sizeDelta",
    "VirelEngine.RectTransform::INTERNAL_get_pivot",
    "VirelEngine.RectTransform::INTERNAL_set_pivot",
    // MonoBehaviour, ScriptableObject.
    "VirelEngine.MonoBehaviour::Invoke",
    "VirelEngine.MonoBehaviour::InvokeRepeating",
    "VirelEngine.MonoBehaviour::CancelInvoke",
    "VirelEngine.MonoBehaviour::set_useGUILayout",
    "VirelEngine.ScriptableObject::Internal_CreateScriptableObject",
    "VirelEngine.ScriptableObject::CreateInstanceFromType",
    // Random numbers and rotations.
    "VirelEngine.Random::Range",
    "VirelEngine.Random::RandomRangeInt",
    "VirelEngine.Quaternion::INTERNAL_CALL_Inverse",
    "VirelEngine.Quaternion::INTERNAL_CALL_Internal_ToEulerRad",
    "VirelEngine.Quaternion::INTERNAL_CALL_Internal_FromEulerRad",
    // Native records.
    "VirelEngine.RectOffset::Init",
    "VirelEngine.RectOffset::Cleanup",
    "VirelEngine.RectOffset::get_left",
    "VirelEngine.RectOffset::set_left",
    "VirelEngine.RectOffset::get_right",
    "VirelEngine.RectOffset::set_right",
    "VirelEngine.RectOffset::get_top",
    "VirelEngine.RectOffset::set_top",
    "VirelEngine.RectOffset::get_bottom",
    "VirelEngine.RectOffset::set_bottom",
    "VirelEngine.RectOffset::get_horizontal",
    "VirelEngine.RectOffset::get_vertical",
    "VirelEngine.Gradient::Init",
    "VirelEngine.Gradient::Cleanup",
    "VirelEngine.AnimationCurve::Init",
    "VirelEngine.AnimationCurve::Cleanup",
    "VirelEngine.CullingGroup::Dispose",
    "VirelEngine.CullingGroup::FinalizerFailure",
    // Playable handles.
    "VirelEngine.Playables.PlayableHandle::INTERNAL_CALL_IsValidInternal",
    "VirelEngine.Playables.PlayableHandle::INTERNAL_CALL_GetPlayableTypeOf",
    // Resources.
    "VirelEngine.Resources::Load",
    "VirelEngine.Resources::GetBuiltinResource",
    // Scene loads and asynchronous operations.
    "VirelEngine.SceneManagement.SceneManager::LoadSceneAsyncNameIndexInternal",
    "VirelEngine.AsyncOperation::InternalDestroy",
    "VirelEngine.AsyncOperation::get_progress",
    "VirelEngine.AsyncOperation::set_allowSceneActivation",
    // Application and system.
    "VirelEngine.Application::Quit",
    "VirelEngine.Application::get_isPlaying",
    "VirelEngine.Application::get_isEditor",
    "VirelEngine.Application::get_platform",
    "VirelEngine.Application::OpenURL",
    "VirelEngine.Application::set_targetFrameRate",
    "VirelEngine.SystemInfo::get_operatingSystemFamily",
    "VirelEngine.UnhandledExceptionHandler::NativeUnhandledExceptionHandler",
    // Log.
    "VirelEngine.DebugLogHandler::Internal_Log",
    "VirelEngine.DebugLogHandler::Internal_LogException",
    "VirelEngine.VirelLogWriter::WriteStringToVirelLog",
    // Time.
    "VirelEngine.Time::get_time",
    "VirelEngine.Time::get_timeSinceLevelLoad",
    "VirelEngine.Time::get_deltaTime",
    "VirelEngine.Time::get_unscaledTime",
    "VirelEngine.Time::get_unscaledDeltaTime",
    "VirelEngine.Time::get_timeScale",
    "VirelEngine.Time::set_timeScale",
    "VirelEngine.Time::get_realtimeSinceStartup",
    // Screen, cursor and displays.
    "VirelEngine.Screen::get_width",
    "VirelEngine.Screen::get_height",
    "VirelEngine.Screen::get_dpi",
    "VirelEngine.Cursor::get_lockState",
    "VirelEngine.Display::GetSystemExtImpl",
    "VirelEngine.Display::GetRenderingExtImpl",
    "VirelEngine.Display::RelativeMouseAtImpl",
    // Input.
    "VirelEngine.Input::GetKeyUpInt",
    "VirelEngine.Input::GetAxisRaw",
    "VirelEngine.Input::GetButtonDown",
    "VirelEngine.Input::GetMouseButton",
    "VirelEngine.Input::GetMouseButtonDown",
    "VirelEngine.Input::GetMouseButtonUp",
    "VirelEngine.Input::INTERNAL_get_mousePosition",
    "VirelEngine.Input::INTERNAL_get_mouseScrollDelta",
    "VirelEngine.Input::get_mousePresent",
    "VirelEngine.Input::INTERNAL_CALL_GetTouch",
    "VirelEngine.Input::get_touchCount",
    "VirelEngine.Input::get_touchSupported",
    "VirelEngine.Input::get_imeCompositionMode",
    "VirelEngine.Input::set_imeCompositionMode",
    "VirelEngine.Input::get_compositionString",
    "VirelEngine.Input::INTERNAL_get_compositionCursorPos",
    "VirelEngine.Input::INTERNAL_set_compositionCursorPos",
    // Web requests and their handlers.
    "VirelEngine.Networking.DownloadHandler::InternalCreateBuffer",
    "VirelEngine.Networking.DownloadHandler::InternalDestroy",
    "VirelEngine.Networking.DownloadHandler::GetContentType",
    "VirelEngine.Networking.DownloadHandlerBuffer::InternalGetData",
    "VirelEngine.Networking.UploadHandler::InternalDestroy",
    "VirelEngine.Networking.VirelWebRequest::InternalCreate",
    "VirelEngine.Networking.VirelWebRequest::InternalDestroy",
    "VirelEngine.Networking.VirelWebRequest::InternalBegin",
    "VirelEngine.Networking.VirelWebRequest::InternalSetMethod",
    "VirelEngine.Networking.VirelWebRequest::InternalSetCustomMethod",
    "VirelEngine.Networking.VirelWebRequest::get_error",
    "VirelEngine.Networking.VirelWebRequest::InternalGetUrl",
    "VirelEngine.Networking.VirelWebRequest::InternalSetUrl",
    "VirelEngine.Networking.VirelWebRequest::get_responseCode",
    "VirelEngine.Networking.VirelWebRequest::get_isDone",
    "VirelEngine.Networking.VirelWebRequest::get_isNetworkError",
    "VirelEngine.Networking.VirelWebRequest::GetUploadHandler",
    "VirelEngine.Networking.VirelWebRequest::set_uploadHandler",
    "VirelEngine.Networking.VirelWebRequest::GetDownloadHandler",
    "VirelEngine.Networking.VirelWebRequest::get_downloadHandler",
    "VirelEngine.Networking.VirelWebRequest::set_downloadHandler",
    // Renderers, materials and shader property ids.
    "VirelEngine.Renderer::get_enabled",
    "VirelEngine.Renderer::get_material",
    "VirelEngine.Renderer::get_sharedMaterial",
    "VirelEngine.Renderer::get_sharedMaterials",
    "VirelEngine.Renderer::get_sortingLayerID",
    "VirelEngine.Renderer::get_sortingOrder",
    "VirelEngine.Material::SetIntImpl",
    "VirelEngine.Material::SetTextureImpl",
    "VirelEngine.Material::GetTextureImpl",
    "VirelEngine.Material::HasProperty",
    "VirelEngine.Material::Internal_CreateWithMaterial",
    "VirelEngine.Material::EnableKeyword",
    "VirelEngine.Material::DisableKeyword",
    "VirelEngine.Shader::PropertyToID",
    // Meshes.
    "VirelEngine.Mesh::Internal_Create",
    "VirelEngine.Mesh::SetArrayForChannelImpl",
    "VirelEngine.Mesh::GetAllocArrayFromChannelImpl",
    "VirelEngine.Mesh::HasChannel",
    "VirelEngine.Mesh::ExtractArrayFromList",
    "VirelEngine.Mesh::GetIndicesImpl",
    "VirelEngine.Mesh::SetTrianglesImpl",
    "VirelEngine.Mesh::get_canAccess",
    "VirelEngine.Mesh::get_subMeshCount",
    "VirelEngine.Mesh::ClearImpl",
    "VirelEngine.Mesh::RecalculateBoundsImpl",
    "VirelEngine.Mesh::PrintErrorCantAccessChannel",
    // Textures.
    "VirelEngine.Texture2D::Internal_Create",
    "VirelEngine.Texture::Internal_GetWidth",
    "VirelEngine.Texture::Internal_GetHeight",
    "VirelEngine.Texture::get_wrapMode",
    "VirelEngine.Texture::INTERNAL_get_texelSize",
    "VirelEngine.Texture2D::get_whiteTexture",
    "VirelEngine.Texture2D::INTERNAL_CALL_GetPixelBilinear",
    "VirelEngine.RenderTexture::Internal_CreateRenderTexture",
    "VirelEngine.RenderTexture::Internal_GetWidth",
    "VirelEngine.RenderTexture::Internal_GetHeight",
    "VirelEngine.RenderTexture::Internal_SetWidth",
    "VirelEngine.RenderTexture::Internal_SetHeight",
    "VirelEngine.RenderTexture::Internal_SetSRGBReadWrite",
    "VirelEngine.RenderTexture::set_depth",
    "VirelEngine.RenderTexture::set_format",
    "VirelEngine.RenderTexture::set_isPowerOfTwo",
    "VirelEngine.ImageConversion::LoadImage",
    // Sprites.
    "VirelEngine.Sprite::INTERNAL_get_bounds",
    "VirelEngine.Sprite::INTERNAL_get_rect",
    "VirelEngine.Sprite::INTERNAL_get_border",
    "VirelEngine.Sprite::get_pixelsPerUnit",
    "VirelEngine.Sprite::get_texture",
    "VirelEngine.Sprite::get_associatedAlphaSplitTexture",
    "VirelEngine.Sprite::INTERNAL_get_textureRect",
    "VirelEngine.Sprite::get_packed",
    "VirelEngine.Sprites.DataUtility::INTERNAL_CALL_GetPadding",
    "VirelEngine.Sprites.DataUtility::INTERNAL_CALL_GetOuterUV",
    "VirelEngine.Sprites.DataUtility::INTERNAL_CALL_GetInnerUV",
    "VirelEngine.Sprites.DataUtility::Internal_GetMinSize",
    // Keyboard and notifications.
    "VirelEngine.TouchScreenKeyboard::TouchScreenKeyboard_InternalConstructorHelper",
    "VirelEngine.TouchScreenKeyboard::Destroy",
    "VirelEngine.TouchScreenKeyboard::get_text",
    "VirelEngine.TouchScreenKeyboard::set_text",
    "VirelEngine.TouchScreenKeyboard::set_hideInput",
    "VirelEngine.TouchScreenKeyboard::get_active",
    "VirelEngine.TouchScreenKeyboard::set_active",
    "VirelEngine.TouchScreenKeyboard::get_done",
    "VirelEngine.TouchScreenKeyboard::get_wasCanceled",
    "VirelEngine.TouchScreenKeyboard::get_canGetSelection",
    "VirelEngine.TouchScreenKeyboard::GetSelectionInternal",
    "VirelEngine.iOS.LocalNotification::Destroy",
    "VirelEngine.iOS.RemoteNotification::Destroy",
    // Game Center.
    "VirelEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_Authenticate",
    "VirelEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_Authenticated",
    "VirelEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_UserName",
    "VirelEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_UserID",
    "VirelEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_Underage",
    "VirelEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_UserImage",
    "VirelEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_LoadFriends",
    "VirelEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_LoadAchievementDescriptions",
    "VirelEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_LoadAchievements",
    "VirelEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_ReportProgress",
    "VirelEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_ReportScore",
    "VirelEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_LoadScores",
    "VirelEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_ShowAchievementsUI",
    "VirelEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_ShowLeaderboardUI",
    "VirelEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_LoadUsers",
    "VirelEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_ResetAllAchievements",
    "VirelEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_ShowDefaultAchievementBanner",
    "VirelEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_ShowSpecificLeaderboardUI",
    "VirelEngine.SocialPlatforms.GameCenter.GcLeaderboard::Internal_LoadScores",
    "VirelEngine.SocialPlatforms.GameCenter.GcLeaderboard::Loading",
    "VirelEngine.SocialPlatforms.GameCenter.GcLeaderboard::Dispose",
    // Preferences.
    "VirelEngine.PlayerPrefs::TrySetInt",
    "VirelEngine.PlayerPrefs::TrySetFloat",
    "VirelEngine.PlayerPrefs::TrySetSetString",
    "VirelEngine.PlayerPrefs::GetInt",
    "VirelEngine.PlayerPrefs::GetFloat",
    "VirelEngine.PlayerPrefs::GetString",
    "VirelEngine.PlayerPrefs::HasKey",
};

// Points at the counts of the running test, keyed by name. Record is handed only the binding, so
// this is how it reaches a map that lives on the test's stack. The pointer owns nothing and is
// null outside the stretch between its two assignments in the second test. The keys are
// std::string, so two registrations of the same text meet in one entry even when their character
// arrays lie at different addresses.
std::map<std::string, int>* s_Recorded = nullptr;

// Installed as the recorder around one call of RegisterAllInternalCalls. It does not test
// s_Recorded for null, so the pointer has to be set before this function is installed and may be
// cleared only after it is removed. It counts without judging: a second registration of a name is
// no failure here and shows only when the test compares the totals.
void Record(const Bindings::InternalCallBinding& call)
{
    // Indexing a std::map with an unknown key adds it with the value 0, so the first sight of a
    // name gives 1 without a separate insert, and a second gives 2. The parentheses are needed:
    // s_Recorded is a pointer, and without them the brackets would index the pointer and not the
    // map.
    ++(*s_Recorded)[call.name];
}

// Each entry is looked up with an empty parameter list, whatever the method takes:
// VirelEngine.RenderTexture::set_depth is asked for as set_depth(), while the render texture tests
// put System.Int32 between the parentheses. The check here therefore rests on the name. The joined
// string is a temporary that lives until the call has returned, long enough for the pointer from
// c_str. EXPECT_NE does not leave the test, so the loop goes on after a name that is not found.
TEST(RegisteredInternalCalls, TheStartedRuntimeResolvesEveryNameByItsSignature)
{
    // The tests' runtime was started through ManagedRuntime::Initialize, which ran the step.
    for (const char* name : kRegisteredNames)
        EXPECT_NE(nullptr, bindingstest::ResolveOrFail((std::string(name) + "()").c_str())) << name;
}
// Runs the start-up step again, this time with a recorder in place, and compares the counts with
// the table. A name registered once counts 1, passes and is erased. A name registered twice counts
// 2, fails and is erased too, so it is reported a single time. A name misspelt in the table gives
// two failures: 0 for the wrong spelling, and a leftover entry for the right one.
TEST(RegisteredInternalCalls, EachNameIsRegisteredOnceByTheStartUpStep)
{
    // Local, so the counts start empty each time the test runs, even when it is repeated in one
    // process. It has to outlive the recorder, which writes to it through s_Recorded.
    std::map<std::string, int> recorded;
    // Comes before the recorder is installed, as Record follows the pointer on its very first
    // call. The address stays good to the end of the test: insertions add nodes to the map but do
    // not move the map itself.
    s_Recorded = &recorded;
    // Has to precede the step, because a binding announced without the recorder is not counted and
    // its name would read 0 below. The registrations made when the runtime started came earlier
    // and do not enter the counts.
    Bindings::SetInternalCallRecorder(&Record);
    // The only call made while the recorder is installed, so the counts belong to this step alone.
    // A call registered by some other route would resolve in the test above and yet read 0 here,
    // which is how the two tests differ.
    RegisterAllInternalCalls();
    // Removed before the map goes out of scope. Left installed, Record would follow a null pointer
    // at the next registration announced in this test program.
    Bindings::SetInternalCallRecorder(nullptr);
    // Cleared second, once Record can no longer be reached through the recorder; the other order
    // would leave it installed over a null pointer. The map is still in scope and is read directly
    // from here on.
    s_Recorded = nullptr;

    // Goes by the table and takes each name out of the map once it is checked, so that only names
    // the table lacks are left. The two loops cannot change places: before this one has run, the
    // map still holds the known names as well, and the second loop would report them as extra.
    for (const char* name : kRegisteredNames)
    {
        // Indexing adds a missing name with 0, so a name the step did not register fails as 1
        // against 0 and needs no separate lookup. The name is streamed because the two numbers
        // alone would not tell which entry failed.
        EXPECT_EQ(1, recorded[name]) << name;
        // Done whether or not the count was right, so a wrong count is not reported again as an
        // extra name. It also removes the 0 entry that the indexing has just added for a missing
        // name. If the table held a name twice, the first pass would read 1 and erase it, and the
        // second would read 0 and fail.
        recorded.erase(name);
    }
    // An entry still here was registered without having a line in the table, as happens when a new
    // call is added to the engine alone. ADD_FAILURE does not end the test, so one run names them
    // all, in the sorted order of the map's keys. With nothing left over the loop adds no failure.
    for (const auto& extra : recorded)
        ADD_FAILURE() << "registered but not in the table: " << extra.first;
}

} // namespace
