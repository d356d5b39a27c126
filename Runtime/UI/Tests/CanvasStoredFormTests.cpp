// The canvas's stored form in every transfer kind, the version-2 read and the remap of its
// camera.

#include "Runtime/Camera/Camera.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Persistent/Testing/ObjectTransferTestSupport.h"
#include "Runtime/UI/Canvas.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace SettingsTransfer;
using UI::Canvas;

// Lets a canvas made by Object::Produce end through DestroySingleObject instead of delete, even
// when a failed ASSERT leaves the test early.
struct CanvasDeleter
{
    void operator()(Canvas* canvas) const { DestroySingleObject(canvas); }
};
typedef std::unique_ptr<Canvas, CanvasDeleter> CanvasPtr;

CanvasPtr NewCanvas()
{
    return CanvasPtr(Object::Produce<Canvas>());
}

// The values to be told apart from a fresh canvas after a read. The camera, the sorting layer and
// the sorting order stay as produced.
void FillNonDefault(Canvas& canvas)
{
    canvas.SetOwnRenderMode(UI::kCanvasCamera);
    canvas.SetPlaneDistance(42.5f);
    canvas.SetOwnPixelPerfect(true);
    canvas.SetOverridePixelPerfect(true);
    canvas.SetSortingBucketNormalizedSize(0.25f);
    canvas.SetAdditionalShaderChannelsFlag(UI::kCanvasChannelTexCoord2 | UI::kCanvasChannelTangent);
    canvas.SetTargetDisplay(3);
    canvas.SetEnabled(false);
}

// The fields an older build stored, of version 2.
struct CanvasVersion2
{
    PPtr<Object> gameObject;
    uint8_t enabled = 1;
    int32_t renderMode = 0;
    PPtr<Object> camera;
    float planeDistance = 7.0f;
    bool pixelPerfect = false;
    bool receivesEvents = true;
    bool overrideSorting = false;
    bool overridePixelPerfect = false;
    float bucket = 0.5f;
    // Differs from what the read must produce, so the test can tell a converted value from a
    // copied one.
    int32_t channels = 2;
    int32_t sortingLayerID = 0;
    int16_t sortingOrder = 9;
    int8_t targetDisplay = 1;

    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        // The version recorded in the tree is what sets this form apart from the current one,
        // which is version 3.
        transfer.SetVersion(2);
        transfer.Transfer(gameObject, "m_GameObject");
        transfer.Transfer(enabled, "m_Enabled");
        // The enabled flag takes a single byte, so padding follows to bring the next int to its
        // boundary. The sequence of transfers and alignments is the stored layout; moving one
        // changes the bytes.
        transfer.Align();
        transfer.Transfer(renderMode, "m_RenderMode");
        transfer.Transfer(camera, "m_Camera");
        transfer.Transfer(planeDistance, "m_PlaneDistance");
        transfer.Transfer(pixelPerfect, "m_PixelPerfect");
        transfer.Transfer(receivesEvents, "m_ReceivesEvents");
        transfer.Transfer(overrideSorting, "m_OverrideSorting");
        transfer.Transfer(overridePixelPerfect, "m_OverridePixelPerfect");
        transfer.Transfer(bucket, "m_SortingBucketNormalizedSize");
        transfer.Transfer(channels, "m_AdditionalShaderChannelsFlag");
        transfer.Align();
        transfer.Transfer(sortingLayerID, "m_SortingLayerID", 1u);
        transfer.Transfer(sortingOrder, "m_SortingOrder", 1u);
        transfer.Transfer(targetDisplay, "m_TargetDisplay", 1u);
    }
};

TEST(CanvasStoredForm, FieldsInOrderWithTheirFlags)
{
    CanvasPtr canvas = NewCanvas();
    const TypeTree tree = Tree(*canvas);
    EXPECT_EQ(
        (std::vector<std::string>{"m_GameObject:PPtr<GameObject>", "m_Enabled:UInt8", "m_RenderMode:int",
                                  "m_Camera:PPtr<Camera>", "m_PlaneDistance:float", "m_PixelPerfect:bool",
                                  "m_ReceivesEvents:bool", "m_OverrideSorting:bool", "m_OverridePixelPerfect:bool",
                                  "m_SortingBucketNormalizedSize:float", "m_AdditionalShaderChannelsFlag:int",
                                  "m_SortingLayerID:int", "m_SortingOrder:SInt16", "m_TargetDisplay:SInt8"}),
        RootFields(tree));
    // A change of the stored fields or their meaning shows up here and in the list above; older
    // data is then read by its own version.
    EXPECT_EQ(3, tree.Root().GetNode()->m_Version);
    const TypeTreeIterator root = tree.Root();
    EXPECT_TRUE(IsAligned(Child(root, "m_AdditionalShaderChannelsFlag")));
    EXPECT_FALSE(IsAligned(Child(root, "m_TargetDisplay")));
    // Masking with 1 tests the lowest flag bit alone, whatever other bits are set. For the camera
    // the bit is looked for on the two children of the reference, not on m_Camera itself.
    for (const char* name : {"m_SortingLayerID", "m_SortingOrder", "m_TargetDisplay"})
        EXPECT_EQ(1u, Child(root, name).GetNode()->m_MetaFlag & 1u) << name;
    const TypeTreeIterator camera = Child(root, "m_Camera");
    for (const char* name : {"m_FileID", "m_PathID"})
        EXPECT_EQ(1u, Child(camera, name).GetNode()->m_MetaFlag & 1u) << name;
}

TEST(CanvasStoredForm, DefaultsAndNonDefaultsSurviveEveryRead)
{
    for (bool filled : {false, true})
    {
        CanvasPtr stored = NewCanvas();
        if (filled)
            FillNonDefault(*stored);
        const std::vector<uint8_t> bytes = Write(*stored);
        const TypeTree tree = Tree(*stored);
        // The plain read gets only the bytes and relies on the current layout; the checked read
        // also gets the tree that describes them.
        for (bool checked : {false, true})
        {
            CanvasPtr read = NewCanvas();
            ConsoleCapture console;
            EXPECT_TRUE(checked ? CheckedRead(bytes, tree, *read) : Read(bytes, *read));
            // Comparing the rewritten bytes covers every stored field at once; the getters below
            // name a few, so that a failure is easier to place.
            EXPECT_EQ(bytes, Write(*read)) << filled << checked;
            EXPECT_EQ(stored->GetOwnRenderMode(), read->GetOwnRenderMode());
            EXPECT_EQ(stored->GetPlaneDistance(), read->GetPlaneDistance());
            EXPECT_EQ(stored->GetAdditionalShaderChannelsFlag(), read->GetAdditionalShaderChannelsFlag());
            EXPECT_EQ(stored->GetEnabled(), read->GetEnabled());
            EXPECT_EQ("", console.Text());
        }
    }
}

TEST(CanvasStoredForm, Version2ReadCarriesTexCoord1NormalAndTangent)
{
    CanvasVersion2 older;
    std::vector<uint8_t> bytes;
    TypeTree tree;
    // Writes the struct under the type name Canvas, giving the bytes and the tree that a stored
    // version 2 canvas would have.
    StoredForm(older, "Canvas", bytes, tree);
    CanvasPtr read = NewCanvas();
    ConsoleCapture console;
    ASSERT_TRUE(CheckedRead(bytes, tree, *read));
    // 25 is 16 + 8 + 1, one bit for each of the three channels in the test's name. The stored 2 is
    // not among them, so the read replaces the old value and does not add to it. Plane distance 7
    // and order 9 come through unchanged.
    EXPECT_EQ(25, read->GetAdditionalShaderChannelsFlag());
    EXPECT_EQ(7.0f, read->GetPlaneDistance());
    EXPECT_EQ(9, read->GetOwnSortingOrder());
    EXPECT_EQ("", console.Text());
}

TEST(CanvasStoredForm, RemapMapsTheCamera)
{
    CanvasPtr canvas = NewCanvas();
    Camera* before = Object::Produce<Camera>();
    Camera* after = Object::Produce<Camera>();
    canvas->SetCamera(before);
    MapReferences functor;
    // The table maps instance ids to instance ids. The canvas must then report the id of the
    // second camera, so its camera reference was visited by the remap.
    functor.table[before->GetInstanceID()] = after->GetInstanceID();
    Remap(*canvas, functor);
    EXPECT_EQ(after->GetInstanceID(), canvas->GetRootCameraID());
    DestroySingleObject(before);
    DestroySingleObject(after);
}
} // namespace
