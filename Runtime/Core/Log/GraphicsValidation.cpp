/*
 * Keeps one process-wide reporter in an atomic pointer, so messages can arrive on any thread;
 * whether it is set doubles as the on switch.
 */
#include "Runtime/Core/Log/GraphicsValidation.h"

#include <atomic>

namespace
{
std::atomic<GraphicsValidationReporter> s_Reporter{nullptr};
}

void SetGraphicsValidationReporter(GraphicsValidationReporter reporter)
{
    s_Reporter.store(reporter);
}

bool IsGraphicsValidationOn()
{
    return s_Reporter.load() != nullptr;
}

void ReportGraphicsValidationMessage(const char* api, const char* message)
{
    if (GraphicsValidationReporter reporter = s_Reporter.load())
        reporter(api, message != nullptr ? message : "");
}
