#pragma once
// Splitting a combined shader source into its stages. Programs for the GL back ends arrive as
// one text in which each stage's code sits in blocks opened by "#ifdef " and the stage keyword
// ("VERTEX", "FRAGMENT", "GEOMETRY", "HULL", "DOMAIN") and closed by the matching "#endif";
// conditionals nested inside a block stay in it. Text only: any thread, no GL.

#include "Runtime/Core/Containers/String.h"

// The bodies of every block of the keyword, concatenated, under the source's memory label. The
// keyword must be followed by a whitespace character to open a block. With a remainder, it is
// cleared and receives the source without those blocks (each block's "#endif" and the one
// character after it dropped). A block without its "#endif" ends the search: the blocks before
// it are the result.
core::string ExtractIfdefBlocks(const char* keyword, const core::string& source, core::string* remainder);
