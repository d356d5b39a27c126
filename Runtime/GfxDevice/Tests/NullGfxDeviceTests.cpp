/*
 * Checks the rendering device that draws nothing: how it is made, that it accepts calls with blank
 * arguments, and what it still keeps track of. The helpers at the top turn two macro lists of
 * device methods into calls, building each argument from its parameter type, so a required method
 * added to either list is exercised without editing a test. Each test that makes a device first
 * opens a GfxDeviceTestScope, and the device goes away before that scope ends, whether it is
 * deleted explicitly or lives on the stack.
 */
#include "Runtime/GfxDevice/NullGfxDevice.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Allocator/MemoryManager.h"
#include "Runtime/GfxDevice/CreateGfxDevice.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/ImageRef.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/ShaderSubProgram.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceTestDevice.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>

namespace
{
// An argument the null device must take without looking at it: zero, null, or a zeroed object.
template <typename T> struct NeutralArgument
{
    static T Get() { return T{}; }
};
// A reference needs an object that outlives the call, so each referenced type gets one
// function-local static. Parameters of the same reference type share it, and whatever a call
// writes there stays for later calls.
template <typename T> struct NeutralArgument<T&>
{
    static T& Get()
    {
        typedef typename std::remove_cv<T>::type Plain;
        // The test must be `if constexpr`: for a type without a default constructor, the first
        // branch would not compile.
        if constexpr (std::is_default_constructible<Plain>::value)
        {
            static Plain value{};
            return value;
        }
        else
        {
            // No constructor runs for such a type; the callee just gets a reference to zero bytes,
            // which holds up only while the device does not use the object.
            alignas(64) static unsigned char storage[sizeof(Plain)] = {};
            return *reinterpret_cast<Plain*>(storage);
        }
    }
};

// The parameter types are deduced from the member pointer, so a changed signature picks new
// arguments by itself. Calling through a pointer to a virtual method still reaches the override in
// the null device.
template <typename Device, typename R, typename... P>
void CallWithNeutralArguments(Device& device, R (Device::*slot)(P...))
{
    // A returned DynamicVBO belongs to the caller here and would leak if dropped. Other results
    // are ignored.
    if constexpr (std::is_same<R, DynamicVBO*>::value)
        delete (device.*slot)(NeutralArgument<P>::Get()...);
    else
        (device.*slot)(NeutralArgument<P>::Get()...);
}

// Every slot a concrete device must supply, called on the null device with neutral arguments.
void CallEveryRequiredSlot(GfxThreadableDevice& device)
{
// The `kind` column is pasted onto the macro name, so Destructor, Body and NoOp entries expand to
// nothing and only Required ones become calls.
#define VIREL_NULL_TEST_CALL(slot, name, result, params, args, kind, command) VIREL_NULL_TEST_CALL_##kind(name)
#define VIREL_NULL_TEST_CALL_Destructor(name)
#define VIREL_NULL_TEST_CALL_Body(name)
#define VIREL_NULL_TEST_CALL_NoOp(name)
// Redefined between the two lists because the explicit Device argument must match the class in the
// member pointer's type; a pointer to a GfxDevice method would not match GfxThreadableDevice in
// deduction.
#define VIREL_NULL_TEST_CALL_Required(name) CallWithNeutralArguments<GfxDevice>(device, &GfxDevice::name);
    VIREL_GFX_DEVICE_SLOTS(VIREL_NULL_TEST_CALL)
#undef VIREL_NULL_TEST_CALL_Required
#define VIREL_NULL_TEST_CALL_Required(name)                                                                            \
    CallWithNeutralArguments<GfxThreadableDevice>(device, &GfxThreadableDevice::name);
    VIREL_GFX_THREADABLE_SLOTS(VIREL_NULL_TEST_CALL)
#undef VIREL_NULL_TEST_CALL
#undef VIREL_NULL_TEST_CALL_Destructor
#undef VIREL_NULL_TEST_CALL_Body
#undef VIREL_NULL_TEST_CALL_NoOp
#undef VIREL_NULL_TEST_CALL_Required
}
} // namespace

TEST(GfxDeviceCreators, EachRendererTypeHasItsCreatorAndOtherTypesNone)
{
    struct Case
    {
        int rendererType;
        const char* name; // null: no creator
    };
    const Case cases[] = {
        {kGfxRendererNull, "Null"},
        {kGfxRendererOpenGLES20, "OpenGL ES"},
        {kGfxRendererOpenGLES3x, "OpenGL ES"},
        {kGfxRendererOpenGLCore, "OpenGL ES"},
        {kGfxRendererMetal, "Metal"},
        {0, nullptr},
        {1, nullptr},
        {12, nullptr},
        {-1, nullptr},
    };
    for (const Case& c : cases)
    {
        const GfxDeviceCreator* creator = FindGfxDeviceCreator(c.rendererType);
        if (c.name == nullptr)
        {
            EXPECT_EQ(nullptr, creator) << c.rendererType;
            continue;
        }
        ASSERT_NE(nullptr, creator) << c.rendererType;
        EXPECT_STREQ(c.name, creator->name);
        EXPECT_NE(nullptr, creator->create);
    }
}

TEST(NullGfxDevice, CreationThroughTheTableGivesTheNullDeviceDirectOrBehindTheClient)
{
    // With kGfxCreateRealDeviceOnly the returned device is the null device itself; with 0 it is a
    // GfxDeviceClient, while the real device behind it is still the null one.
    for (uint32_t flags : {static_cast<uint32_t>(kGfxCreateRealDeviceOnly), 0u})
    {
        SCOPED_TRACE(flags);
        GfxDeviceTestScope scope;
        GfxDevice* device = CreateGfxDevice(kGfxRendererNull, flags);
        ASSERT_NE(nullptr, device);
        ASSERT_TRUE(IsRealGfxDevicePresent());
        EXPECT_NE(nullptr, dynamic_cast<NullGfxDevice*>(&GetRealGfxDevice()));
        EXPECT_EQ(kGfxRendererNull, device->GetRenderer());
        EXPECT_EQ(flags == 0, dynamic_cast<GfxDeviceClient*>(device) != nullptr);

        // A frame through whatever was made: nothing to draw into, nothing fails.
        device->BeginFrame();
        const float black[4] = {0, 0, 0, 1};
        device->Clear(0, black, 1.0f, 0);
        device->EndFrame();
        device->PresentToScreen();
        device->FinishRendering();
        VIREL_DELETE(device, kMemGfxDevice);
    }
}

TEST(NullGfxDevice, EverySlotItMustSupplyTakesNeutralArgumentsAndDrawsNothing)
{
    GfxDeviceTestScope scope;
    GfxDevice* made = CreateRealGfxDevice(kGfxRendererNull, false);
    ASSERT_NE(nullptr, made);
    NullGfxDevice& device = *static_cast<NullGfxDevice*>(made);
    CallEveryRequiredSlot(device);

    // Nothing was drawn, so there is no image to read.
    uint8_t pixels[4 * 4 * 4];
    // The fill pattern shows that a refused capture leaves all 64 bytes of the caller's buffer
    // alone, not merely that it returns false.
    std::memset(pixels, 0xAB, sizeof(pixels));
    EXPECT_FALSE(device.CaptureScreenshot(0, 0, 4, 4, pixels));
    for (uint8_t value : pixels)
        ASSERT_EQ(0xAB, value);
    EXPECT_EQ(0u, device.GetFrameStats().m_Draw.drawCalls);
    VIREL_DELETE(made, kMemGfxDevice);
}

TEST(NullGfxDevice, QueriesAnswerWhatWasSetAndBuffersTakeWrites)
{
    GfxDeviceTestScope scope;
    NullGfxDevice device;
    const RectInt viewport = {1, 2, 30, 40};
    const RectInt scissor = {3, 4, 5, 6};
    device.SetViewport(viewport);
    // Setting a rectangle also switches scissoring on; no separate enable call precedes the check
    // below.
    device.SetScissorRect(scissor);
    device.SetSRGBWrite(true);
    device.SetWireframe(true);
    EXPECT_EQ(viewport, device.GetViewport());
    EXPECT_EQ(scissor, device.GetScissorRect());
    EXPECT_TRUE(device.IsScissorEnabled());
    EXPECT_TRUE(device.GetSRGBWrite());
    EXPECT_TRUE(device.GetWireframe());
    device.DisableScissor();
    EXPECT_FALSE(device.IsScissorEnabled());

    GfxBufferDesc desc = {};
    desc.size = 64;
    desc.target = kGfxBufferTargetVertex;
    GfxBuffer* buffer = device.CreateBuffer(desc, nullptr, 0);
    ASSERT_NE(nullptr, buffer);
    EXPECT_EQ(64u, buffer->desc.size);
    // Offset 16 plus 48 bytes ends exactly at the buffer's 64, the largest write that fits from
    // there. The later request for 64 bytes at offset 32 would end at 96, so it gets null and
    // needs no EndBufferWrite.
    uint8_t* bytes = static_cast<uint8_t*>(device.BeginBufferWrite(buffer, 16, 48));
    ASSERT_NE(nullptr, bytes);
    std::memset(bytes, 7, 48);
    device.EndBufferWrite(buffer, 48);
    // A write past the buffer's end is refused.
    EXPECT_EQ(nullptr, device.BeginBufferWrite(buffer, 32, 64));
    device.DeleteBuffer(buffer);
    // A buffer left undeleted goes with the device (the sanitizer's leak check sees it).
    EXPECT_NE(nullptr, device.CreateBuffer(desc, nullptr, 0));

    // The dynamic VBO comes from the device's own buffers.
    EXPECT_NE(nullptr, device.GetDynamicVBO());
}

TEST(NullGfxDevice, AcceptsEveryProgramTypeAsTheRealDevice)
{
    GfxDeviceTestScope scope;
    NullGfxDevice device;
    // IsGpuProgramTypeUnusable takes only the type, so the device has to be installed globally
    // before asking.
    SetRealGfxDevice(&device);
    const int types[] = {0, kGpuProgramNoStage, kGpuProgramGLES3, kGpuProgramMetalVS, kGpuProgramLastKnown, 26};
    for (int type : types)
    {
        EXPECT_FALSE(IsGpuProgramTypeUnusable(type)) << type;
        GpuProgramCreationOutput output;
        // An accepted type still yields no program object: null is the normal result here, not a
        // sign of rejection.
        EXPECT_EQ(nullptr, device.CreateGpuProgram(type, core::string("void main(){}"), output)) << type;
    }
    // The device lives on the stack, so the global pointer is cleared before it goes out of scope
    // and would dangle.
    SetRealGfxDevice(nullptr);
}

TEST(NullGfxDevice, DestroysTheSubProgramsHandedBack)
{
    GfxDeviceTestScope scope;
    NullGfxDevice device;
    const BaseAllocator* allocator = GetMemoryManager().GetAllocator(kMemShader);
    ASSERT_NE(nullptr, allocator);
    const size_t before = allocator->GetAllocatedBytes();
    ShaderSubProgram* subProgram = new ShaderSubProgram();
    // Proves that the allocation is counted under kMemShader; otherwise the final comparison would
    // pass even if nothing were freed.
    EXPECT_LT(before, allocator->GetAllocatedBytes());
    device.DestroySubProgram(subProgram);
    EXPECT_EQ(before, allocator->GetAllocatedBytes());
}
