#pragma once
// The shader keyword table: each keyword name gets a fixed index 0..255 the first time it is
// asked for. Main thread. The table is created on first use and freed by its cleanup record.

namespace ShaderKeyword
{
enum
{
    kMaxKeywords = 256
};
// The keyword's index, creating it when new; -1 (logged) for a null or empty name or a full table.
int GetOrCreateIndex(const char* name);
// The index of a known keyword, or -1.
int FindIndex(const char* name);
} // namespace ShaderKeyword

void RegisterShaderKeywordRecords();
