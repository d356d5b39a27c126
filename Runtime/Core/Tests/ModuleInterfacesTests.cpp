/*
 * Checks that module slots read back the pointer last stored in them and are empty before and
 * after use. The first test runs one store, read and reset cycle per slot through shared helpers;
 * the second fills two slots at once and looks for effects on others. The slots are process-wide
 * state, so both tests must put null back, or a later check for an empty slot fails.
 */
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"

#include <gtest/gtest.h>

namespace
{
// A module's start-up stores its object in the slot and its shutdown frees it and stores null.
template <typename Interface> struct FakeModule : Interface
{
};

template <typename Interface>
void ExpectSlotRoundTrip(Interface* (*get)(), void (*set)(Interface*), Interface* module, const char* name)
{
    SCOPED_TRACE(name);
    // A slot that is already filled ends the helper here, before its pointer is overwritten; the
    // calling test goes on to the next slot.
    ASSERT_EQ(nullptr, get()) << "a slot is empty before its module starts";
    set(module);
    EXPECT_EQ(module, get());
    set(nullptr);
    EXPECT_EQ(nullptr, get()) << "after the module's shutdown the slot is empty again";
}

template <typename Interface> void ExpectSlotRoundTrip(Interface* (*get)(), void (*set)(Interface*), const char* name)
{
    FakeModule<Interface> module;
    // The cast is needed for template deduction: a FakeModule<Interface>* would give Interface a
    // second, conflicting type.
    ExpectSlotRoundTrip(get, set, static_cast<Interface*>(&module), name);
}

// IAnimation, IAudio, IPhysics, IEnlighten and IIMGUI declare their operations; a slot only keeps the pointer,
// so any address stands in.
template <typename Interface> Interface* StandIn()
{
    // Each instantiation has its own token, so repeated calls for one interface return the same
    // address.
    static int s_Token;
    return reinterpret_cast<Interface*>(&s_Token);
}
} // namespace

TEST(ModuleInterfaces, EachSlotHoldsWhatItsModuleStoresUntilShutdown)
{
    ExpectSlotRoundTrip(&GetAnimationInterface, &SetAnimationInterface, StandIn<IAnimation>(), "animation");
    ExpectSlotRoundTrip(&GetAudioInterface, &SetAudioInterface, StandIn<IAudio>(), "audio");
    ExpectSlotRoundTrip(&GetEnlightenInterface, &SetEnlightenInterface, StandIn<IEnlighten>(), "realtime GI");
    ExpectSlotRoundTrip(&GetIMGUIInterface, &SetIMGUIInterface, StandIn<IIMGUI>(), "immediate-mode GUI");
    ExpectSlotRoundTrip(&GetParticleSystemInterface, &SetParticleSystemInterface, "particles");
    ExpectSlotRoundTrip(&GetPhysicsInterface, &SetPhysicsInterface, StandIn<IPhysics>(), "physics");
    ExpectSlotRoundTrip(&GetRaycastInterface, &SetRaycastInterface, "raycast");
    ExpectSlotRoundTrip(&GetTextRenderingInterface, &SetTextRenderingInterface, "text rendering");
}

TEST(ModuleInterfaces, SlotsAreIndependentAndAbsentModulesStayNull)
{
    FakeModule<IRaycast> raycast;
    SetPhysicsInterface(StandIn<IPhysics>());
    SetRaycastInterface(&raycast);

    EXPECT_EQ(StandIn<IPhysics>(), GetPhysicsInterface());
    EXPECT_EQ(&raycast, GetRaycastInterface());
    EXPECT_EQ(nullptr, GetAudioInterface()) << "filling one slot leaves the others alone";
    EXPECT_EQ(nullptr, GetPhysics2DInterface());
    EXPECT_EQ(nullptr, GetTerrainInterface());
    EXPECT_EQ(nullptr, GetOcclusionCullingInterface());
    EXPECT_EQ(nullptr, GetVRDeviceInterface());

    SetPhysicsInterface(nullptr);
    SetRaycastInterface(nullptr);
}
