/*
 * Exercises the path from a managed method through an InternalCall slot to a native function, and
 * the finalizer helper for handles. DeclareProbe builds the managed classes and registers most of
 * the functions once; the tests call the managed methods with Call, which hands back a value or an
 * exception. Results that such methods cannot return go through s_Log and a few flags, which a
 * test resets before it uses them. Every test goes through DeclareProbe before its first call,
 * because that starts the runtime.
 */
#include "Managed/VirelEngine/InternalCall.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/HandleFinalizer.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace virelenginetest;
using VirelEngine::CallForValue;
using VirelEngine::InternalCall;

namespace
{
struct Triple
{
    float x, y, z;
};

// These objects are built with their signatures during static initialization, before the runtime
// starts, so the function behind each is looked up at a call and not here. In the signatures with
// Triple pointers, the last pointer receives the result.
const InternalCall<int32_t(int32_t)> s_LateRegistered("Tests.Probe::LateRegistered(System.Int32)");
const InternalCall<int32_t(int32_t)> s_RegisteredBothWays("Tests.Probe::RegisteredBothWays(System.Int32)");
const InternalCall<void(Triple*)> s_GetValue("Tests.Probe::INTERNAL_get_value(Tests.Triple&)");
const InternalCall<void(Triple*, Triple*)> s_Scale("Tests.Probe::INTERNAL_CALL_Scale(Tests.Triple&,Tests.Triple&)");
const InternalCall<void()> s_Refuses("Tests.Probe::Refuses()");
const InternalCall<int32_t(int32_t)> s_Shared("Tests.Probe::Shared(System.Int32)");
const InternalCall<void(OzmirtObject*)> s_Release("Tests.Handle::Release()");

int32_t PlusOne(int32_t value)
{
    return value + 1;
}
// Differs from PlusOne for the argument used, 4 giving -4 instead of 5, so the result tells which
// registration was found.
int32_t Negated(int32_t value)
{
    return -value;
}
bool s_ResultWasZeroOnEntry = false;
void WritesNothing(Triple* out)
{
    const Triple zero = {0, 0, 0};
    // Records the state of the result memory on entry and then leaves it alone, so the caller also
    // gets to see what was there before the call.
    s_ResultWasZeroOnEntry = std::memcmp(out, &zero, sizeof(zero)) == 0;
}
void Scale(Triple* in, Triple* out)
{
    *out = Triple{in->x * 2, in->y * 2, in->z * 2};
}
void Refuses()
{
    ozmirt::RaiseManaged("System", "ArgumentException", "the binding refused");
}

std::vector<std::string> s_Log;
bool s_ReleaseRaises = false;
void Release(OzmirtObject*)
{
    // Logged before the raise, so the log shows that the release ran in both cases.
    s_Log.push_back("release");
    if (s_ReleaseRaises)
        ozmirt::RaiseManaged("System", "InvalidOperationException", "release failed");
}
void BaseFinalize(OzmirtObject*)
{
    s_Log.push_back("base finalizer");
}

// This and the functions after it become static methods of the managed class Probe, so an
// exception raised below them reaches the test in its CallResult.
int32_t CallLateRegistered(int32_t value)
{
    return s_LateRegistered(value);
}
int32_t CallRegisteredBothWays(int32_t value)
{
    return s_RegisteredBothWays(value);
}
void CallGetValue()
{
    const Triple value = CallForValue<Triple>(s_GetValue);
    // The method returns nothing, so what CallForValue gave back is reported through the log.
    s_Log.push_back(value.x == 0 && value.y == 0 && value.z == 0 ? "zero" : "not zero");
}
float CallScale(float x)
{
    Triple in = {x, 1, 2};
    // Just x of the scaled structure is returned, which lets the test read one float: 1.5 in gives
    // 3 out.
    return CallForValue<Triple>(s_Scale, &in).x;
}
void CallRefuses()
{
    s_Refuses();
}

struct Probe
{
    OzmirtClass* probe;
    OzmirtClass* handle;
};
Probe s_Probe = {};
void HandleFinalize(OzmirtObject* self)
{
    // Passes the class this finalizer belongs to, taken from s_Probe, so DeclareProbe must have
    // filled that before a handle is finalized.
    VirelEngine::FinalizeHandle(self, s_Probe.handle, [self] { s_Release(self); });
}

// Can be called from every test: the classes and registrations are made the first time, and a
// filled probe marks them as done. LateRegistered and Shared are not registered here, because
// their tests do that themselves.
const Probe& DeclareProbe()
{
    StartRuntime();
    if (s_Probe.probe != nullptr)
        return s_Probe;
    OzmirtImage* image = ozmirt_image_create("VirelEngineTests.dll");
    OzmirtClass* object = ozmirt::CorlibClass("System", "Object");
    s_Probe.probe = ozmirt::DeclareClass(image, "Tests", "Probe", object, kOzmirtObjectHeaderSize);
    ozmirt::AddStaticMethod<&CallLateRegistered>(s_Probe.probe, "CallLateRegistered");
    ozmirt::AddStaticMethod<&CallRegisteredBothWays>(s_Probe.probe, "CallRegisteredBothWays");
    ozmirt::AddStaticMethod<&CallGetValue>(s_Probe.probe, "CallGetValue");
    ozmirt::AddStaticMethod<&CallScale>(s_Probe.probe, "CallScale");
    ozmirt::AddStaticMethod<&CallRefuses>(s_Probe.probe, "CallRefuses");
    OzmirtClass* base = ozmirt::DeclareClass(image, "Tests", "HandleBase", object, kOzmirtObjectHeaderSize);
    // Virtual here and in Handle under the same name, so Handle's finalizer overrides this one and
    // has to see to it that the base's still runs.
    ozmirt::AddInstanceMethod<&BaseFinalize>(base, "Finalize", kOzmirtMethodAttrFamily | kOzmirtMethodAttrVirtual);
    s_Probe.handle = ozmirt::DeclareClass(image, "Tests", "Handle", base, kOzmirtObjectHeaderSize + 8);
    ozmirt::AddInstanceMethod<&HandleFinalize>(s_Probe.handle, "Finalize",
                                               kOzmirtMethodAttrFamily | kOzmirtMethodAttrVirtual);
    // One call is registered under both spellings with different functions. The calls after it
    // have just the bare name, so they are found only if the lookup falls back from the full
    // signature.
    ozmirt_add_internal_call("Tests.Probe::RegisteredBothWays(System.Int32)", ozmirt::InternalCallEntry<&PlusOne>());
    ozmirt_add_internal_call("Tests.Probe::RegisteredBothWays", ozmirt::InternalCallEntry<&Negated>());
    ozmirt_add_internal_call("Tests.Probe::INTERNAL_get_value", ozmirt::InternalCallEntry<&WritesNothing>());
    ozmirt_add_internal_call("Tests.Probe::INTERNAL_CALL_Scale", ozmirt::InternalCallEntry<&Scale>());
    ozmirt_add_internal_call("Tests.Probe::Refuses", ozmirt::InternalCallEntry<&Refuses>());
    ozmirt_add_internal_call("Tests.Handle::Release", ozmirt::InternalCallEntry<&Release>());
    return s_Probe;
}

// An unregistered call raises on every call with its signature as the message and keeps its
// slot empty; once registered under the bare name, the very next call finds it.
TEST(InternalCall, AMissRaisesMissingMethodWithTheSignatureAndIsRetriedNextCall)
{
    OzmirtClass* probe = DeclareProbe().probe;
    int32_t argument = 4;
    // The second round shows that a miss is not remembered: it raises the same exception again,
    // and the slot is still unresolved.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        const CallResult miss = Call(probe, "CallLateRegistered", nullptr, {&argument});
        EXPECT_EQ("System.MissingMethodException", ClassNameOf(miss.exception));
        EXPECT_EQ("Tests.Probe::LateRegistered(System.Int32)", MessageOf(miss.exception));
        EXPECT_FALSE(s_LateRegistered.IsResolved());
    }
    ozmirt_add_internal_call("Tests.Probe::LateRegistered", ozmirt::InternalCallEntry<&PlusOne>());
    const CallResult hit = Call(probe, "CallLateRegistered", nullptr, {&argument});
    EXPECT_EQ(nullptr, hit.exception);
    EXPECT_EQ(5, hit.AsInt32());
    EXPECT_TRUE(s_LateRegistered.IsResolved());
}

TEST(InternalCall, TheFullSignatureIsAskedForBeforeTheBareName)
{
    int32_t argument = 4;
    // 4 gives 5 through the full signature; the bare name would have given -4.
    EXPECT_EQ(5, Call(DeclareProbe().probe, "CallRegisteredBothWays", nullptr, {&argument}).AsInt32());
}

TEST(InternalCall, ValueResultsStartZeroFilledAndValueArgumentsPassByAddress)
{
    const Probe& probe = DeclareProbe();
    s_Log.clear();
    // Cleared first, so a true afterwards must come from this call.
    s_ResultWasZeroOnEntry = false;
    Call(probe.probe, "CallGetValue", nullptr);
    EXPECT_TRUE(s_ResultWasZeroOnEntry);
    EXPECT_EQ(std::vector<std::string>{"zero"}, s_Log);
    float x = 1.5f;
    const CallResult scaled = Call(probe.probe, "CallScale", nullptr, {&x});
    float result;
    // The float's bits are copied out of the raw value, not converted. Doubling 1.5 is exact, so
    // comparing for equality is sound.
    std::memcpy(&result, &scaled.value, sizeof(result));
    EXPECT_EQ(3.0f, result);
}

// The class and message must be those raised in Refuses, which also tells this case apart from a
// failed lookup and its MissingMethodException.
TEST(InternalCall, TheBindingsExceptionsPassThroughUnchanged)
{
    const CallResult refused = Call(DeclareProbe().probe, "CallRefuses", nullptr);
    EXPECT_EQ("System.ArgumentException", ClassNameOf(refused.exception));
    EXPECT_EQ("the binding refused", MessageOf(refused.exception));
}

// Threads resolving one slot at once all reach the function (the slot is an atomic: the test
// runs clean under ThreadSanitizer).
TEST(InternalCall, ThreadsResolvingOneCallAtOnceAllReachTheFunction)
{
    DeclareProbe();
    // Registered before any thread starts, so the threads compete over filling the slot and not
    // over the registration.
    ozmirt_add_internal_call("Tests.Probe::Shared", ozmirt::InternalCallEntry<&PlusOne>());
    // Sized in advance, so each thread writes its own element and the vector never reallocates.
    // The initial 0 matches no expected result, as those run from 1 to 8, so a thread that did not
    // store its result would show.
    std::vector<int32_t> results(8, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&results, i] { results[size_t(i)] = s_Shared(i); });
    for (std::thread& thread : threads)
        thread.join();
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(i + 1, results[size_t(i)]);
}

// Calls Finalize directly on a new handle, once with a release that succeeds and once with one
// that raises. The log must be the same both times, so the base finalizer runs even when the
// release fails.
TEST(HandleFinalizer, RunsTheReleaseThenTheBaseFinalizerAndRaisesTheReleasesExceptionAfterIt)
{
    const Probe& probe = DeclareProbe();
    for (bool raises : {false, true})
    {
        SCOPED_TRACE(raises ? "release raises" : "release succeeds");
        s_Log.clear();
        s_ReleaseRaises = raises;
        OzmirtObject* handle = ozmirt_object_new(probe.handle);
        const CallResult finalized = Call(probe.handle, "Finalize", handle);
        EXPECT_EQ((std::vector<std::string>{"release", "base finalizer"}), s_Log);
        EXPECT_EQ(raises ? "System.InvalidOperationException" : "", ClassNameOf(finalized.exception));
        EXPECT_EQ(raises ? "release failed" : "", MessageOf(finalized.exception));
    }
    // Put back so that a release running after this test does not raise.
    s_ReleaseRaises = false;
}
} // namespace
