/*
 * Compares a frame of touch handling with the bare memory work it contains. TouchFrame sets up the
 * screen and touch table, begins four touches, and then times only moving, snapshotting and
 * reading them. PlainSnapshotCopy does the same writes and reads on plain arrays of the same
 * record type. TouchFrame makes and removes its own state around the timed loop, so main passes no
 * set-up functions.
 */
#include "bench/BenchmarkMain.h"
#include "Kits/UIKit/UITouch.h"
#include "Kits/UIKit/UIView.h"
#include "Runtime/iOS/ScreenManager.h"
#include "Runtime/iOS/TouchInput.h"
#include "Runtime/iOS/TouchTable.h"

#include <benchmark/benchmark.h>

#include <cstring>

// One frame of touch input with four fingers moving: a callback per finger into the touch
// table, the frame's snapshot, and a script reading every touch. The reference is the plain
// part of that work: four 68-byte records written, copied as a snapshot and read back.
namespace
{
const int kFingers = 4;

void TouchFrame(benchmark::State& state)
{
    CreateScreenManager();
    SetIOSScreenSizeFromSurface(750, 1334);
    InstallTouchTableAsTouchSource();
    ResetTouchInput();
    UIView view(CGRect{{0, 0}, {375, 667}});
    UITouch touches[kFingers];
    UITouchSet all;
    for (UITouch& touch : touches)
    {
        touch.view = &view;
        touch.phase = kUITouchPhaseBegan;
        all.Add(&touch);
    }
    UIEvent event;
    event.allTouches = all;
    // The touches begin once, before timing, so that the loop's moves refer to touches already in
    // the table.
    TouchesBeganFromShell(all, event);
    UpdateTouchesForFrame();
    double time = 0.0;
    for (auto _ : state)
    {
        time += 1.0 / 60.0;
        for (int i = 0; i < kFingers; ++i)
        {
            UITouch& touch = touches[i];
            touch.phase = kUITouchPhaseMoved;
            // Saved before location is overwritten, as a move reports both points.
            touch.previousLocation = touch.location;
            // At time 0.5, finger 2 is at (20.5, 10).
            touch.location = CGPoint{double(i * 10) + time, time * 20.0};
            touch.timestamp = time;
            // A set of one touch makes four callbacks per frame, while the event still lists all
            // four fingers.
            UITouchSet changed;
            changed.Add(&touch);
            TouchesMovedFromShell(changed, event);
        }
        UpdateTouchesForFrame();
        PublicTouchRecord record;
        for (uint32_t i = 0; i < GetTouchCount(); ++i)
        {
            GetTouch(i, record);
            benchmark::DoNotOptimize(record);
        }
    }
    ClearTouchTable();
    RemoveTouchTableAsTouchSource();
    DestroyScreenManager();
}
BENCHMARK(TouchFrame);

void PlainSnapshotCopy(benchmark::State& state)
{
    PublicTouchRecord table[kFingers] = {};
    PublicTouchRecord snapshot[kFingers];
    double time = 0.0;
    for (auto _ : state)
    {
        time += 1.0 / 60.0;
        for (int i = 0; i < kFingers; ++i)
        {
            table[i].position[0] = float(double(i * 10) + time);
            table[i].position[1] = float(time * 20.0);
            table[i].phase = 1;
        }
        // Forces the table's writes out to memory, so the compiler cannot fold them into the copy.
        benchmark::ClobberMemory();
        std::memcpy(snapshot, table, sizeof(table));
        PublicTouchRecord record;
        for (int i = 0; i < kFingers; ++i)
        {
            std::memcpy(&record, &snapshot[i], sizeof(record));
            benchmark::DoNotOptimize(record);
        }
    }
}
BENCHMARK(PlainSnapshotCopy);
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"a frame of four moving touches through the touch table, slowdown against a plain snapshot copy", "TouchFrame",
         "PlainSnapshotCopy", kAtMost, 40.0},
    });
    return RunBenchmarks(argc, argv);
}
