#pragma once
// HeaderHelper: the header store of web requests, one for a request's outgoing fields and one
// per response. Pairs keep their insertion order; names are unique under ASCII case-insensitive
// comparison and keep the spelling they were first stored with. SetRequestHeader enforces HTTP's
// rules for names and values and refuses the fields only the system may set; AddOrReplace does no
// checking. ParseResponseHeaders reads the header text the platform's connection hands over
// ("Status: HTTP/1.1 <code> <text>" first, then "name: value" lines). One thread at a time.

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Containers/StlContainers.h"

#include <cstdint>

class HeaderHelper
{
public:
    struct Pair
    {
        core::string name;
        core::string value;
    };
    typedef core::vector<Pair, kMemWebRequest> Pairs;

    const Pair* Find(const char* name) const;
    // The value of the field, or null.
    const char* GetValue(const char* name) const;
    // Appends a new pair; replaces the value of an existing one, or appends "," and the value.
    int32_t AddOrReplace(const char* name, const char* value, bool replace);
    // 32 for an invalid name, 33 for an invalid value, 34 for a field only the system may set;
    // else AddOrReplace and 0.
    int32_t SetRequestHeader(const char* name, const char* value, bool replace);
    int32_t ParseResponseHeaders(const char* text);

    const Pairs& GetPairs() const { return m_Pairs; }
    size_t GetCount() const { return m_Pairs.size(); }
    void Clear() { m_Pairs.clear(); }

    static bool IsValidToken(const char* name);
    static bool IsValidValue(const char* value, bool allowComments);

private:
    Pairs m_Pairs;
};
