#pragma once
// Forward declaration of the engine string, for headers that only pass strings along.

namespace core
{
template <typename TChar> struct StringStorageDefault;
template <typename TChar, typename TStorage = StringStorageDefault<TChar>> class basic_string;
typedef basic_string<char> string;
} // namespace core
