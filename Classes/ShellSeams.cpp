/*
 * Holds the shell's two records of hooks, shared by the whole process; the reorientation calls
 * test their own entry first, so an unfilled one does nothing.
 */
#include "Classes/ShellSeams.h"

namespace
{
// Plain data, empty until their parts fill them.
ScreenSeam s_Screen;
PeripherySeam s_Periphery;
} // namespace

ScreenSeam& GetScreenSeam()
{
    return s_Screen;
}

PeripherySeam& GetPeripherySeam()
{
    return s_Periphery;
}

void StartReorientation()
{
    if (GetPeripherySeam().startReorientation != nullptr)
        GetPeripherySeam().startReorientation();
}

void FinishReorientation()
{
    if (GetPeripherySeam().finishReorientation != nullptr)
        GetPeripherySeam().finishReorientation();
}
