#pragma once
// The writer of shader program entries and blobs: writes them byte by byte, as a shader compiler
// stores them (little-endian 32-bit words, strings as a length, the bytes and padding to 4), and
// compresses blobs as LZ4 blocks. The data builder writes its shaders' programs with it; the
// tests, the fuzzer's seeds and the benchmark build their inputs (malformed ones too) with it.
// Plain values, no engine state, so it also serves targets that link no engine library; any
// thread. A compression that fails gives no bytes.

#include <lz4.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

typedef std::vector<uint8_t> ShaderBlobTestBytes;

class ShaderBlobEntryWriter
{
public:
    static const uint32_t kMagic = 0x0C044F32u;

    ShaderBlobEntryWriter& Word(uint32_t value)
    {
        for (int shift = 0; shift < 32; shift += 8)
            m_Bytes.push_back(static_cast<uint8_t>(value >> shift));
        return *this;
    }
    ShaderBlobEntryWriter& Raw(std::initializer_list<uint8_t> bytes)
    {
        m_Bytes.insert(m_Bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    ShaderBlobEntryWriter& Text(const std::string& text)
    {
        Word(static_cast<uint32_t>(text.size()));
        m_Bytes.insert(m_Bytes.end(), text.begin(), text.end());
        Pad();
        return *this;
    }
    // The code length word, the bytes, the padding.
    ShaderBlobEntryWriter& Code(const ShaderBlobTestBytes& code)
    {
        Word(static_cast<uint32_t>(code.size()));
        m_Bytes.insert(m_Bytes.end(), code.begin(), code.end());
        Pad();
        return *this;
    }
    ShaderBlobEntryWriter& Pad()
    {
        while (m_Bytes.size() % 4 != 0)
            m_Bytes.push_back(0);
        return *this;
    }
    // Magic, program type and the four reserved words.
    ShaderBlobEntryWriter& Header(uint32_t programType, uint32_t magic = kMagic)
    {
        Word(magic).Word(programType);
        for (int i = 0; i < 4; ++i)
            Word(0xA5A5A5A5u);
        return *this;
    }
    ShaderBlobEntryWriter& Keywords(const std::vector<std::string>& names)
    {
        Word(static_cast<uint32_t>(names.size()));
        for (const std::string& name : names)
            Text(name);
        return *this;
    }
    // One uniform of a constant-buffer block.
    ShaderBlobEntryWriter& Uniform(const std::string& name, uint32_t type, uint32_t rows, uint32_t columns, bool matrix,
                                   uint32_t arraySize, uint32_t index)
    {
        return Text(name).Word(type).Word(rows).Word(columns).Word(matrix ? 1 : 0).Word(arraySize).Word(index);
    }
    ShaderBlobEntryWriter& Binding(const std::string& name, uint32_t kind, uint32_t a, uint32_t b)
    {
        return Text(name).Word(kind).Word(a).Word(b);
    }

    const ShaderBlobTestBytes& Bytes() const { return m_Bytes; }
    size_t Size() const { return m_Bytes.size(); }

private:
    ShaderBlobTestBytes m_Bytes;
};

// The entry of a variant whose device reflects its uniforms from the code: program type,
// keywords and code, then no vertex bindings (source map 0), no constant-buffer blocks and no
// resource bindings.
inline ShaderBlobTestBytes MakeShaderProgramEntry(uint32_t programType, const std::vector<std::string>& keywords,
                                                  const ShaderBlobTestBytes& code)
{
    ShaderBlobEntryWriter writer;
    writer.Header(programType).Keywords(keywords).Code(code);
    writer.Word(0).Word(0).Word(0).Word(0);
    return writer.Bytes();
}

// A plain entry with every section present: two keywords, code, two vertex bindings, a global
// block and one constant buffer, and one binding of each kind.
inline ShaderBlobTestBytes MakeShaderBlobTestEntry(uint32_t programType, size_t codeLength = 13)
{
    ShaderBlobTestBytes code(codeLength);
    for (size_t i = 0; i < codeLength; ++i)
        code[i] = static_cast<uint8_t>(i * 7 + 1);
    ShaderBlobEntryWriter writer;
    writer.Header(programType).Keywords({"FOG_EXP2", "SHADOWS_DEPTH"}).Code(code);
    writer.Word(0x10).Word(2).Word(0).Word(12).Word(3).Word(15);
    writer.Word(2);
    writer.Text("Globals").Word(80).Word(2);
    writer.Uniform("_Color", 0, 1, 4, false, 0, 0).Uniform("_World", 0, 4, 4, true, 0, 16);
    writer.Text("PerDraw").Word(36).Word(1).Uniform("_Tint", 0, 1, 3, false, 2, 0);
    writer.Word(5);
    writer.Binding("_MainTex", 0, 3, (2u << 8) | 2u);
    writer.Binding("PerDraw", 1, 1, 0);
    writer.Binding("_Lights", 2, 4, 0);
    writer.Binding("_Output", 3, 5, 7);
    writer.Binding("sampler_MainTex", 4, 2, 0x55u);
    return writer.Bytes();
}

// A blob: the entry count, an offset and a length per entry, then the entries.
inline ShaderBlobTestBytes MakeShaderProgramBlob(const std::vector<ShaderBlobTestBytes>& entries)
{
    ShaderBlobEntryWriter table;
    table.Word(static_cast<uint32_t>(entries.size()));
    uint32_t offset = static_cast<uint32_t>(4 + 8 * entries.size());
    for (const ShaderBlobTestBytes& entry : entries)
    {
        table.Word(offset).Word(static_cast<uint32_t>(entry.size()));
        offset += static_cast<uint32_t>(entry.size());
    }
    ShaderBlobTestBytes blob = table.Bytes();
    for (const ShaderBlobTestBytes& entry : entries)
        blob.insert(blob.end(), entry.begin(), entry.end());
    return blob;
}

inline ShaderBlobTestBytes CompressShaderProgramBlob(const ShaderBlobTestBytes& bytes)
{
    ShaderBlobTestBytes compressed(static_cast<size_t>(LZ4_compressBound(static_cast<int>(bytes.size()))));
    const int written =
        LZ4_compress_default(reinterpret_cast<const char*>(bytes.data()), reinterpret_cast<char*>(compressed.data()),
                             static_cast<int>(bytes.size()), static_cast<int>(compressed.size()));
    compressed.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return compressed;
}

// The names the tests wrote their inputs with.
inline ShaderBlobTestBytes MakeShaderBlobTestTable(const std::vector<ShaderBlobTestBytes>& entries)
{
    return MakeShaderProgramBlob(entries);
}
inline ShaderBlobTestBytes CompressShaderBlobTestBytes(const ShaderBlobTestBytes& bytes)
{
    return CompressShaderProgramBlob(bytes);
}
