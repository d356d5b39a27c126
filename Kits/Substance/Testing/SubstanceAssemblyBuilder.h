/*
 * Collects input and output records through chained calls and writes them as assembly bytes,
 * inputs before outputs, each group behind its count. Nothing is checked: an unknown pattern or an
 * input UID that does not exist goes into the bytes as given, so tests can also make corrupt
 * assemblies. Building leaves the records in place and can be repeated.
 */
#pragma once
// Writes kit assemblies for tests (the format is described in Kits/Substance/Substance.h).

#include "Kits/Substance/Substance.h"

#include <cstring>
#include <vector>

class SubstanceAssemblyBuilder
{
public:
    SubstanceAssemblyBuilder& FloatInput(uint32_t uid, uint32_t type, float x, float y = 0.0f, float z = 0.0f,
                                         float w = 0.0f)
    {
        Input input{uid, type, {}};
        const float values[4] = {x, y, z, w};
        // The float bits go into the words unchanged: 1.0f is stored as 0x3F800000.
        std::memcpy(input.value, values, sizeof(values));
        m_Inputs.push_back(input);
        return *this;
    }
    SubstanceAssemblyBuilder& IntInput(uint32_t uid, uint32_t type, int32_t x, int32_t y = 0, int32_t z = 0,
                                       int32_t w = 0)
    {
        // Negative values wrap to unsigned, so -1 is stored as 0xFFFFFFFF.
        Input input{uid, type, {uint32_t(x), uint32_t(y), uint32_t(z), uint32_t(w)}};
        m_Inputs.push_back(input);
        return *this;
    }
    SubstanceAssemblyBuilder& Output(uint32_t uid, uint32_t pattern, uint32_t width, uint32_t height,
                                     uint32_t inputA = 0, uint32_t inputB = 0, uint32_t sizeInput = 0)
    {
        m_Outputs.push_back({uid, pattern, width, height, inputA, inputB, sizeInput});
        return *this;
    }
    std::vector<uint8_t> Build() const
    {
        std::vector<uint32_t> words;
        words.push_back(kSubstanceAssemblyMagic);
        words.push_back(uint32_t(m_Inputs.size()));
        for (const Input& input : m_Inputs)
        {
            words.push_back(input.uid);
            words.push_back(input.type);
            words.insert(words.end(), input.value, input.value + 4);
        }
        words.push_back(uint32_t(m_Outputs.size()));
        for (const OutputRecord& output : m_Outputs)
            words.insert(words.end(), {output.uid, output.pattern, output.width, output.height, output.inputA,
                                       output.inputB, output.sizeInput});
        // Words are copied in host byte order, which matches the format on a little-endian host.
        // One output without inputs makes 3 + 7 = 10 words, 40 bytes.
        std::vector<uint8_t> bytes(words.size() * 4);
        std::memcpy(bytes.data(), words.data(), bytes.size());
        return bytes;
    }

private:
    struct Input
    {
        uint32_t uid;
        uint32_t type;
        uint32_t value[4];
    };
    struct OutputRecord
    {
        uint32_t uid, pattern, width, height, inputA, inputB, sizeInput;
    };
    std::vector<Input> m_Inputs;
    std::vector<OutputRecord> m_Outputs;
};
