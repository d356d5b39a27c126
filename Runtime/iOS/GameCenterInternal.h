#pragma once
// What the bridge's units share (GameCenter.cpp, GameCenterAchievements.cpp,
// GameCenterLeaderboards.cpp).

#include "Kits/GameKit/GameKit.h"
#include "Runtime/Scripting/ManagedCall.h"
#include "Runtime/iOS/GameCenter.h"

// A managed string of the UTF-8 text; null for null.
ScriptingStringPtr GameCenterString(const char* utf8);
// The strings of a managed string array, in order (nulls as empty strings); empty for null.
GKStringList ManagedStringArrayToNSArray(ScriptingArrayPtr array);
// A strong handle on the callback object (the empty handle for null).
ManagedHandle TakeCallbackHandle(ScriptingObjectPtr callback);
// Queues the trigger with the request's callback and the given extra values.
void QueueCallbackTrigger(const char* methodName, const ManagedHandle& callback);
void QueueCallbackTrigger(const char* methodName, const ManagedHandle& callback, int32_t value);
// Calls the method of that name of the object's class on the object (skipped, logged, when the
// class has none unless quiet), on the calling thread.
void CallInstanceMethodByName(ScriptingObjectPtr target, const char* methodName, const ManagedCall& arguments,
                              bool quietWhenMissing);
// Shows the service's screen on the root controller and takes the focus away; main thread.
void PresentGameCenterScreen(UIViewController* screen);
// The element class of a record array, from the module's class cache; null when missing.
ScriptingClassPtr GameCenterRecordClass(int which);
enum
{
    kGameCenterScoreRecord,
    kGameCenterAchievementRecord,
};
// A date as its text in the log lines.
core::string DescribeDate(int64_t seconds);

void RegisterGameCenterAchievementRecords();
void ResetGameCenterAchievementsForTests();
void ResetGameCenterLeaderboardsForTests();
