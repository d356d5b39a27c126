#pragma once
// The engine's script classes as the game's components name them, the way a script file opens
// with its using lines: each component calls the engine's script members itself (VirelEngine's
// Transform, Rigidbody, Physics, Time, Input, PlayerPrefs, Random, Screen, WWW, ...) and checks
// for null where a missing object is part of the game's rules. Main thread, inside managed calls.

#include "Managed/VirelEngine/Application.h"
#include "Managed/VirelEngine/EngineCallbacks.h"
#include "Managed/VirelEngine/GenericAccess.h"
#include "Managed/VirelEngine/Input.h"
#include "Managed/VirelEngine/Physics.h"
#include "Managed/VirelEngine/PlayerPrefs.h"
#include "Managed/VirelEngine/Quaternion.h"
#include "Managed/VirelEngine/Random.h"
#include "Managed/VirelEngine/RectTransform.h"
#include "Managed/VirelEngine/SceneObjects.h"
#include "Managed/VirelEngine/ScreenAndRendering.h"
#include "Managed/VirelEngine/ScriptLogging.h"
#include "Managed/VirelEngine/ScriptText.h"
#include "Managed/VirelEngine/Time.h"
#include "Managed/VirelEngine/Transform.h"
#include "Managed/VirelEngine/Vector3.h"
#include "Managed/VirelEngine/WebRequest.h"

namespace Bowling
{
using VirelEngine::Application;
using VirelEngine::AsyncOperation;
using VirelEngine::Component;
using VirelEngine::GameObject;
using VirelEngine::Input;
using VirelEngine::MonoBehaviour;
using VirelEngine::Physics;
using VirelEngine::PlayerPrefs;
using VirelEngine::Quaternion;
using VirelEngine::Random;
using VirelEngine::RaycastHit;
using VirelEngine::RectTransform;
using VirelEngine::RectTransformMembers;
using VirelEngine::Rigidbody;
using VirelEngine::Screen;
using VirelEngine::ScriptLog;
using VirelEngine::Time;
using VirelEngine::Transform;
using VirelEngine::Vector2;
using VirelEngine::Vector3;
using VirelEngine::WaitForEndOfFrame;
using VirelEngine::WaitForSeconds;
using VirelEngine::WWW;
namespace ScriptText = VirelEngine::ScriptText;
} // namespace Bowling
