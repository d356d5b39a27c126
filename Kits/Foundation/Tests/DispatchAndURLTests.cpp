#include "Kits/Foundation/Dispatch.h"
#include "Kits/Foundation/URL.h"
#include "Runtime/Core/Threads/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace
{
TEST(FoundationURL, SchemesPathsAndEscapes)
{
    EXPECT_EQ(std::string(NSURL::URLWithString("HTTP://example.org/a").GetScheme().c_str()), "HTTP");
    EXPECT_FALSE(NSURL::URLWithString("a b").IsValid());
    EXPECT_FALSE(NSURL::URLWithString("C:\\movies").IsValid());
    EXPECT_EQ(std::string(NSURL::URLWithString("movies/clip.mp4").GetScheme().c_str()), "");
    const NSURL file = NSURL::FileURLWithPath("/data/my clip.mp4");
    EXPECT_EQ(std::string(file.GetAbsoluteString().c_str()), "file:///data/my%20clip.mp4");
    EXPECT_TRUE(file.IsFileURL());
    EXPECT_EQ(std::string(file.GetPath().c_str()), "/data/my clip.mp4");
    EXPECT_EQ(std::string(AddPercentEscapes("a/b c%d\xC3\xA9").c_str()), "a/b%20c%25d%C3%A9");
    EXPECT_TRUE(EqualsIgnoringASCIICase("HttPs", "https"));
}

TEST(FoundationDispatch, QueuesRunInOrderOnTheirThreadAndTimersStopWhenCancelled)
{
    DispatchQueue* queue = DispatchQueueCreate("TestQueue");
    std::vector<int> order;
    bool onQueue = true;
    DispatchAfter(queue, 30.0, [&] { order.push_back(3); });
    DispatchAsync(queue,
                  [&]
                  {
                      order.push_back(1);
                      onQueue = onQueue && DispatchIsCurrentQueue(queue);
                  });
    DispatchAsync(queue, [&] { order.push_back(2); });
    DispatchWaitIdle(queue);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_TRUE(onQueue);
    std::atomic<int> ticks{0};
    {
        DispatchTimer timer(queue, 0.0, 0.01, [&] { ++ticks; });
        while (ticks.load() < 3)
            Thread::Sleep(0.005);
        timer.Cancel();
    }
    const int after = ticks.load();
    DispatchQueueDestroy(queue);
    EXPECT_EQ(ticks.load(), after);
    EXPECT_EQ(order.size(), 2u); // the delayed block was not due when the queue stopped
}
} // namespace
