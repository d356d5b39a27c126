// Writes the seed corpus of fuzz_wwwresponse: header blocks as servers send them (plain, folded,
// repeated fields, redirects with relative and absolute locations, interim statuses) and broken
// ones.

#include "fuzz/SeedWriter.h"

#include <string>

int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (folder == nullptr)
        return 2;
    bool ok = WriteSeed(folder, "plain",
                        std::string("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                                    "Content-Length: 12\r\n\r\n"));
    ok = WriteSeed(folder, "folded-and-repeated",
                   std::string("HTTP/1.0 404 Not Found\nSet-Cookie: a=1\nX-Fold: one\n\ttwo\nset-cookie: b=2\n\n")) &&
         ok;
    ok =
        WriteSeed(folder, "relative-redirect", std::string("HTTP/1.1 302 Found\r\nLocation: ../other?x=%20\r\n\r\n")) &&
        ok;
    ok = WriteSeed(folder, "absolute-redirect",
                   std::string("HTTP/2 308 Permanent\r\nLocation: https://user:pw@cdn.example/a#b\r\n\r\n")) &&
         ok;
    ok =
        WriteSeed(folder, "file-redirect", std::string("HTTP/1.1 301 Moved\r\nLocation: file:///etc/passwd\r\n\r\n")) &&
        ok;
    ok = WriteSeed(folder, "broken", std::string("HTTP/1.1 2x0\r\nNo colon\r\n : empty name\r\n\r\n")) && ok;
    return ok ? 0 : 1;
}
