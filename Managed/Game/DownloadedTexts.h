#pragma once
// What the game makes of the two texts it downloads from its maker's server, as plain functions
// over the received bytes (no engine calls), so that they can be checked on any input:
//   the promotion list: entries separated by kPromotionSeparator, the image address first and
//   the link second; a blank list shows nothing, and the image is fetched only from an http or
//   https address;
//   the store link: a body with any character other than white space replaces the built-in
//   link, as received.
// Promotion bodies larger than their cap count as failed downloads.

#include <cstddef>
#include <string>
#include <vector>

namespace Bowling
{
inline constexpr char kPromotionSeparator = '|';
inline constexpr size_t kMaxPromotionListBytes = 4096;
inline constexpr size_t kMaxPromotionImageBytes = 1024 * 1024;

// True when the text holds nothing but spaces, tabs, line breaks (or nothing at all).
bool IsBlankText(const std::string& text);

struct PromotionList
{
    enum Outcome
    {
        kShow,    // fetch entries[0] and show it
        kEmpty,   // close silently
        kRefused, // a failed download: too large, or an image address that is not http(s)
    };
    Outcome outcome = kEmpty;
    // The body split at every separator (untrimmed); empty unless kShow.
    std::vector<std::string> entries;
};
PromotionList ReadPromotionList(const std::string& body);

// An absolute http or https address (scheme in any letter case) with a host part.
bool IsWebAddress(const std::string& address);

// The store link a downloaded body gives: false (keep the built-in link) for a blank body, else
// true with the body as received.
bool ReadStoreLink(const std::string& body, std::string* link);
} // namespace Bowling
