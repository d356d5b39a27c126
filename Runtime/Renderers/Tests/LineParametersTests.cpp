/*
 * Checks how the reference-counted line settings are created, split when held twice, streamed to
 * bytes and read back, including old and damaged data. A round trip runs a record's Transfer
 * through a binary writer, and for the checked reads also through a type tree pass that describes
 * the layout, then reads the result into a second record and compares. Small structs that mimic
 * version 1 supply old bytes together with a matching tree. The cases own the references they
 * create, so they end a record's use with Release rather than delete.
 */
#include "Runtime/Renderers/LineParameters.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Player/Testing/SettingsTransferSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
using namespace SettingsTransfer;

// The new record starts with one reference, which passes to the caller; a matching Release gives
// it up.
LineParameters* MakeParameters()
{
    return VIREL_NEW(LineParameters, kMemRenderer)(kMemRenderer);
}

// Copies the bytes out instead of casting the pointer, because a field's offset in the stream need
// not suit the alignment of T. The offset is not checked, so callers first assert the stream's
// full size.
template <typename T> T ValueAt(const std::vector<uint8_t>& bytes, size_t offset)
{
    T value;
    std::memcpy(&value, &bytes[offset], sizeof(T));
    return value;
}

// Comparing two of these byte vectors compares every streamed field at once, which is how the
// round-trip tests decide that two records are equal.
std::vector<uint8_t> WriteRecord(LineParameters& parameters)
{
    return WriteWith([&](BinaryWriteTransfer& transfer) { parameters.Transfer(transfer); });
}

// Runs the same Transfer as the byte writer, but into a tree of names, types and versions. The
// checked read needs this tree to make sense of the bytes, so both must come from the same layout.
TypeTree RecordTree(LineParameters& parameters)
{
    TypeTree tree;
    TypeTreeTransfer transfer(tree, 0);
    transfer.TransferRoot(parameters, LineParameters::GetTypeString());
    return tree;
}

// Holds for any gradient that can be evaluated, whatever was read into it: between two and
// kMaxKeys keys of each kind. The damaged-stream test relies on it after failed reads as well as
// successful ones.
void ExpectValidGradient(const Gradient& gradient)
{
    EXPECT_GE(gradient.GetNumColorKeys(), 2);
    EXPECT_LE(gradient.GetNumColorKeys(), Gradient::kMaxKeys);
    EXPECT_GE(gradient.GetNumAlphaKeys(), 2);
    EXPECT_LE(gradient.GetNumAlphaKeys(), Gradient::kMaxKeys);
}

TEST(LineParameters, ANewRecordHoldsTheDefaultsAndOneReference)
{
    LineParameters* parameters = MakeParameters();
    EXPECT_EQ(1, parameters->GetRefCount());
    EXPECT_EQ(kMemRenderer, parameters->GetMemoryLabel());
    EXPECT_EQ(1.0f, parameters->widthMultiplier);
    ASSERT_EQ(1, parameters->widthCurve.GetKeyCount());
    EXPECT_EQ(Keyframe(0.0f, 1.0f), parameters->widthCurve.GetKey(0));
    EXPECT_EQ(kCurveWrapClamp, parameters->widthCurve.GetPreInfinityInternal());
    EXPECT_EQ(kCurveWrapClamp, parameters->widthCurve.GetPostInfinityInternal());
    EXPECT_EQ(4, parameters->widthCurve.GetRotationOrder());
    const Gradient& gradient = parameters->colorGradient;
    ASSERT_EQ(2, gradient.GetNumColorKeys());
    ASSERT_EQ(2, gradient.GetNumAlphaKeys());
    EXPECT_EQ(ColorRGBA::white, gradient.GetKey(0));
    EXPECT_EQ(ColorRGBA::white, gradient.GetKey(1));
    EXPECT_EQ(0, gradient.GetColorTime(0));
    // Key times are 16-bit fractions of the range, so 65535 stands for time 1.
    EXPECT_EQ(65535, gradient.GetColorTime(1));
    EXPECT_EQ(65535, gradient.GetAlphaTime(1));
    EXPECT_EQ(0, parameters->numCornerVertices);
    EXPECT_EQ(0, parameters->numCapVertices);
    EXPECT_EQ(0, parameters->alignment);
    EXPECT_EQ(0, parameters->textureMode);
    EXPECT_FALSE(parameters->generateLightingData);

    // Reset brings edited values back.
    parameters->widthMultiplier = 3.0f;
    parameters->numCapVertices = 5;
    // A second key makes the later count check meaningful: Reset has to replace the curve, not
    // merely rewrite its first key.
    parameters->widthCurve.AddKey(Keyframe(1.0f, 0.0f));
    parameters->Reset();
    EXPECT_EQ(1.0f, parameters->widthMultiplier);
    EXPECT_EQ(0, parameters->numCapVertices);
    EXPECT_EQ(1, parameters->widthCurve.GetKeyCount());
    parameters->Release();
}

// Unshare takes over the caller's reference. Held once, the same pointer comes back with its count
// still 1; held twice, one reference moves to a fresh copy, so a count of 2 becomes 1 on each
// record. After the call the owner must use the returned pointer.
TEST(LineParameters, UnshareCopiesOnlyARecordHeldTwice)
{
    LineParameters* parameters = MakeParameters();
    EXPECT_EQ(parameters, LineParameters::Unshare(parameters)) << "held once: the record itself";
    EXPECT_EQ(1, parameters->GetRefCount());

    // Every field is moved off its default, so a member left out of the copy would show up as a
    // default value below.
    parameters->widthMultiplier = 2.5f;
    parameters->widthCurve.AddKey(Keyframe(1.0f, 0.25f));
    const GradientColorKey colors[] = {{ColorRGBA(1, 0, 0, 1), 0.0f}, {ColorRGBA(0, 0, 1, 1), 1.0f}};
    parameters->colorGradient.SetColorKeys(colors, 2);
    parameters->numCornerVertices = 3;
    parameters->numCapVertices = 4;
    parameters->alignment = 1;
    parameters->textureMode = 2;
    parameters->generateLightingData = true;

    // Raises the count to 2, the condition under which the next call must copy.
    parameters->AddRef(); // a geometry job holds it too
    LineParameters* own = LineParameters::Unshare(parameters);
    ASSERT_NE(parameters, own);
    EXPECT_EQ(1, own->GetRefCount());
    EXPECT_EQ(1, parameters->GetRefCount()) << "the job's reference stays";
    EXPECT_EQ(kMemRenderer, own->GetMemoryLabel());
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(own) % 16);
    EXPECT_EQ(2.5f, own->widthMultiplier);
    ASSERT_EQ(2, own->widthCurve.GetKeyCount());
    EXPECT_EQ(Keyframe(1.0f, 0.25f), own->widthCurve.GetKey(1));
    // Compares addresses, not values: two curves sharing one key array would pass the value checks
    // yet let the owner's edits reach the job.
    EXPECT_NE(&parameters->widthCurve.GetKey(0), &own->widthCurve.GetKey(0)) << "the keys are copied";
    EXPECT_EQ(ColorRGBA(0, 0, 1, 1), own->colorGradient.GetKey(1));
    EXPECT_EQ(3, own->numCornerVertices);
    EXPECT_EQ(4, own->numCapVertices);
    EXPECT_EQ(1, own->alignment);
    EXPECT_EQ(2, own->textureMode);
    EXPECT_TRUE(own->generateLightingData);

    // The copy is the owner's to change; the job's record keeps what it had.
    own->widthCurve.GetKey(1).value = 9.0f;
    EXPECT_EQ(0.25f, parameters->widthCurve.GetKey(1).value);
    // Two separate records now exist with one reference each, so both need their own Release.
    parameters->Release();
    own->Release();
}

TEST(LineParameters, StreamedFormLaysOutEveryField)
{
    LineParameters* parameters = MakeParameters();
    parameters->widthMultiplier = 0.5f;
    parameters->numCornerVertices = 7;
    parameters->textureMode = 3;
    parameters->generateLightingData = true;
    parameters->colorGradient.SetMode(kGradientModeFixed);
    const std::vector<uint8_t> bytes = WriteRecord(*parameters);
    // 4 width + curve (4 count + 16 key + 12) + gradient 168 + 16 ints + 1 bool + 3 padding.
    ASSERT_EQ(224u, bytes.size());
    EXPECT_EQ(0.5f, ValueAt<float>(bytes, 0));
    // The curve starts at byte 4 with its key count, and the single 16-byte key fills bytes 8 to
    // 23. Its time is at 8 and its value at 12, and the wrap modes follow from 24.
    EXPECT_EQ(1, ValueAt<int32_t>(bytes, 4)) << "key count";
    EXPECT_EQ(1.0f, ValueAt<float>(bytes, 12)) << "the key's value";
    EXPECT_EQ(kCurveWrapClamp, ValueAt<int32_t>(bytes, 24));
    EXPECT_EQ(kCurveWrapClamp, ValueAt<int32_t>(bytes, 28));
    EXPECT_EQ(4, ValueAt<int32_t>(bytes, 32));
    // The 4-byte multiplier and the 32-byte curve come first, 4 + 32 = 36. This offset holds for a
    // curve of one key; each further key would push the gradient 16 bytes on.
    const size_t gradient = 36;
    // Colours are four floats, so key1 starts 16 bytes in and its alpha lies 12 bytes further.
    EXPECT_EQ(1.0f, ValueAt<float>(bytes, gradient + 16 + 12)) << "key1.a";
    // Eight colours of 16 bytes end at 128. Eight 2-byte colour times then run to 144 and eight
    // alpha times to 160, where the mode begins.
    EXPECT_EQ(65535, ValueAt<uint16_t>(bytes, gradient + 128 + 2)) << "ctime1";
    EXPECT_EQ(65535, ValueAt<uint16_t>(bytes, gradient + 144 + 2)) << "atime1";
    EXPECT_EQ(kGradientModeFixed, ValueAt<int32_t>(bytes, gradient + 160));
    // The two key counts take one byte each at 164 and 165, and two bytes of padding bring the
    // gradient to 168.
    EXPECT_EQ(2, bytes[gradient + 164]);
    EXPECT_EQ(2, bytes[gradient + 165]);
    EXPECT_EQ(0, bytes[gradient + 166]) << "padding";
    // The gradient ends at 36 + 168 = 204. Four 4-byte integers follow, which puts textureMode at
    // 204 + 12 = 216 and the bool at 220.
    EXPECT_EQ(7, ValueAt<int32_t>(bytes, 204));
    EXPECT_EQ(3, ValueAt<int32_t>(bytes, 216));
    EXPECT_EQ(1, bytes[220]);

    // And back, into a record that had other values.
    LineParameters* read = MakeParameters();
    // The additional key must be gone after the read, which proves that reading replaces the key
    // array instead of appending to it.
    read->widthCurve.AddKey(Keyframe(2.0f, 2.0f));
    ASSERT_TRUE(ReadStoredRecord(bytes, *read));
    EXPECT_EQ(bytes, WriteRecord(*read));
    EXPECT_EQ(1, read->widthCurve.GetKeyCount());
    read->Release();
    parameters->Release();
}

TEST(LineParameters, TypeTreeNamesTypesVersionsAndFlags)
{
    LineParameters* parameters = MakeParameters();
    const TypeTree tree = RecordTree(*parameters);
    EXPECT_EQ(2, tree.Root().GetNode()->m_Version);
    // The vectors are compared whole, so the order of the fields is checked along with their names
    // and types.
    const std::vector<std::string> expected = {"widthMultiplier:float",  "widthCurve:AnimationCurve",
                                               "colorGradient:Gradient", "numCornerVertices:int",
                                               "numCapVertices:int",     "alignment:int",
                                               "textureMode:int",        "generateLightingData:bool"};
    EXPECT_EQ(expected, RootFields(tree));
    // The alignment flag on the last field accounts for the three padding bytes after the bool in
    // the streamed form.
    EXPECT_TRUE(IsAligned(Child(tree.Root(), "generateLightingData")));

    const TypeTreeIterator curve = Child(tree.Root(), "widthCurve");
    EXPECT_EQ(2, curve.GetNode()->m_Version);
    const std::vector<std::string> curveFields = {"m_Curve:vector", "m_PreInfinity:int", "m_PostInfinity:int",
                                                  "m_RotationOrder:int"};
    std::vector<std::string> got;
    for (TypeTreeIterator it = curve.Children(); !it.IsNull(); it = it.Next())
    {
        got.push_back(std::string(it.Name()) + ":" + it.Type());
        EXPECT_EQ(1u, it.GetNode()->m_MetaFlag & 1u) << it.Name();
    }
    EXPECT_EQ(curveFields, got);
    EXPECT_TRUE(IsAligned(Child(curve, "m_Curve")));
    // Array elements sit two levels below the field: the vector holds an Array node, whose data
    // child describes one key.
    const TypeTreeIterator key = Child(Child(Child(curve, "m_Curve"), "Array"), "data");
    ASSERT_FALSE(key.IsNull());
    EXPECT_STREQ("Keyframe", key.Type());
    EXPECT_EQ(2, key.GetNode()->m_Version);
    EXPECT_EQ(16, key.GetNode()->m_ByteSize);

    const TypeTreeIterator gradient = Child(tree.Root(), "colorGradient");
    EXPECT_EQ(2, gradient.GetNode()->m_Version);
    int fields = 0;
    for (TypeTreeIterator it = gradient.Children(); !it.IsNull(); it = it.Next(), ++fields)
        EXPECT_EQ(1u, it.GetNode()->m_MetaFlag & 1u) << it.Name();
    // Eight colours, eight colour times, eight alpha times, the mode and two key counts: 24 + 3 =
    // 27.
    EXPECT_EQ(27, fields);
    EXPECT_STREQ("ColorRGBA", Child(gradient, "key7").Type());
    EXPECT_EQ(16, Child(gradient, "key7").GetNode()->m_ByteSize);
    EXPECT_STREQ("UInt16", Child(gradient, "atime0").Type());
    EXPECT_STREQ("UInt8", Child(gradient, "m_NumAlphaKeys").Type());
    EXPECT_TRUE(IsAligned(Child(gradient, "m_NumAlphaKeys")));
    parameters->Release();
}

// Unlike the streamed read, this one is guided by the stored tree. With tree and record at the
// same version it must give identical values.
TEST(LineParameters, CheckedReadOfTheCurrentFormGivesTheStreamedValues)
{
    LineParameters* source = MakeParameters();
    // Enough keys for the one-pass read of the key array.
    for (int i = 1; i <= 12; ++i)
        source->widthCurve.AddKey(Keyframe(float(i), float(i) * 0.5f, 1.0f, -1.0f));
    source->alignment = 1;
    const std::vector<uint8_t> bytes = WriteRecord(*source);
    const TypeTree tree = RecordTree(*source);
    LineParameters* read = MakeParameters();
    ASSERT_TRUE(CheckedReadStoredRecord(bytes, tree, *read));
    EXPECT_EQ(bytes, WriteRecord(*read));
    // The last key is at time 12 with value 12 x 0.5 = 6. The default curve that the record held
    // before the read has a single key of value 1 and would give 1 here.
    EXPECT_EQ(6.0f, read->widthCurve.Evaluate(12.0f)) << "the evaluation cache does not hold the old keys";
    source->Release();
    read->Release();
}

// The fields a version-1 record stored.
struct StoredLineVersion1
{
    // When false, both widths are left out of the bytes and of the tree, so the reader finds no
    // such fields.
    bool withWidths = true;
    float startWidth = 0.0f;
    float endWidth = 0.0f;
    // Red is in the lowest byte and alpha in the highest, so this is opaque red, and the end
    // colour below is red with alpha 0x80, or 128 of 255.
    ColorRGBA32 startColor = ColorRGBA32(0xFF0000FFu);
    ColorRGBA32 endColor = ColorRGBA32(0x800000FFu);
    int32_t numCapVertices = 6;
    template <typename T> void Transfer(T& transfer)
    {
        transfer.SetVersion(1);
        if (withWidths)
        {
            transfer.Transfer(startWidth, "startWidth");
            transfer.Transfer(endWidth, "endWidth");
        }
        transfer.Transfer(startColor, "m_StartColor");
        transfer.Transfer(endColor, "m_EndColor");
        transfer.Transfer(numCapVertices, "numCapVertices");
    }
};

// The multiplier expected is the larger width, but at least 1, and each key is its width divided
// by it. Widths 0.5 and 4 give multiplier 4 with keys 0.125 and 1, while 0.5 and 0.25 keep
// multiplier 1 and become the keys unchanged.
TEST(LineParameters, VersionOneWidthsAndColoursBecomeACurveAndAGradient)
{
    struct Case
    {
        bool withWidths;
        float startWidth;
        float endWidth;
        float multiplier;
        float startKey;
        float endKey;
    };
    const Case cases[] = {
        {true, 2.0f, 0.5f, 2.0f, 1.0f, 0.25f},  {true, 0.5f, 0.25f, 1.0f, 0.5f, 0.25f},
        {true, 0.5f, 4.0f, 4.0f, 0.125f, 1.0f}, {true, 3.0f, 3.0f, 3.0f, 1.0f, 1.0f},
        {false, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f}, // missing widths count as 1
    };
    for (const Case& c : cases)
    {
        StoredLineVersion1 stored;
        stored.withWidths = c.withWidths;
        stored.startWidth = c.startWidth;
        stored.endWidth = c.endWidth;
        std::vector<uint8_t> bytes;
        TypeTree tree;
        StoredForm(stored, "LineParameters", bytes, tree);
        LineParameters* read = MakeParameters();
        ASSERT_TRUE(CheckedReadStoredRecord(bytes, tree, *read));
        SCOPED_TRACE(testing::Message() << c.startWidth << " to " << c.endWidth);
        EXPECT_EQ(c.multiplier, read->widthMultiplier);
        // Equal widths also give two keys, where a new record has one.
        ASSERT_EQ(2, read->widthCurve.GetKeyCount());
        EXPECT_EQ(Keyframe(0.0f, c.startKey), read->widthCurve.GetKey(0));
        EXPECT_EQ(Keyframe(1.0f, c.endKey), read->widthCurve.GetKey(1));
        EXPECT_EQ(6, read->numCapVertices) << "the fields both versions share are read as well";

        const Gradient& gradient = read->colorGradient;
        ASSERT_EQ(2, gradient.GetNumColorKeys());
        ASSERT_EQ(2, gradient.GetNumAlphaKeys());
        EXPECT_EQ(ColorRGBA(1, 0, 0, 1), gradient.GetKey(0));
        EXPECT_EQ(ColorRGBA(1, 0, 0, 128 / 255.0f), gradient.GetKey(1));
        EXPECT_EQ(0, gradient.GetColorTime(0));
        EXPECT_EQ(65535, gradient.GetColorTime(1));
        EXPECT_EQ(0, gradient.GetAlphaTime(0));
        EXPECT_EQ(65535, gradient.GetAlphaTime(1));
        read->Release();
    }
}

// A gradient as version 1 stored it: its keys as 32-bit colours.
struct StoredGradientVersion1
{
    ColorRGBA32 keys[8];
    uint16_t colorTimes[8] = {0, 65535, 0, 0, 0, 0, 0, 0};
    uint16_t alphaTimes[8] = {0, 65535, 0, 0, 0, 0, 0, 0};
    int32_t mode = 0;
    uint8_t colorKeys = 2;
    uint8_t alphaKeys = 2;
    static const char* GetTypeString() { return "Gradient"; }
    template <typename T> void Transfer(T& transfer)
    {
        // Each slot is a separately named field rather than an array element, so the names must
        // match those the current gradient reads.
        static const char* const kKeys[8] = {"key0", "key1", "key2", "key3", "key4", "key5", "key6", "key7"};
        static const char* const kColorTimes[8] = {"ctime0", "ctime1", "ctime2", "ctime3",
                                                   "ctime4", "ctime5", "ctime6", "ctime7"};
        static const char* const kAlphaTimes[8] = {"atime0", "atime1", "atime2", "atime3",
                                                   "atime4", "atime5", "atime6", "atime7"};
        transfer.SetVersion(1);
        for (int i = 0; i < 8; ++i)
            transfer.Transfer(keys[i], kKeys[i]);
        for (int i = 0; i < 8; ++i)
            transfer.Transfer(colorTimes[i], kColorTimes[i]);
        for (int i = 0; i < 8; ++i)
            transfer.Transfer(alphaTimes[i], kAlphaTimes[i]);
        transfer.Transfer(mode, "m_Mode");
        transfer.Transfer(colorKeys, "m_NumColorKeys");
        transfer.Transfer(alphaKeys, "m_NumAlphaKeys");
        transfer.Align();
    }
};

TEST(LineParameters, VersionOneGradientKeysAreWidenedAndValidated)
{
    StoredGradientVersion1 stored;
    for (ColorRGBA32& key : stored.keys)
        key = ColorRGBA32(0u);
    stored.keys[0] = ColorRGBA32(0xFF0000FFu);
    // Black with alpha 0x33, or 51 of 255. The alpha differs from the first key's, so the
    // validation check below can tell which parts of this key were replaced.
    stored.keys[1] = ColorRGBA32(0x33000000u);
    // Bytes from the lowest up are 0x00, 0x80, 0xCC and 0x33: red 0, green 128, blue 204, alpha
    // 51. Four different values would expose swapped channels.
    stored.keys[2] = ColorRGBA32(0x33CC8000u);
    // One colour key is below the minimum of two and has to be repaired on reading; the two alpha
    // keys are already valid.
    stored.colorKeys = 1;
    stored.mode = 1;
    std::vector<uint8_t> bytes;
    TypeTree tree;
    StoredForm(stored, "Gradient", bytes, tree);
    // Eight 4-byte colours, sixteen 2-byte times, the 4-byte mode, and two count bytes padded to
    // four: 72 bytes.
    EXPECT_EQ(8u * 4u + 32u + 4u + 4u, bytes.size());
    Gradient gradient;
    ASSERT_TRUE(CheckedReadWith(bytes, tree, 0,
                                [&](CheckedReadTransfer& transfer)
                                {
                                    // The gradient is the root of this stream, so the test opens
                                    // and closes the enclosing scope itself around Transfer.
                                    transfer.BeginTransfer("Base", "Gradient", nullptr, false);
                                    gradient.Transfer(transfer);
                                    transfer.EndTransfer();
                                }));
    EXPECT_EQ(ColorRGBA(1, 0, 0, 1), gradient.GetKey(0));
    // This slot lies beyond the stored colour key count and is converted all the same.
    EXPECT_EQ(ColorRGBA(0, 128 / 255.0f, 204 / 255.0f, 51 / 255.0f), gradient.GetKey(2));
    EXPECT_EQ(kGradientModeFixed, gradient.GetMode());
    EXPECT_EQ(2, gradient.GetNumColorKeys()) << "one stored colour key reads back as two";
    EXPECT_EQ(65535, gradient.GetColorTime(1));
    // The repaired second key repeats the first colour, keeping its own alpha.
    EXPECT_EQ(ColorRGBA(1, 0, 0, 51 / 255.0f), gradient.GetKey(1)) << "after validation";
}

// A failed read may leave any mix of old and new fields, so the record is checked for being
// usable, not for particular values.
TEST(LineParameters, TruncatedAndCorruptStreamsLeaveAUsableRecord)
{
    LineParameters* source = MakeParameters();
    std::vector<uint8_t> bytes = WriteRecord(*source);
    // Every cut of the stream fails the read and leaves a gradient that evaluates in range.
    for (size_t size : {size_t(0), size_t(3), size_t(20), size_t(100), bytes.size() - 1})
    {
        // For the 224-byte stream the cuts fall before any data, inside the multiplier, inside the
        // first curve key, inside the gradient and in the final padding. The last shows that
        // missing padding alone fails the read.
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
        LineParameters* read = MakeParameters();
        ConsoleCapture capture;
        EXPECT_FALSE(ReadStoredRecord(cut, *read)) << size;
        ExpectValidGradient(read->colorGradient);
        // The result does not matter; the call has to cope with whatever keys the failed read left
        // behind.
        read->widthCurve.Evaluate(0.5f);
        read->Release();
    }
    // A key count the stream cannot hold, and gradient counts out of range.
    std::vector<uint8_t> corrupt = bytes;
    // The largest 32-bit signed count, written over the key count at byte 4. At 16 bytes a key it
    // asks for about 32 GB from a 224-byte stream, so the read has to fail.
    const int32_t hugeCount = 0x7FFFFFFF;
    std::memcpy(&corrupt[4], &hugeCount, 4);
    LineParameters* read = MakeParameters();
    {
        ConsoleCapture capture;
        EXPECT_FALSE(ReadStoredRecord(corrupt, *read));
    }
    read->Release();
    corrupt = bytes;
    // Overwrites the gradient's two count bytes: 200 colour keys is above the limit of 8, and 0
    // alpha keys is below the minimum of 2. The stream keeps its full length, so the read succeeds
    // and the counts are brought into range.
    corrupt[36 + 164] = 200;
    corrupt[36 + 165] = 0;
    read = MakeParameters();
    // Must be in place before the read, since the warning is looked up in it afterwards.
    ConsoleCapture capture;
    EXPECT_TRUE(ReadStoredRecord(corrupt, *read));
    EXPECT_TRUE(capture.Contains("Gradient has 200 colour keys; only the first 8 are kept."));
    ExpectValidGradient(read->colorGradient);
    read->Release();
    source->Release();
}
} // namespace
