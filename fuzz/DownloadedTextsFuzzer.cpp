// Feeds arbitrary bytes to the game's handling of its two downloaded texts, the promotion list
// and the store link. A list is shown only when it is within its cap, not blank and its first
// entry is an http or https address, and its entries joined again give the body; a blank list
// closes; a store link replaces the built-in one exactly when the body is not blank, as
// received. Any break of that is a finding.

#include "Managed/Game/DownloadedTexts.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngine(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Bowling;
    const std::string body(reinterpret_cast<const char*>(data), size);
    const PromotionList list = ReadPromotionList(body);
    switch (list.outcome)
    {
    case PromotionList::kShow:
    {
        FuzzCheck(body.size() <= kMaxPromotionListBytes && !IsBlankText(body));
        FuzzCheck(!list.entries.empty() && IsWebAddress(list.entries[0]));
        std::string joined;
        for (size_t i = 0; i < list.entries.size(); ++i)
        {
            FuzzCheck(list.entries[i].find(kPromotionSeparator) == std::string::npos);
            joined += (i == 0 ? "" : std::string(1, kPromotionSeparator)) + list.entries[i];
        }
        FuzzCheck(joined == body);
        // The scheme, in any letter case, and something after it.
        std::string scheme = list.entries[0].substr(0, 8);
        for (char& c : scheme)
            c = char(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        FuzzCheck((scheme.compare(0, 7, "http://") == 0 && list.entries[0].size() > 7) ||
                  (scheme == "https://" && list.entries[0].size() > 8));
        break;
    }
    case PromotionList::kEmpty:
        FuzzCheck(body.size() <= kMaxPromotionListBytes && IsBlankText(body) && list.entries.empty());
        break;
    case PromotionList::kRefused:
        FuzzCheck(list.entries.empty());
        FuzzCheck(body.size() > kMaxPromotionListBytes || !IsBlankText(body));
        break;
    }
    std::string link = "unchanged";
    const bool replaces = ReadStoreLink(body, &link);
    FuzzCheck(replaces == !IsBlankText(body));
    FuzzCheck(replaces ? link == body : link == "unchanged");
    return 0;
}
