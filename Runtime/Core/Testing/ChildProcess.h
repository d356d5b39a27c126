#pragma once
// Test support: runs a function in a forked child whose standard output and standard error go
// to files, and answers how the child ended, for code that ends the process (traps, terminate
// handlers). The child leaves with _exit(0) when the function returns. Call it from the test's
// thread; the files are replaced.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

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

template <typename Function>
ChildProcessResult RunInChildProcess(const std::string& outPath, const std::string& errPath, Function function)
{
    ChildProcessResult result;
    std::fflush(stdout);
    std::fflush(stderr);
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
