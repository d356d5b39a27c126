/*
 * Converts colours between float and byte channels, formats them as text, and declares Color,
 * Color32 and LayerMask to the script runtime. Bytes become floats by a division by 255; the way
 * back saturates, scales and truncates, so it loses precision. The declarations at the end bind
 * these conversions, the operators from the header and a few small adapter functions to the names
 * scripts call.
 */
#include "Managed/VirelEngine/Color.h"

#include "Runtime/Core/Math/MathUtility.h"

namespace VirelEngine
{
namespace
{
// Truncation means 0.5 gives 127.5 and then 127, and 0.999 gives 254. Saturating first keeps the
// product within a byte: without it, 2.0 would give 510, which wraps to 254.
uint8_t ChannelToByte(float channel)
{
    return static_cast<uint8_t>(SaturatingToInt32(Mathf::Saturate(channel) * 255.0f));
}
} // namespace

// The float divisor avoids integer division, which would turn each value below 255 into 0. Here 51
// gives 0.2 and 255 gives exactly 1.
Color::Color(Color32 c) : r(c.r / 255.0f), g(c.g / 255.0f), b(c.b / 255.0f), a(c.a / 255.0f) {}

Color32::Color32(Color c) : r(ChannelToByte(c.r)), g(ChannelToByte(c.g)), b(ChannelToByte(c.b)), a(ChannelToByte(c.a))
{
}
} // namespace VirelEngine

// Declaration of the script classes.

#include "Managed/VirelEngine/CoreModule.h"
#include "Managed/VirelEngine/ValueTypeDeclare.h"

namespace VirelEngine
{
namespace
{
Color OpaqueWhite()
{
    return Color::opaqueWhite();
}
Color OpaqueBlack()
{
    return Color::opaqueBlack();
}
Color Transparent()
{
    return Color::transparent();
}
// Takes a pointer because it is bound as an instance method; LayerMaskToInt takes the mask by
// value because it is bound as a static operator.
int32_t MaskBitsOf(LayerMask* self)
{
    return self->maskBits();
}
int32_t LayerMaskToInt(LayerMask mask)
{
    return mask.maskBits();
}
} // namespace

OzmirtString* Color::ToManagedString() const
{
    // Values and classes pair up by position. F3 prints three decimals, so 0.5 appears as 0.500.
    OzmirtClass* single = declare::SingleClass();
    return declare::FormatBoxed("RGBA({0:F3}, {1:F3}, {2:F3}, {3:F3})", {&r, &g, &b, &a},
                                {single, single, single, single});
}

OzmirtString* Color32::ToManagedString() const
{
    // The class has to match the storage: each pointer leads to a single byte, and a wider type
    // would read into the neighbouring channels.
    OzmirtClass* byte = ozmirt::CorlibClass("System", "Byte");
    return declare::FormatBoxed("RGBA({0}, {1}, {2}, {3})", {&r, &g, &b, &a}, {byte, byte, byte, byte});
}
} // namespace VirelEngine

void DeclareColorClasses(OzmirtImage* image)
{
    using namespace VirelEngine;
    using namespace VirelEngine::declare;
    OzmirtClass* color = ValueType<Color>(image, "Color");
    // The 4 is the size of a float channel, as the 1 for Color32 is that of a byte; the names
    // follow the order of the struct members.
    PackedFields(color, Single(), 4, {"r", "g", "b", "a"});
    ozmirt::AddInstanceMethod<&Construct<Color, float, float, float, float>>(color, ".ctor");
    // The form without alpha makes an opaque colour, with alpha 1.
    ozmirt::AddInstanceMethod<&Construct<Color, float, float, float>>(color, ".ctor");
    AddHashAndEquals<Color>(color);
    AddToString<Color>(color);
    ozmirt::AddStaticMethod<&Scale<Color, float>>(color, "op_Multiply");
    ozmirt::AddStaticMethod<&Color::Mix>(color, "Mix");
    ozmirt::AddStaticMethod<&OpaqueWhite>(color, "get_opaqueWhite");
    ozmirt::AddStaticMethod<&OpaqueBlack>(color, "get_opaqueBlack");
    ozmirt::AddStaticMethod<&Transparent>(color, "get_transparent");
    ozmirt::AddStaticMethod<&Equal<Color>>(color, "op_Equality");
    ozmirt::AddStaticMethod<&Convert<Color, Vector4>>(color, "op_Implicit");

    OzmirtClass* color32 = ValueType<Color32>(image, "Color32");
    PackedFields(color32, ozmirt::TypeOf(ozmirt::CorlibClass("System", "Byte")), 1, {"r", "g", "b", "a"});
    ozmirt::AddInstanceMethod<&Construct<Color32, uint8_t, uint8_t, uint8_t, uint8_t>>(color32, ".ctor");
    AddToString<Color32>(color32);
    // Both directions are declared on Color32 under one name, so the overloads are told apart by
    // their parameter and return types.
    ozmirt::AddStaticMethod<&Convert<Color, Color32>>(color32, "op_Implicit");
    ozmirt::AddStaticMethod<&Convert<Color32, Color>>(color32, "op_Implicit");

    OzmirtClass* layerMask = ValueType<LayerMask>(image, "LayerMask");
    // m_Mask is the struct's first member, so its offset is the header size alone.
    ozmirt::AddField(layerMask, "m_Mask", Int32(), kOzmirtObjectHeaderSize, kOzmirtFieldAttrPrivate);
    ozmirt::AddInstanceMethod<&MaskBitsOf>(layerMask, "get_maskBits");
    ozmirt::AddStaticMethod<&LayerMask::FromInt>(layerMask, "op_Implicit");
    ozmirt::AddStaticMethod<&LayerMaskToInt>(layerMask, "op_Implicit");
}
