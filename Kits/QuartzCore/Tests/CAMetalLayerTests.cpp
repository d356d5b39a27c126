#include "Kits/Metal/MTLCommandQueue.h"
#include "Kits/Metal/MTLDevice.h"
#include "Kits/Metal/MTLTexture.h"
#include "Kits/QuartzCore/CAMetalLayer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace
{
struct Shown
{
    int calls = 0;
    int width = 0;
    std::vector<uint8_t> first;
    // The tags handed over, in order; a dropped one negated.
    std::vector<int64_t> tags;
};

void RecordShown(const uint8_t* rgba, int width, int height, uint64_t tag, void* user)
{
    Shown& shown = *static_cast<Shown*>(user);
    ++shown.calls;
    shown.width = width;
    if (rgba != nullptr)
        shown.first.assign(rgba, rgba + 4 * (height > 0 ? 1 : 0));
    shown.tags.push_back(rgba != nullptr ? int64_t(tag) : -int64_t(tag));
}

// One command buffer that presents the drawable, waited for.
void PresentAndWait(MTLCommandQueue* queue, CAMetalDrawable* drawable)
{
    MTLCommandBuffer* commands = queue->CommandBuffer();
    commands->PresentDrawable(drawable);
    commands->Commit();
    commands->WaitUntilCompleted();
    commands->Release();
}

TEST(CAMetalLayer, DrawablesComeFromARingAndAreShownOncePresentedBuffersComplete)
{
    MTLDevice* device = MTLCreateSystemDefaultDevice();
    ASSERT_NE(nullptr, device) << "lavapipe must give a Metal device";
    MTLCommandQueue* queue = device->NewCommandQueue();
    {
        CAMetalLayer layer;
        EXPECT_EQ(nullptr, layer.NextDrawable()) << "no device yet";
        layer.SetDevice(device);
        layer.SetBounds(3, 2);
        layer.SetContentsScale(2);
        EXPECT_EQ(6, layer.GetDrawableWidth());
        layer.SetDrawableSize(4, 2);
        Shown shown;
        layer.SetPresentHandler(&RecordShown, &shown);

        CAMetalDrawable* drawables[3] = {};
        for (CAMetalDrawable*& drawable : drawables)
        {
            drawable = layer.NextDrawable();
            ASSERT_NE(nullptr, drawable);
        }
        EXPECT_NE(drawables[0], drawables[1]);
        EXPECT_EQ(nullptr, layer.NextDrawable()) << "every drawable waits to be shown";
        MTLTexture* texture = drawables[1]->GetTexture();
        EXPECT_EQ(MTLPixelFormatBGRA8Unorm, texture->GetPixelFormat());
        EXPECT_EQ(4u, texture->GetWidth());
        // Blue, green, red, alpha: the layer hands out red first.
        std::vector<uint8_t> bgra(4 * 2 * 4);
        for (size_t i = 0; i < bgra.size(); i += 4)
        {
            bgra[i] = 30;
            bgra[i + 1] = 20;
            bgra[i + 2] = 10;
            bgra[i + 3] = 255;
        }
        texture->ReplaceRegion(MTLRegionMake2D(0, 0, 4, 2), 0, bgra.data(), 16);

        MTLCommandBuffer* commands = queue->CommandBuffer();
        commands->PresentDrawable(drawables[1]);
        EXPECT_EQ(0, layer.GetPresentCount());
        commands->Commit();
        commands->WaitUntilCompleted();
        commands->Release();
        EXPECT_EQ(1, layer.GetPresentCount());
        int width = 0, height = 0;
        const dynamic_array<uint8_t> frame = layer.GetLastFrame(&width, &height);
        EXPECT_EQ(4, width);
        EXPECT_EQ(2, height);
        ASSERT_EQ(32u, frame.size());
        EXPECT_EQ(10, frame[0]);
        EXPECT_EQ(30, frame[2]);
        EXPECT_EQ(1, shown.calls);
        EXPECT_EQ((std::vector<uint8_t>{10, 20, 30, 255}), shown.first);
        EXPECT_EQ(drawables[1], layer.NextDrawable()) << "a shown drawable returns to the ring";
    }
    queue->Release();
    device->Release();
}

// Each frame shown comes with the tag its presenter gave its drawable, once; a tagged drawable
// let go on its way by a new size comes without pixels, so whoever waits for that frame hears
// of it, and drawables taken but never presented say nothing.
TEST(CAMetalLayer, EachShownFrameComesWithItsDrawablesTagAndADroppedOneWithoutPixels)
{
    MTLDevice* device = MTLCreateSystemDefaultDevice();
    ASSERT_NE(nullptr, device) << "lavapipe must give a Metal device";
    MTLCommandQueue* queue = device->NewCommandQueue();
    {
        CAMetalLayer layer;
        layer.SetDevice(device);
        layer.SetDrawableSize(4, 2);
        Shown shown;
        layer.SetPresentHandler(&RecordShown, &shown);
        CAMetalDrawable* first = layer.NextDrawable();
        CAMetalDrawable* second = layer.NextDrawable();
        CAMetalDrawable* unpresented = layer.NextDrawable();
        ASSERT_TRUE(first != nullptr && second != nullptr && unpresented != nullptr);
        first->SetPresentTag(7);
        PresentAndWait(queue, first);
        EXPECT_EQ((std::vector<int64_t>{7}), shown.tags);

        // Presented, not yet shown, when the size changes.
        second->SetPresentTag(8);
        MTLCommandBuffer* late = queue->CommandBuffer();
        late->PresentDrawable(second);
        layer.SetDrawableSize(8, 4);
        ASSERT_NE(nullptr, layer.NextDrawable());
        EXPECT_EQ((std::vector<int64_t>{7, -8}), shown.tags) << "the dropped frame is told at once";
        late->Commit();
        late->WaitUntilCompleted();
        late->Release();
        EXPECT_EQ((std::vector<int64_t>{7, -8}), shown.tags) << "and never shown";
        EXPECT_EQ(1, layer.GetPresentCount());
    }
    queue->Release();
    device->Release();
}
// While every drawable waits to be shown, the next one is waited for: a drawable presented a
// moment later is handed out, as the platform's layer blocks rather than answer nothing.
TEST(CAMetalLayer, WhileEveryDrawableIsInUseTheNextOneIsWaitedFor)
{
    MTLDevice* device = MTLCreateSystemDefaultDevice();
    ASSERT_NE(nullptr, device) << "lavapipe must give a Metal device";
    MTLCommandQueue* queue = device->NewCommandQueue();
    {
        CAMetalLayer layer;
        layer.SetDevice(device);
        layer.SetDrawableSize(4, 2);
        CAMetalDrawable* drawables[3] = {};
        for (CAMetalDrawable*& drawable : drawables)
        {
            drawable = layer.NextDrawable();
            ASSERT_NE(nullptr, drawable);
        }
        std::thread presenter(
            [&]
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                PresentAndWait(queue, drawables[2]);
            });
        EXPECT_EQ(drawables[2], layer.NextDrawable()) << "the drawable shown meanwhile";
        presenter.join();
        layer.ReturnDrawable(drawables[0]);
        EXPECT_EQ(drawables[0], layer.NextDrawable()) << "a drawable given back";
    }
    queue->Release();
    device->Release();
}
} // namespace

namespace
{
// Takes the drawable again the moment it is back in the ring and tags it as the next frame, as a
// presenting thread that runs ahead of the completion thread does.
struct Retaker
{
    CAMetalLayer* layer = nullptr;
    CAMetalDrawable* taken = nullptr;
};

void RetakeAndTag(CAMetalDrawable*, void* user)
{
    Retaker& retaker = *static_cast<Retaker*>(user);
    retaker.taken = retaker.layer->NextDrawable();
    if (retaker.taken != nullptr)
        retaker.taken->SetPresentTag(8);
}
} // namespace

// A drawable taken and tagged again before the handler hears of its last frame: the handler gets
// the frame's own tag, and the new tag stays for the frame it names.
TEST(CAMetalLayer, AShownFrameKeepsItsTagWhenItsDrawableIsTakenAgainAtOnce)
{
    MTLDevice* device = MTLCreateSystemDefaultDevice();
    ASSERT_NE(nullptr, device) << "lavapipe must give a Metal device";
    MTLCommandQueue* queue = device->NewCommandQueue();
    {
        CAMetalLayer layer;
        layer.SetDevice(device);
        layer.SetDrawableSize(4, 2);
        Shown shown;
        layer.SetPresentHandler(&RecordShown, &shown);
        Retaker retaker;
        retaker.layer = &layer;
        layer.SetBackInRingObserver(&RetakeAndTag, &retaker);
        CAMetalDrawable* drawable = layer.NextDrawable();
        // The other two stay taken, so the one shown is the one taken again.
        ASSERT_NE(nullptr, layer.NextDrawable());
        ASSERT_NE(nullptr, layer.NextDrawable());
        ASSERT_NE(nullptr, drawable);
        drawable->SetPresentTag(7);
        PresentAndWait(queue, drawable);
        EXPECT_EQ(drawable, retaker.taken);
        EXPECT_EQ((std::vector<int64_t>{7}), shown.tags);
        EXPECT_EQ(8u, drawable->GetPresentTag()) << "the next frame's tag is its own";
        EXPECT_EQ(1, layer.GetTaggedDrawablesOnTheirWay());
        layer.SetBackInRingObserver(nullptr, nullptr);
        layer.SetPresentHandler(nullptr, nullptr);
    }
    queue->Release();
    device->Release();
}

// A tagged drawable whose command buffer never shows it (let go uncommitted, or failed) comes
// back to the ring and its frame is handed over without pixels, so nobody waits for it for good.
TEST(CAMetalLayer, AFrameWhoseCommandBufferNeverShowsItIsHandedOverWithoutPixels)
{
    MTLDevice* device = MTLCreateSystemDefaultDevice();
    ASSERT_NE(nullptr, device) << "lavapipe must give a Metal device";
    enum Fate
    {
        kLetGoUncommitted,
        kCommittedAfterItsQueueWent,
    };
    for (const Fate fate : {kLetGoUncommitted, kCommittedAfterItsQueueWent})
    {
        SCOPED_TRACE(fate == kLetGoUncommitted ? "let go uncommitted" : "committed after its queue went");
        MTLCommandQueue* queue = device->NewCommandQueue();
        CAMetalLayer layer;
        layer.SetDevice(device);
        layer.SetDrawableSize(4, 2);
        Shown shown;
        layer.SetPresentHandler(&RecordShown, &shown);
        CAMetalDrawable* drawables[CAMetalLayer::kDrawableCount] = {};
        for (CAMetalDrawable*& drawable : drawables)
            ASSERT_NE(nullptr, drawable = layer.NextDrawable());
        drawables[0]->SetPresentTag(5);
        MTLCommandBuffer* commands = queue->CommandBuffer();
        commands->PresentDrawable(drawables[0]);
        EXPECT_EQ(1, layer.GetTaggedDrawablesOnTheirWay());
        if (fate == kCommittedAfterItsQueueWent)
        {
            queue->Release();
            queue = nullptr;
            commands->Commit();
        }
        commands->Release();
        EXPECT_EQ((std::vector<int64_t>{-5}), shown.tags);
        EXPECT_EQ(0, layer.GetTaggedDrawablesOnTheirWay());
        EXPECT_EQ(0, layer.GetPresentCount()) << "nothing was shown";
        EXPECT_EQ(drawables[0], layer.NextDrawable()) << "the drawable is back in the ring";
        layer.SetPresentHandler(nullptr, nullptr);
        if (queue != nullptr)
            queue->Release();
    }
    device->Release();
}
