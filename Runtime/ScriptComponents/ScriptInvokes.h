#pragma once
// Delayed calls of a script method by name (Invoke, InvokeRepeating, CancelInvoke, IsInvoking)
// over the delayed-call manager. Each scheduled invoke is one queued call that names the
// behaviour by instance id, so a destroyed behaviour drops its invokes unrun, and carries its
// own copy of the method name, freed by the queue when the call is cancelled or dropped.
//
// Threads: main thread only. Failure: a repeat rate that is neither 0 nor above 0.00001 raises
// the engine's managed exception "Invoke repeat rate has to be larger than 0.00001F)" (inside
// an internal call; from native code it is logged) and schedules nothing; a delay that is not a
// number is logged and schedules nothing; without a delayed-call manager nothing is scheduled.

#include "Runtime/Scripting/ManagedRuntime.h"

#include <cstdint>

class MonoBehaviour;
class Object;

// The smallest repeat rate above zero that InvokeRepeating accepts (exclusive).
const float kMinimumInvokeRepeatRate = 0.00001f;

// Calls the behaviour's parameterless method of that name after delay seconds, then every rate
// seconds (rate 0: once).
void ScheduleScriptInvoke(MonoBehaviour& behaviour, ScriptingStringPtr methodName, float delay, float rate);
// The same with a UTF-8 name.
void ScheduleScriptInvoke(MonoBehaviour& behaviour, const char* methodName, float delay, float rate);

// Removes the behaviour's scheduled invokes of exactly that method name.
void CancelScriptInvoke(MonoBehaviour& behaviour, ScriptingStringPtr methodName);
void CancelScriptInvoke(MonoBehaviour& behaviour, const char* methodName);
// Removes every scheduled invoke of the behaviour.
void CancelAllScriptInvokes(MonoBehaviour& behaviour);

// Whether an invoke of that method name (any method for null) is scheduled for the behaviour.
bool IsScriptInvoking(MonoBehaviour& behaviour, const char* methodName);

// The delayed-call callback of every invoke: calls the named method when the behaviour still
// has an instance; returns 1.
int32_t InvokeCallback(Object* object, void* methodName);
