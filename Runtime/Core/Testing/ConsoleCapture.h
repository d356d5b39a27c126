#pragma once
// Test support: collects what is written to the console while a ConsoleCapture lives, so a
// test can check the errors it expects and they do not clutter the test log. It installs the
// console hook when constructed and removes it when destroyed; construct and destroy it on the
// test's thread. While it lives any thread may write, and the accessors may be called from any
// thread. Captures nest: the newest one receives the writes, and an older one receives them
// again once the newer is gone. By default the text stops here; Echo lets it go on to standard
// output (through the console) or to standard error (where a death test looks for it).

#include "Runtime/Core/Log/LogAssert.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class ConsoleCapture
{
public:
    enum Echo
    {
        kEchoNone,
        kEchoStdout,
        kEchoStderr,
    };
    struct Write
    {
        int channel;
        std::string format; // as handed to the console
        std::string text;   // formatted, never cut
    };

    explicit ConsoleCapture(Echo echo = kEchoNone) : m_Echo(echo)
    {
        std::lock_guard<std::mutex> lock(Mutex());
        m_Older = Newest();
        Newest() = this;
        SetConsoleHook(&Hook);
    }
    ~ConsoleCapture()
    {
        std::lock_guard<std::mutex> lock(Mutex());
        for (ConsoleCapture** link = &Newest(); *link != nullptr; link = &(*link)->m_Older)
        {
            if (*link == this)
            {
                *link = m_Older;
                break;
            }
        }
        if (Newest() == nullptr)
            SetConsoleHook(nullptr);
    }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    void SetEcho(Echo echo)
    {
        std::lock_guard<std::mutex> lock(Mutex());
        m_Echo = echo;
    }

    // Everything written, joined.
    std::string Text() const
    {
        std::lock_guard<std::mutex> lock(Mutex());
        std::string text;
        for (const Write& write : m_Writes)
            text += write.text;
        return text;
    }
    // The text of each write.
    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> lock(Mutex());
        std::vector<std::string> lines;
        lines.reserve(m_Writes.size());
        for (const Write& write : m_Writes)
            lines.push_back(write.text);
        return lines;
    }
    std::vector<Write> Writes() const
    {
        std::lock_guard<std::mutex> lock(Mutex());
        return m_Writes;
    }
    // The number of writes.
    size_t Size() const
    {
        std::lock_guard<std::mutex> lock(Mutex());
        return m_Writes.size();
    }

    bool Contains(const std::string& text) const { return Text().find(text) != std::string::npos; }
    // The number of writes holding the text.
    int Count(const std::string& text) const
    {
        std::lock_guard<std::mutex> lock(Mutex());
        int count = 0;
        for (const Write& write : m_Writes)
            count += write.text.find(text) != std::string::npos ? 1 : 0;
        return count;
    }
    // How often the text appears in everything written, overlaps included.
    size_t Occurrences(const std::string& text) const
    {
        const std::string all = Text();
        size_t count = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++count;
        return count;
    }
    // The channel of the first write holding the text, or -1.
    int ChannelOf(const std::string& text) const
    {
        std::lock_guard<std::mutex> lock(Mutex());
        for (const Write& write : m_Writes)
            if (write.text.find(text) != std::string::npos)
                return write.channel;
        return -1;
    }

    void Clear()
    {
        std::lock_guard<std::mutex> lock(Mutex());
        m_Writes.clear();
    }

private:
    static std::mutex& Mutex()
    {
        static std::mutex s_Mutex;
        return s_Mutex;
    }
    static ConsoleCapture*& Newest()
    {
        static ConsoleCapture* s_Newest = nullptr;
        return s_Newest;
    }

    static bool Hook(int channel, const char* format, va_list args)
    {
        // Formatted before the lock is taken: the text may need the heap, and the heap may log.
        Write write{channel, format, std::string()};
        char buffer[4096];
        va_list copy;
        va_copy(copy, args);
        const int length = std::vsnprintf(buffer, sizeof(buffer), format, copy);
        va_end(copy);
        if (length < 0)
            write.text = "(console text could not be formatted)";
        else if (static_cast<size_t>(length) < sizeof(buffer))
            write.text.assign(buffer, static_cast<size_t>(length));
        else
        {
            write.text.resize(static_cast<size_t>(length));
            std::vsnprintf(&write.text[0], write.text.size() + 1, format, args);
        }

        std::lock_guard<std::mutex> lock(Mutex());
        ConsoleCapture* capture = Newest();
        if (capture == nullptr)
            return true; // the last capture went away while this write was on its way
        if (capture->m_Echo == kEchoStderr)
        {
            std::fputs(write.text.c_str(), stderr);
            std::fflush(stderr);
        }
        const bool passOn = capture->m_Echo == kEchoStdout;
        capture->m_Writes.push_back(std::move(write));
        return passOn;
    }

    Echo m_Echo;
    ConsoleCapture* m_Older = nullptr;
    std::vector<Write> m_Writes;
};
