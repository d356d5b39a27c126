#pragma once
// Calling bindings as managed code does: each is resolved by its full signature through the
// managed runtime's resolver and called inside a managed frame, so that its exceptions unwind
// to a managed caller and can be read back (class and message, word for word).

#include "Kits/ozmirt/ozmirt.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

class GameObject;
class Object;

namespace bindingstest
{
// What a managed call raised; an empty class name when nothing was raised.
struct Raised
{
    std::string className; // "System.NullReferenceException"
    std::string message;
    std::string parameterName; // of an ArgumentNullException
};
// What a call that raised nothing and one that raised a bare NullReferenceException raise.
inline const Raised kNothing{};
inline const Raised kNullReference = {"System.NullReferenceException", "", ""};

// Runs the body inside a managed method (the engine's script assembly declared and loaded, the
// managed runtime started with every internal call registered) and returns what it raised.
Raised RunAsManaged(const std::function<void()>& body);

// The binding's native function, found through the entry the managed side resolves for the
// signature; fails the test when missing. F must be the binding's own type: it is called as that.
const void* ResolveOrFail(const char* signature);
template <typename F> F Resolve(const char* signature)
{
    return reinterpret_cast<F>(const_cast<void*>(ResolveOrFail(signature)));
}

std::string ToStd(OzmirtString* string);

// The engine's exception class, declared in the engine's image and used by the raise.
void UseEngineExceptionClass();

// The entries logged while it lives, as "file:line:type:message"; the console is kept quiet.
class LogRecord
{
public:
    LogRecord();
    ~LogRecord();
    LogRecord(const LogRecord&) = delete;
    LogRecord& operator=(const LogRecord&) = delete;

    std::vector<std::string> entries;
};

// A fixture with the object model's classes, the script manager and the engine's exception class;
// the game objects it made are deleted after the test.
class BindingTest : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // An active game object with a Transform, below the father's when one is given.
    GameObject* MakeGameObject(const char* name, GameObject* father = nullptr, bool active = true);
    static OzmirtObject* Managed(Object* object);

    std::vector<int32_t> m_GameObjects;
};

// Equality of a raise with the class and the message.
inline bool operator==(const Raised& a, const Raised& b)
{
    return a.className == b.className && a.message == b.message && a.parameterName == b.parameterName;
}
inline std::ostream& operator<<(std::ostream& out, const Raised& raised)
{
    return out << "{" << raised.className << ", \"" << raised.message << "\", \"" << raised.parameterName << "\"}";
}
} // namespace bindingstest
