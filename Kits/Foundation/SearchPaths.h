#pragma once
// The user's folders of the application, named by the platform's search-path directory codes.
// Documents and Library are under the user's data home ($XDG_DATA_HOME, else
// $HOME/.local/share), Caches under the cache home ($XDG_CACHE_HOME, else $HOME/.cache), each in
// the product's folder there. Pure lookups of the environment: nothing is created (the caller
// creates a folder before writing into it), any thread may ask.

#include "Runtime/Core/Containers/String.h"

enum SearchPathDirectory
{
    kLibraryDirectory = 5,
    kDocumentDirectory = 9,
    kCachesDirectory = 13,
};

// The folder's absolute path; empty for another code, or when neither variable gives a home.
core::string GetSearchPathForDirectory(SearchPathDirectory directory);
