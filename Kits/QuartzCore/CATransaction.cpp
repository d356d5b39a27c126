/*
 * Keeps one nesting depth for all callers: Begin, Begin, Commit, Commit adds one commit, at the
 * last call.
 */
#include "Kits/QuartzCore/CATransaction.h"

namespace
{
int s_Depth = 0;
int s_Commits = 0;
} // namespace

void CATransaction::Begin()
{
    ++s_Depth;
}

void CATransaction::Commit()
{
    if (s_Depth == 0)
        return;
    if (--s_Depth == 0)
        ++s_Commits;
}

int CATransaction::GetDepth()
{
    return s_Depth;
}

int CATransaction::GetCommitCount()
{
    return s_Commits;
}
