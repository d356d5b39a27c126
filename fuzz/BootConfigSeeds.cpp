// Writes the seed corpus of fuzz_bootconfig: "boot.config" texts as the build writes them (with
// blanks, CR LF line ends, keys without values, repeated keys) followed by a 0xFF and command
// lines, each argument ended by a NUL (keys, values, negative numbers, a key the file gave).

#include "fuzz/SeedWriter.h"

#include <string>

int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (folder == nullptr)
        return 2;
    const std::string kArguments("\xFF", 1);
    const std::string seeds[][2] = {
        {"plain", "gfx-enable-gfx-jobs=1\nwait-for-native-debugger=0\nplayer-connection-ip=127.0.0.1\n"},
        {"crlf-and-blanks", "  scripting-runtime-version = latest \r\n\r\nvr-enabled\r\nkey=a=b\r\n"},
        {"repeated", "job-worker-count=2\njob-worker-count=4\nJOB-WORKER-COUNT=8\n"},
        {"malformed", std::string("=no key\nnul\0byte=1\nok=1", 23)},
        {"with-arguments", "screen-width=1280\n" + kArguments +
                               std::string("-screen-width\0"
                                           "1920\0-batchmode\0",
                                           30)},
        {"values-before-keys", kArguments + std::string("first\0-5\0-logFile\0-\0-stackTraceLogType\0Full\0", 44)},
    };
    bool ok = true;
    for (const auto& seed : seeds)
        ok = WriteSeed(folder, seed[0], seed[1]) && ok;
    return ok ? 0 : 1;
}
