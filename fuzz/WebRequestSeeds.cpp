// Writes the seed corpus of fuzz_webrequest: responses as servers send them, a header block and
// a body: text in each character set the script side decodes (quoted, with more parameters, an
// unknown one), redirects with absolute, relative and protocol-relative targets, a body of
// percent escapes, and a header text without a status line.

#include "fuzz/SeedWriter.h"

#include <string>

int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (folder == nullptr)
        return 2;
    const char* const seeds[][2] = {
        {"utf8", "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n\r\ncaf\xC3\xA9"},
        {"latin1-quoted", "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=\"ISO-8859-1\"; format=flowed\r\n\r\n"
                          "caf\xE9"},
        {"unknown-charset", "HTTP/1.1 200 OK\r\nContent-type: text/plain; charset=klingon\r\n\r\nqapla'"},
        {"relative-redirect", "HTTP/1.1 302 Found\r\nLocation: ../scores?lane=%203\r\n\r\n"},
        {"protocol-relative", "HTTP/1.1 301 Moved\r\nLocation: //cdn.example/a#b\r\nlocation: /x\r\n\r\n"},
        {"absolute-redirect", "HTTP/2 308 Permanent\r\nLocation: https://user:pw@cdn.example:8443/a\r\n\r\n"},
        {"escapes", "HTTP/1.1 200 OK\r\n\r\nfile:///tmp/a%20b+c%zz%4"},
        {"header-text", "Status: HTTP/1.1 200 OK\nSet-Cookie: a=1\nset-cookie: b=2\n: no name\nno colon\n"},
    };
    bool ok = true;
    for (const auto& seed : seeds)
        ok = WriteSeed(folder, seed[0], std::string(seed[1])) && ok;
    // The UTF-16 bodies hold NUL bytes.
    ok = WriteSeed(folder, "utf16le",
                   std::string("HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-16\r\n\r\nh\0i\0", 65)) &&
         ok;
    ok = WriteSeed(folder, "utf16be",
                   std::string("HTTP/1.0 200 OK\nContent-Type: text/plain;charset='UTF-16BE'\n\n\0h\0i", 65)) &&
         ok;
    return ok ? 0 : 1;
}
