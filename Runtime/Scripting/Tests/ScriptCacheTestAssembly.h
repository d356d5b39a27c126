#pragma once
// Script classes for the wrapper and script-cache tests, declared once per process in the
// image "ScriptCacheTests.dll" (namespace "CacheTest") over the core module stand-in, plus the
// optional engine classes the method validators name (RenderTexture, BitStream,
// NetworkMessageInfo), added to the core module image when it lacks them. Also a recorder of
// log entries with their mode, context id and identifier, for the script-error checks.

#include "Kits/ozmirt/ozmirt.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/Object.h"

#include <cstdint>
#include <string>
#include <vector>

class TypeRegistry;
class MonoScriptCache;

// Native classes for the tests: a wrapped base, a derived type that has no managed class of its
// own, a type no managed class describes, and a script component that carries a cache.
class WrapNativeBase : public EditorExtension
{
    VIREL_DECLARE_OBJECT_CLASS(WrapNativeBase, EditorExtension)
    WrapNativeBase(MemoryLabel label, ObjectCreationMode mode) : EditorExtension(label, mode) {}
};

class WrapNativeDerived : public WrapNativeBase
{
    VIREL_DECLARE_OBJECT_CLASS(WrapNativeDerived, WrapNativeBase)
    WrapNativeDerived(MemoryLabel label, ObjectCreationMode mode) : WrapNativeBase(label, mode) {}
};

class WrapNativeUnmapped : public EditorExtension
{
    VIREL_DECLARE_OBJECT_CLASS(WrapNativeUnmapped, EditorExtension)
    WrapNativeUnmapped(MemoryLabel label, ObjectCreationMode mode) : EditorExtension(label, mode) {}
};

class FakeScriptComponent : public EditorExtension
{
    VIREL_DECLARE_OBJECT_CLASS(FakeScriptComponent, EditorExtension)
    FakeScriptComponent(MemoryLabel label, ObjectCreationMode mode) : EditorExtension(label, mode) {}
    bool IsScriptComponent() const override { return true; }
    const MonoScriptCache* m_Cache = nullptr;
};

namespace scriptcachetest
{
// The object model's classes and the ones above, registered once and numbered; null without
// a type registry.
TypeRegistry* PrepareNativeTestClasses();

// The managed side of a wrapped engine object: the native pointer right after the header.
struct EngineObject
{
    OzmirtObject header;
    void* m_CachedPtr;
    int32_t m_ConstructedWithNative; // set by the constructing classes' .ctor
    static OzmirtClass* s_Class;
};

struct Classes
{
    OzmirtImage* image;
    // Wrappers (derive from VirelEngine.Object).
    OzmirtClass* wrapBase;       // CacheTest.WrapBase
    OzmirtClass* wrapDerived;    // CacheTest.WrapDerived : WrapBase
    OzmirtClass* wrapConstructs; // .ctor records whether its native pointer was already set
    OzmirtClass* wrapThrows;     // .ctor throws
    OzmirtClass* tracked;        // CacheTest.Tracked : System.Object, room for the pointer
    // Scripts.
    OzmirtClass* baseScript;     // : MonoBehaviour
    OzmirtClass* goodScript;     // : BaseScript
    OzmirtClass* badScript;      // : MonoBehaviour
    OzmirtClass* networkScript;  // : MonoBehaviour
    OzmirtClass* messageScript;  // : MonoBehaviour
    OzmirtClass* dataAsset;      // : ScriptableObject
    OzmirtClass* abstractScript; // abstract : MonoBehaviour
    OzmirtClass* genericScript;  // generic definition : MonoBehaviour
    OzmirtClass* genericInstance;
    OzmirtClass* plainClass;    // : System.Object
    OzmirtClass* colliderClass; // CacheTest.PinCollider : VirelEngine.Object, a message parameter
    OzmirtClass* touchy;        // VirelEngine.Touchy in the core module image
    // Methods whose identity the tests check.
    OzmirtMethod* baseOnEnable;
    OzmirtMethod* goodOnEnable;
    OzmirtMethod* baseAwake;
    OzmirtMethod* goodStart;
    OzmirtMethod* goodMain;
    OzmirtMethod* goodFirstOnGUI;
    OzmirtMethod* goodOnAudioFilterRead;
};

// Starts the runtime when needed, declares the core module stand-in and these classes once,
// and rebuilds the core module class cache so that it sees them.
const Classes& DeclareScriptCacheClasses();

struct LoggedEntry
{
    std::string message;
    int32_t mode;
    int32_t instanceId;
    int32_t identifier;
};

// Records every log entry while it lives (and keeps them off the console). Main thread.
class LogRecorder
{
public:
    LogRecorder();
    ~LogRecorder();
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    const std::vector<LoggedEntry>& Entries() const { return m_Entries; }
    // Entries whose message equals the text.
    int Count(const std::string& message) const;
    // Entries whose message contains the text.
    int CountContaining(const std::string& text) const;
    const LoggedEntry* Find(const std::string& message) const;
    std::string Dump() const;
    void Clear() { m_Entries.clear(); }

private:
    static void Record(const LogEntry* entry, LogType type, bool mainThread);
    static LogRecorder* s_Current;
    ConsoleCapture m_Console;
    LogRecorder* m_Previous;
    std::vector<LoggedEntry> m_Entries;
};
} // namespace scriptcachetest
