#pragma once
// sparsehash's dense tables, included as a system header: the library's own code does not
// build warning-free under -Wall -Wextra, and its warnings are not ours to fix.
#pragma GCC system_header

#include <sparsehash/dense_hash_map>
#include <sparsehash/dense_hash_set>
