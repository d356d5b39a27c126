#include "Kits/Metal/MTLLibrary.h"

#include "Kits/Metal/MTLDevice.h"

#include <shaderc/shaderc.h>

#include <cstring>

namespace
{
struct FunctionText
{
    MTLFunctionType type;
    std::string name;
    size_t firstLine; // the source's line of the function's first line, from 1
    std::string text;
};

// The carriage return counts as a blank, so a source with CRLF line ends gives the same tokens.
std::vector<std::string> Tokens(const std::string& line)
{
    std::vector<std::string> tokens;
    size_t at = 0;
    while (at < line.size())
    {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r'))
            ++at;
        const size_t start = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t' && line[at] != '\r')
            ++at;
        if (at > start)
            tokens.push_back(line.substr(start, at - start));
    }
    return tokens;
}

bool IsIdentifier(const std::string& name)
{
    if (name.empty() || (name[0] >= '0' && name[0] <= '9'))
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

// Splits the source into the shared text in front and the functions; problems with the
// function lines go into errors, one line each.
void SplitSource(const char* source, size_t length, std::string* shared, std::vector<FunctionText>* functions,
                 std::string* errors)
{
    size_t lineNumber = 0;
    for (size_t at = 0; at < length;)
    {
        // memchr stays within the length, so the source needs no terminating null. The newline
        // stays with its line; a last line without one runs to the end.
        const char* end = static_cast<const char*>(std::memchr(source + at, '\n', length - at));
        const size_t next = end != nullptr ? size_t(end - source) + 1 : length;
        const std::string line(source + at, next - at);
        at = next;
        ++lineNumber;

        const std::vector<std::string> tokens = Tokens(line.substr(0, line.find('\n')));
        if (tokens.size() >= 2 && tokens[0] == "#pragma" && tokens[1] == "virel_function")
        {
            static const struct
            {
                const char* name;
                MTLFunctionType type;
            } kStages[] = {{"vertex", MTLFunctionTypeVertex},
                           {"fragment", MTLFunctionTypeFragment},
                           {"kernel", MTLFunctionTypeKernel}};
            int stage = -1;
            for (int i = 0; i < 3 && tokens.size() == 4; ++i)
                if (tokens[2] == kStages[i].name)
                    stage = i;
            if (tokens.size() != 4 || stage < 0 || !IsIdentifier(tokens[3]))
            {
                *errors += std::to_string(lineNumber) +
                           ": error: a function starts with '#pragma virel_function <vertex|fragment|kernel> <name>'\n";
                // The placeholder takes the text that follows, so that it does not join the
                // function before, and keeps the list from being empty. It is never compiled,
                // because the error stops Compile first.
                functions->push_back(FunctionText{MTLFunctionTypeVertex, std::string(), lineNumber + 1, std::string()});
                continue;
            }
            // The repeated function is still added below, so a third of the same name reports two
            // errors, one for each earlier match.
            for (const FunctionText& function : *functions)
                if (function.name == tokens[3])
                    *errors += std::to_string(lineNumber) + ": error: a second function named '" + tokens[3] + "'\n";
            functions->push_back(FunctionText{kStages[stage].type, tokens[3], lineNumber + 1, std::string()});
            continue;
        }
        if (functions->empty())
            *shared += line;
        else
            functions->back().text += line;
    }
}

shaderc_shader_kind KindOf(MTLFunctionType type)
{
    switch (type)
    {
    case MTLFunctionTypeVertex:
        return shaderc_glsl_vertex_shader;
    case MTLFunctionTypeFragment:
        return shaderc_glsl_fragment_shader;
    default:
        return shaderc_glsl_compute_shader;
    }
}
// The process's one compiler, made at the first compile and kept. A compiler made and released
// for each compile costs more than its own set-up: releasing the last one drops the built-in
// symbol tables of every stage, which the next compile then parses again, most of the time a
// short program takes. Compiling does not change the compiler, so compiles on any threads
// share it.
shaderc_compiler_t SharedCompiler()
{
    // C++ sets up a local static once even when several threads arrive together, so no lock is
    // needed.
    static const shaderc_compiler_t s_Compiler = shaderc_compiler_initialize();
    return s_Compiler;
}
} // namespace

MTLLibrary* MTLDevice::NewLibraryWithSource(const char* source, size_t length, const MTLCompileOptions* options,
                                            MTLCompileError** error)
{
    // Logged before compiling, so that failed compiles are recorded as well.
    m_CallLog.Add("newLibraryWithSource:options:error: %zu", length);
    return MTLLibrary::Compile(this, source, length, options, error);
}

MTLLibrary* MTLLibrary::Compile(MTLDevice* device, const char* source, size_t length, const MTLCompileOptions*,
                                MTLCompileError** error)
{
    if (error != nullptr)
        *error = nullptr;
    std::string shared;
    std::vector<FunctionText> functions;
    std::string messages;
    // A null source is read as an empty one: it gives a library without functions, and a warning.
    SplitSource(source != nullptr ? source : "", source != nullptr ? length : 0, &shared, &functions, &messages);
    // Must be read before the warning below joins the messages, or a source without functions
    // would count as a failure.
    bool failed = !messages.empty();
    bool warned = false;
    if (functions.empty())
    {
        messages += "warning: the source has no '#pragma virel_function' line, so no functions\n";
        warned = true;
    }

    MTLLibrary* library = new MTLLibrary(device);
    if (!failed)
    {
        const shaderc_compiler_t compiler = SharedCompiler();
        shaderc_compile_options_t compileOptions = shaderc_compile_options_initialize();
        shaderc_compile_options_set_source_language(compileOptions, shaderc_source_language_glsl);
        shaderc_compile_options_set_target_env(compileOptions, shaderc_target_env_vulkan,
                                               shaderc_env_version_vulkan_1_3);
        for (const FunctionText& function : functions)
        {
            // The #line directives keep the messages' line numbers those of the source.
            const std::string text = "#version 450\n#line 1\n" + shared + "#line " +
                                     std::to_string(function.firstLine) + "\n" + function.text;
            // The function's name is passed where shaderc takes a file name, so its messages tell
            // which function they concern.
            shaderc_compilation_result_t result =
                shaderc_compile_into_spv(compiler, text.data(), text.size(), KindOf(function.type),
                                         function.name.c_str(), "main", compileOptions);
            const char* message = shaderc_result_get_error_message(result);
            if (message != nullptr)
                messages += message;
            warned = warned || shaderc_result_get_num_warnings(result) > 0;
            if (shaderc_result_get_compilation_status(result) != shaderc_compilation_status_success)
                failed = true;
            else
            {
                // The length is in bytes. The words are copied because the result owns its bytes
                // and is released below.
                const size_t bytes = shaderc_result_get_length(result);
                std::vector<uint32_t> words(bytes / sizeof(uint32_t));
                std::memcpy(words.data(), shaderc_result_get_bytes(result), words.size() * sizeof(uint32_t));
                MTLFunction* made = MTLFunction::Create(device, function.type, function.name.c_str(), std::move(words));
                if (made == nullptr)
                {
                    messages +=
                        function.name + ": error: its SPIR-V binds outside descriptor set 0 or cannot be read\n";
                    failed = true;
                }
                else
                    library->m_Functions.push_back(MTLStrong<MTLFunction>::Adopt(made));
            }
            shaderc_result_release(result);
        }
        shaderc_compile_options_release(compileOptions);
    }

    // One failed function drops the whole library, with the functions already made for it.
    if (failed)
    {
        library->Release();
        library = nullptr;
    }
    // Failure wins over warnings, and the messages then hold both.
    if (error != nullptr && (failed || warned))
        *error = failed ? new MTLCompileError(MTLLibraryErrorCompileFailure, "Compilation failed", messages)
                        : new MTLCompileError(MTLLibraryErrorCompileWarning, "Compilation succeeded with warnings",
                                              messages);
    return library;
}

MTLLibrary::MTLLibrary(MTLDevice* device) : m_Device(device)
{
    if (m_Device != nullptr)
        m_Device->Retain();
}

MTLLibrary::~MTLLibrary()
{
    // Without this the functions would be let go after the destructor's body, when the library has
    // already given back its device reference.
    m_Functions.clear();
    if (m_Device != nullptr)
        m_Device->Release();
}

MTLFunction* MTLLibrary::NewFunctionWithName(const char* name) const
{
    // The call is recorded even when it finds nothing; a null name is replaced because %s needs a
    // string.
    if (m_Device != nullptr)
        m_Device->GetCallLog().Add("newFunctionWithName: %s", name != nullptr ? name : "(null)");
    if (name == nullptr)
        return nullptr;
    // SplitSource refuses repeated names, so the first match is the sole one.
    for (const MTLStrong<MTLFunction>& function : m_Functions)
        if (std::strcmp(function->GetName(), name) == 0)
        {
            // The caller gets a reference of its own, so the function may outlive the library.
            function->Retain();
            return function.Get();
        }
    return nullptr;
}

// The names come in source order, as Compile adds the functions in that order.
std::vector<std::string> MTLLibrary::GetFunctionNames() const
{
    std::vector<std::string> names;
    for (const MTLStrong<MTLFunction>& function : m_Functions)
        names.push_back(function->GetName());
    return names;
}
