// Feeds arbitrary bytes as URL text: the first line is a URL, the rest a reference to resolve
// against it. The URL values take it as a URL and as a file path, the escapes go there and
// back, the connection's parser normalises it, resolves the reference and takes out its user
// information, and the script's URL opener checks it (a recording opener stands in for the
// system's). A valid URL holds none of the bytes URLs never hold and keeps its scheme; a path
// made a file URL reads back as that path; escaping and unescaping give the text back; a
// normalised or resolved URL is printable ASCII and normalises to itself; the opener gets
// exactly the URLs its check lets through, never one that could read as an option. Any break of
// that is a finding.

#include "Kits/Foundation/URL.h"
#include "Kits/Foundation/WWWResponseParsing.h"
#include "Runtime/iOS/OpenURL.h"
#include "fuzz/FuzzSupport.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace
{
struct Opened
{
    int count = 0;
    std::string url;
};
Opened s_Opened;

bool RecordOpen(const char* url, void* context)
{
    Opened& opened = *static_cast<Opened*>(context);
    ++opened.count;
    opened.url = url;
    return true;
}

void CheckNormalised(const core::string& url)
{
    for (char c : url)
        FuzzCheck(static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F);
    core::string again;
    FuzzCheck(ParseAbsoluteURL(url.c_str(), again));
    FuzzCheck(again == url);
}

void CheckURLValue(const std::string& text)
{
    const NSURL url = NSURL::URLWithString(text.c_str());
    if (url.IsValid())
    {
        for (char c : url.GetAbsoluteString())
        {
            const unsigned char byte = static_cast<unsigned char>(c);
            FuzzCheck(byte > 0x20 && byte < 0x7F && std::strchr("<>\"{}|^`\\", c) == nullptr);
        }
        const core::string scheme = url.GetScheme();
        FuzzCheck(scheme.empty() || std::isalpha(static_cast<unsigned char>(scheme[0])));
        FuzzCheck(std::strncmp(url.GetAbsoluteString().c_str(), scheme.c_str(), scheme.size()) == 0);
        url.GetPath();
    }
    // Query and fragment marks stay as they are in a file URL, so only paths without them read
    // back whole.
    if (!text.empty() && text[0] == '/' && text.find_first_of("?#") == std::string::npos)
    {
        const NSURL file = NSURL::FileURLWithPath(text.c_str());
        FuzzCheck(file.IsValid() && file.IsFileURL());
        FuzzCheck(file.GetPath() == text.c_str());
    }
    FuzzCheck(RemovePercentEscapes(AddPercentEscapes(text.c_str()).c_str()) == text.c_str());
}

void CheckConnectionURL(const std::string& text, const std::string& reference)
{
    core::string absolute;
    if (ParseAbsoluteURL(text.c_str(), absolute))
    {
        CheckNormalised(absolute);
        GetURLHost(text.c_str());
        core::string resolved;
        if (ResolveURLReference(text.c_str(), reference.c_str(), resolved))
            CheckNormalised(resolved);
    }
    const core::string scheme = GetURLScheme(text.c_str());
    for (char c : scheme)
        FuzzCheck(!std::isupper(static_cast<unsigned char>(c)));
    core::string stripped, user, password;
    bool hasPassword = false;
    if (ExtractURLUserInfo(text.c_str(), stripped, user, password, hasPassword))
        FuzzCheck(stripped.size() < text.size());
}

void CheckOpener(const std::string& text)
{
    s_Opened = Opened();
    const bool openable = IsOpenableURL(text.c_str());
    FuzzCheck(OpenURL(text.c_str()) == openable);
    FuzzCheck(s_Opened.count == (openable ? 1 : 0));
    if (openable)
    {
        FuzzCheck(s_Opened.url == text);
        FuzzCheck(std::isalpha(static_cast<unsigned char>(text[0])));
        FuzzCheck(text.find_first_of(" \t\r\n") == std::string::npos);
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngine(argc, argv);
    SetURLOpener(&RecordOpen, &s_Opened);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    // The texts end at a NUL, as they would coming from a C string.
    const size_t used = strnlen(bytes, size);
    const std::string input(bytes, used);
    const size_t lineEnd = input.find('\n');
    const std::string text = input.substr(0, lineEnd);
    const std::string reference = lineEnd != std::string::npos ? input.substr(lineEnd + 1) : std::string();
    CheckURLValue(text);
    CheckConnectionURL(text, reference);
    CheckOpener(text);
    return 0;
}
