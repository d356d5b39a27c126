/* The LZMA SDK's decoder, compiled into the core as it ships. */
#include <lzma/LzmaDec.c>
