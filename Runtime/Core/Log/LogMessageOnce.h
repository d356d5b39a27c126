#pragma once
// Logging a message only once per (text, mode, instance id). The set of messages already
// logged is created by the start-up registry (label Utility) and emptied after each scene load
// with ClearLogMessageOnceSet; before the registry has created it every call logs. Any thread
// may log once and clear: the set has its own lock. The set is created and destroyed while no
// other thread logs.

class StaticHeapHolderBase;

void LogMessageOnce(const char* message, int mode, int instanceId = 0);
void ClearLogMessageOnceSet();
// The holder of the set, which the start-up registry creates and destroys; exposed so that a
// caller outside the runtime's start-up (a test) can create and destroy it itself.
StaticHeapHolderBase& GetLogMessageOnceSetHolder();
