#pragma once
// The test executables' reporter of graphics-API validation messages (GraphicsValidation.h),
// which the shared test main installs: any message fails the running test with its text, as a
// wrong pixel fails an image test. A test that provokes a message on purpose holds an
// ExpectedGraphicsMessages while it does: the messages reported meanwhile are counted and kept
// for it to check instead. Messages may come from any thread (the render thread, the API's own).

#include "Runtime/Core/Log/GraphicsValidation.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

class ExpectedGraphicsMessages
{
public:
    ExpectedGraphicsMessages()
    {
        std::lock_guard<std::mutex> lock(s_Lock);
        m_Outer = s_Current;
        s_Current = this;
    }
    ~ExpectedGraphicsMessages()
    {
        std::lock_guard<std::mutex> lock(s_Lock);
        s_Current = m_Outer;
    }
    ExpectedGraphicsMessages(const ExpectedGraphicsMessages&) = delete;
    ExpectedGraphicsMessages& operator=(const ExpectedGraphicsMessages&) = delete;

    int Count() const
    {
        std::lock_guard<std::mutex> lock(s_Lock);
        return m_Count;
    }
    // Every message reported in the scope, one a line.
    std::string Messages() const
    {
        std::lock_guard<std::mutex> lock(s_Lock);
        return m_Messages;
    }

    static void Report(const char* api, const char* message)
    {
        {
            std::lock_guard<std::mutex> lock(s_Lock);
            if (s_Current != nullptr)
            {
                ++s_Current->m_Count;
                s_Current->m_Messages.append(api).append(": ").append(message).append("\n");
                return;
            }
        }
        ADD_FAILURE() << api << " validation: " << message;
    }

private:
    static inline std::mutex s_Lock;
    static inline ExpectedGraphicsMessages* s_Current = nullptr;
    ExpectedGraphicsMessages* m_Outer = nullptr;
    int m_Count = 0;
    std::string m_Messages;
};
