// Feeds arbitrary bytes as a Metal program's source compiled at run time on the kit's device
// (over lavapipe): shared text, then functions each opened by a "#pragma virel_function" line.
// A compile answers a library or a failure, never both: a library names each of its functions
// once, by an identifier, and hands each out by that name with the stage its line gave it; a
// failure comes with an error whose reason is not empty; a warning leaves the library. Nothing
// may crash, leak, hang or read outside the source.
//
// Speed: 2 inputs a second before the kit kept one compiler for the process (each compile
// parsed the built-in symbol tables again), 1,660 after. (Inputs a second over 15 s from
// the seed corpus, leak check off, on a machine shared with other builds at load 40 to 70.)

#include "Kits/Metal/MTLDevice.h"
#include "Kits/Metal/MTLFunction.h"
#include "Kits/Metal/MTLLibrary.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace
{
MTLDevice* s_Device = nullptr;

bool IsIdentifier(const std::string& name)
{
    if (name.empty() || (name[0] >= '0' && name[0] <= '9'))
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngine(argc, argv);
    s_Device = MTLCreateSystemDefaultDevice();
    FuzzCheck(s_Device != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly the input's length, so that a read past the source is caught.
    const std::vector<char> source(data, data + size);
    MTLCompileError* error = nullptr;
    MTLLibrary* library = s_Device->NewLibraryWithSource(source.data(), source.size(), nullptr, &error);
    if (library == nullptr)
        FuzzCheck(error != nullptr && error->code == MTLLibraryErrorCompileFailure &&
                  !error->localizedFailureReason.empty());
    else
    {
        FuzzCheck(error == nullptr || error->code == MTLLibraryErrorCompileWarning);
        std::set<std::string> seen;
        for (const std::string& name : library->GetFunctionNames())
        {
            FuzzCheck(IsIdentifier(name) && seen.insert(name).second);
            MTLFunction* function = library->NewFunctionWithName(name.c_str());
            FuzzCheck(function != nullptr && name == function->GetName());
            const MTLFunctionType type = function->GetFunctionType();
            FuzzCheck(type == MTLFunctionTypeVertex || type == MTLFunctionTypeFragment ||
                      type == MTLFunctionTypeKernel);
            function->Release();
        }
        FuzzCheck(library->NewFunctionWithName("") == nullptr);
        library->Release();
    }
    if (error != nullptr)
        error->Release();
    s_Device->GetCallLog().Clear();
    return 0;
}
