/*
 * Decides from downloaded text alone what the game may use, touching no shared state.
 * ReadPromotionList applies the size cap, the blank test, the split and the address check in that
 * order, so entries leave it only when the first one passed IsWebAddress. ReadStoreLink applies
 * just the blank test.
 */
#include "Managed/Game/DownloadedTexts.h"

#include <cctype>

namespace Bowling
{
bool IsBlankText(const std::string& text)
{
    return text.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

bool IsWebAddress(const std::string& address)
{
    size_t schemeEnd = 0;
    for (const char* scheme : {"http://", "https://"})
    {
        const std::string prefix(scheme);
        if (address.size() < prefix.size())
            continue;
        bool same = true;
        for (size_t i = 0; i < prefix.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(address[i])) == prefix[i];
        if (same)
            schemeEnd = prefix.size();
    }
    if (schemeEnd == 0 || schemeEnd >= address.size())
        return false;
    // A host must follow the scheme's slashes.
    const char first = address[schemeEnd];
    return first != '/' && first != '?' && first != '#' && !std::isspace(static_cast<unsigned char>(first));
}

PromotionList ReadPromotionList(const std::string& body)
{
    PromotionList list;
    if (body.size() > kMaxPromotionListBytes)
    {
        list.outcome = PromotionList::kRefused;
        return list;
    }
    if (IsBlankText(body))
        return list;
    size_t start = 0;
    for (;;)
    {
        // "a|b|" gives "a", "b" and "": the text after the last separator is kept even when empty,
        // so entries[0] exists below.
        const size_t end = body.find(kPromotionSeparator, start);
        list.entries.push_back(body.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    if (!IsWebAddress(list.entries[0]))
    {
        list.entries.clear();
        list.outcome = PromotionList::kRefused;
        return list;
    }
    list.outcome = PromotionList::kShow;
    return list;
}

bool ReadStoreLink(const std::string& body, std::string* link)
{
    if (IsBlankText(body))
        return false;
    if (link != nullptr)
        *link = body;
    return true;
}
} // namespace Bowling
