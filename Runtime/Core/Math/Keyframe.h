#pragma once
// Keyframe: one key of an AnimationCurve, four floats in stored order. A slope of +infinity
// marks a stepped segment (the segment it bounds holds the left key's value); -infinity has
// no such meaning. Plain value type, callable from any thread.

struct Keyframe
{
    float time;
    float value;
    float inSlope;
    float outSlope;

    Keyframe() = default;
    constexpr Keyframe(float inTime, float inValue) : time(inTime), value(inValue), inSlope(0.0f), outSlope(0.0f) {}
    constexpr Keyframe(float inTime, float inValue, float inInSlope, float inOutSlope)
        : time(inTime), value(inValue), inSlope(inInSlope), outSlope(inOutSlope)
    {
    }

    // Stored form, version 2: the type-tree name and the fields in order, as they lie in memory
    // (so a matching stored array of keys is read in one pass). TransferFunction is any of the
    // serialization transfers: Transfer(value, name) visits one named field.
    static constexpr bool kStoredAsInMemory = true;
    static const char* GetTypeString() { return "Keyframe"; }
    template <class TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(time, "time");
        transfer.Transfer(value, "value");
        transfer.Transfer(inSlope, "inSlope");
        transfer.Transfer(outSlope, "outSlope");
    }
};

inline bool operator==(const Keyframe& x, const Keyframe& y)
{
    return x.time == y.time && x.value == y.value && x.inSlope == y.inSlope && x.outSlope == y.outSlope;
}
inline bool operator!=(const Keyframe& x, const Keyframe& y)
{
    return !(x == y);
}
