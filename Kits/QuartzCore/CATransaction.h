#pragma once
// Core Animation transactions: changes between Begin and Commit would be applied together.
// Nothing animates here, so a transaction has no effect; its nesting depth and the number of
// outermost commits are kept so that callers can be checked. A Commit without a Begin is
// ignored. Main thread.

class CATransaction
{
public:
    static void Begin();
    static void Commit();
    static int GetDepth();
    static int GetCommitCount();
};
