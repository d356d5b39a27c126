// Feeds arbitrary bytes, cut into lines, to the URL connection's response handling: the header
// block parser, the header text the engine receives, and the resolution of a "Location" field
// against a request URL. A parsed block must have token field names and values without line
// breaks, its header text must hold exactly one line per field after the status line, and a
// resolved redirect must be an http or https URL. Any break of that is a finding.

#include "Kits/Foundation/WWWResponseParsing.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngine(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    WWWResponseHeaderParser parser;
    size_t start = 0;
    while (start < size && !parser.HasFailed() && !parser.IsComplete())
    {
        const char* end = static_cast<const char*>(std::memchr(text + start, '\n', size - start));
        const size_t length = end != nullptr ? static_cast<size_t>(end - (text + start)) + 1 : size - start;
        parser.FeedLine(text + start, length);
        start += length;
    }
    FuzzCheck(!parser.HasFailed() || *parser.GetError() != '\0');
    if (!parser.IsComplete())
        return 0;

    FuzzCheck(parser.GetStatus() >= 100 && parser.GetStatus() <= 999);
    FuzzCheck(parser.GetContentLength() >= -1);
    const WWWHeaderFields& fields = parser.GetFields();
    for (const WWWHeaderField& field : fields)
    {
        FuzzCheck(!field.name.empty());
        FuzzCheck(std::strpbrk(field.name.c_str(), " \t:\r\n") == nullptr);
        for (char c : field.value)
            FuzzCheck(c != '\r' && c != '\n' && c != '\0');
    }
    const core::string headerText = BuildResponseHeaderText(parser.GetStatus(), fields);
    size_t lines = 0;
    for (char c : headerText)
        lines += c == '\n' ? 1 : 0;
    FuzzCheck(lines == fields.size() + 1);

    if (const WWWHeaderField* location = FindHeaderField(fields, "Location"))
    {
        core::string absolute;
        if (ResolveRedirectLocation("https://example.org:8443/dir/page?q=1", location->value.c_str(), absolute))
        {
            const core::string scheme = GetURLScheme(absolute.c_str());
            FuzzCheck(scheme == "http" || scheme == "https");
            core::string stripped, user, password;
            bool hasPassword = false;
            if (ExtractURLUserInfo(absolute.c_str(), stripped, user, password, hasPassword))
                FuzzCheck(stripped.size() < absolute.size());
        }
    }
    return 0;
}
