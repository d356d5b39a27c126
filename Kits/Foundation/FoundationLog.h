#pragma once
// The platform's console line and assertion. NSLog writes one formatted line to standard error
// (a line end is added when the text has none), in one write so lines of two threads do not mix.
// NSAssert checks a programming error: when the condition is false it writes
// "*** Assertion failure in <function>, <file>:<line>: <condition>: <message>" to standard error
// and aborts the process; it is never compiled out. Any thread.

void NSLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

[[noreturn]] void HandleFailedAssertion(const char* function, const char* file, int line, const char* condition,
                                        const char* format, ...) __attribute__((format(printf, 5, 6)));

#define NSAssert(condition, ...)                                                                                       \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(condition))                                                                                              \
            HandleFailedAssertion(__func__, __FILE__, __LINE__, #condition, __VA_ARGS__);                              \
    } while (0)
