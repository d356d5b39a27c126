// Writes the seed corpus of fuzz_url: URLs of the schemes the engine meets (web, mail, file,
// protocol-relative and relative references), with user information, ports, escapes, dot
// segments, and texts the URL values and the opener refuse.

#include "fuzz/SeedWriter.h"

#include <string>

int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (folder == nullptr)
        return 2;
    const char* const seeds[][2] = {
        {"web", "https://example.org/scores?lane=3#top\n../other/page"},
        {"userinfo", "http://user:p%40ss@cdn.example:8080/a/./b/../c\n//mirror.example/x"},
        {"mail", "mailto:bowler@example.org?subject=Strike\n?q=1"},
        {"file", "file:///home/bowler/My%20Scores.txt\nnext.txt"},
        {"path", "/tmp/a b/%ZZ/caf\xC3\xA9\n#frag"},
        {"option", "-http://example.org\nhttp://example.org"},
        {"spaces", "http://exa mple.org/\x01\n"},
        {"bare", "example.org:443/path\n/abs"},
    };
    bool ok = true;
    for (const auto& seed : seeds)
        ok = WriteSeed(folder, seed[0], std::string(seed[1])) && ok;
    return ok ? 0 : 1;
}
