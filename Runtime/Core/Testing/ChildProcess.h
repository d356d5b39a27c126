#pragma once
// Test support: runs a function in a forked child whose standard output and standard error go
// to files, and answers how the child ended, for code that ends the process (traps, terminate
// handlers). The child leaves with _exit(0) when the function returns. Call it from the test's
// thread; the files are replaced. RunCommand runs a shell command line (an executable the
// tests drive from outside) and answers its exit status and everything it printed.

#include "Runtime/Core/Utilities/Sanitizers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

// ThreadSanitizer cannot follow a thread that the forked child of a multi-threaded process
// starts (it reports a duplicate thread id and exits), so tests whose children start threads
// skip under it (VIREL_THREAD_SANITIZER).

struct ChildProcessResult
{
    bool started = false;
    // Exactly one of these holds once started.
    bool exited = false;
    int exitStatus = 0;
    bool signaled = false;
    int signal = 0;
    std::string out;
    std::string err;
};

// A forked child keeps only the calling thread, and any lock another thread held at the fork
// stays held for good (the sanitizers' allocator locks included: a thread still starting up
// takes them). So the fork waits, up to a second, until every other thread of the process is
// asleep.
inline void WaitForOtherThreadsToSleep()
{
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    for (int attempt = 0; attempt < 1000; ++attempt)
    {
        bool allAsleep = true;
        if (DIR* tasks = opendir("/proc/self/task"))
        {
            while (dirent* entry = readdir(tasks))
            {
                const pid_t task = static_cast<pid_t>(std::atoi(entry->d_name));
                if (task <= 0 || task == self)
                    continue;
                char path[64];
                std::snprintf(path, sizeof(path), "/proc/self/task/%d/stat", static_cast<int>(task));
                std::ifstream stat(path);
                std::string line;
                std::getline(stat, line);
                const size_t close = line.rfind(')');
                if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'R')
                    allAsleep = false;
            }
            closedir(tasks);
        }
        if (allAsleep)
            return;
        usleep(1000);
    }
}

template <typename Function>
ChildProcessResult RunInChildProcess(const std::string& outPath, const std::string& errPath, Function function)
{
    ChildProcessResult result;
    std::fflush(stdout);
    std::fflush(stderr);
    WaitForOtherThreadsToSleep();
    const pid_t child = fork();
    if (child < 0)
        return result;
    if (child == 0)
    {
        const int outFile = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int errFile = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (outFile < 0 || errFile < 0)
            _exit(120);
        dup2(outFile, 1);
        dup2(errFile, 2);
        function();
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return result;
    result.started = true;
    result.exited = WIFEXITED(status);
    result.exitStatus = result.exited ? WEXITSTATUS(status) : 0;
    result.signaled = WIFSIGNALED(status);
    result.signal = result.signaled ? WTERMSIG(status) : 0;
    const auto read = [](const std::string& path)
    {
        std::ifstream stream(path);
        std::stringstream text;
        text << stream.rdbuf();
        return text.str();
    };
    result.out = read(outPath);
    result.err = read(errPath);
    return result;
}

struct CommandOutcome
{
    // -1 when the command could not be started or did not exit.
    int status = -1;
    // Standard output and standard error, interleaved as printed.
    std::string output;
};

inline CommandOutcome RunCommand(const std::string& command)
{
    CommandOutcome run;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return run;
    char buffer[4096];
    size_t read = 0;
    while ((read = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        run.output.append(buffer, read);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}
