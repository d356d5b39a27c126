#pragma once
// Test support: the same small compute kernels for both devices, as GLSL ES 3.10 for the OpenGL
// ES device and in the Metal kit's form (a blob of the source and its threadgroup size), with the
// binding numbers each device's slots use. Header only; tests and benchmarks include it.
//
// The kernels:
// - Fill: data[i] = i * scale + bias, scale and bias from the constant buffer at binding 0,
//   data the storage buffer at binding 1; 4 threads a group.
// - Sum: total[0] += values[i] for every i, values at binding 0, total at binding 1.
// - Image: texel (x, y) of the 2D image at unit 0 becomes (x / 4, y / 4, 0.5, 1).
// - Append: every thread appends its index to items (binding 0) through the buffer's counter
//   (OpenGL ES: the atomic counter at binding 0; Metal: the counter word bound at buffer index 2).
// - Arguments: writes the dispatch arguments (2, 1, 1) into the buffer at binding 0.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ComputeKernels
{
// The Metal counter binding of the append kernel's buffer.
constexpr int kMetalAppendCounterIndex = 2;

// The kit's kernel source followed by the threadgroup size words.
inline std::vector<uint8_t> MetalBlob(const std::string& source, uint32_t x, uint32_t y = 1, uint32_t z = 1)
{
    std::vector<uint8_t> blob(source.begin(), source.end());
    for (uint32_t word : {x, y, z})
        for (int shift = 0; shift < 32; shift += 8)
            blob.push_back(uint8_t(word >> shift));
    return blob;
}

inline std::vector<uint8_t> Bytes(const char* source)
{
    return std::vector<uint8_t>(source, source + std::strlen(source));
}

const char kMetalHeader[] = "#pragma virel_function kernel computeMain\n"
                            "layout(local_size_x_id = 0, local_size_y_id = 1, local_size_z_id = 2) in;\n";

const char kFillGLES[] = R"(#version 310 es
layout(local_size_x = 4) in;
layout(std140, binding = 0) uniform Constants { highp float scale; highp float bias; };
layout(std430, binding = 1) buffer Output { highp float data[]; };
void main()
{
    uint i = gl_GlobalInvocationID.x;
    data[i] = float(i) * scale + bias;
}
)";
const char kFillMetal[] = R"(
layout(set = 0, binding = 0) uniform Constants { float scale; float bias; };
layout(set = 0, binding = 1) buffer Output { float data[]; };
void main()
{
    uint i = gl_GlobalInvocationID.x;
    data[i] = float(i) * scale + bias;
}
)";

const char kSumGLES[] = R"(#version 310 es
layout(local_size_x = 4) in;
layout(std430, binding = 0) buffer Values { highp uint values[]; };
layout(std430, binding = 1) buffer Total { highp uint total; };
void main() { atomicAdd(total, values[gl_GlobalInvocationID.x]); }
)";
const char kSumMetal[] = R"(
layout(set = 0, binding = 0) buffer Values { uint values[]; };
layout(set = 0, binding = 1) buffer Total { uint total; };
void main() { atomicAdd(total, values[gl_GlobalInvocationID.x]); }
)";

const char kImageGLES[] = R"(#version 310 es
layout(local_size_x = 1) in;
layout(rgba8, binding = 0) writeonly uniform highp image2D target;
void main()
{
    ivec2 at = ivec2(gl_GlobalInvocationID.xy);
    imageStore(target, at, vec4(float(at.x) / 4.0, float(at.y) / 4.0, 0.5, 1.0));
}
)";
const char kImageMetal[] = R"(
layout(set = 0, binding = 32, rgba8) uniform writeonly image2D target;
void main()
{
    ivec2 at = ivec2(gl_GlobalInvocationID.xy);
    imageStore(target, at, vec4(float(at.x) / 4.0, float(at.y) / 4.0, 0.5, 1.0));
}
)";

const char kAppendGLES[] = R"(#version 310 es
layout(local_size_x = 1) in;
layout(binding = 0, offset = 0) uniform atomic_uint appended;
layout(std430, binding = 0) buffer Items { highp uint items[]; };
void main() { items[atomicCounterIncrement(appended)] = gl_GlobalInvocationID.x; }
)";
const char kAppendMetal[] = R"(
layout(set = 0, binding = 0) buffer Items { uint items[]; };
layout(set = 0, binding = 2) buffer Counter { uint appended; };
void main() { items[atomicAdd(appended, 1u)] = gl_GlobalInvocationID.x; }
)";

const char kArgumentsGLES[] = R"(#version 310 es
layout(local_size_x = 1) in;
layout(std430, binding = 0) buffer Arguments { highp uint arguments[3]; };
void main() { arguments[0] = 2u; arguments[1] = 1u; arguments[2] = 1u; }
)";
const char kArgumentsMetal[] = R"(
layout(set = 0, binding = 0) buffer Arguments { uint arguments[3]; };
void main() { arguments[0] = 2u; arguments[1] = 1u; arguments[2] = 1u; }
)";

// The device's program blob of a kernel: GLSL ES as it stands, the Metal one with its size.
inline std::vector<uint8_t> Program(bool metal, const char* gles, const char* metalBody, uint32_t x, uint32_t y = 1)
{
    return metal ? MetalBlob(std::string(kMetalHeader) + metalBody, x, y) : Bytes(gles);
}
} // namespace ComputeKernels
