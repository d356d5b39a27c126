/*
 * Maps engine state numbers to Metal enums by position in constant tables, so the order of the
 * entries is the mapping itself. Each getter passes its table and a fallback to a shared
 * bounds-checked lookup; the vertex formats, which need two indices, do their own check. There is
 * no mutable state, so calls can come in any order.
 */
#include "Runtime/GfxDevice/metal/MetalStateTables.h"

namespace
{
// The array's length is deduced from its type, so a table can grow without a separate count to
// update. The test for negative numbers comes first and keeps them from indexing before the table.
template <typename T, int N> T Lookup(const T (&table)[N], int index, T otherwise)
{
    return index >= 0 && index < N ? table[index] : otherwise;
}

// Indexed by the engine's blend factor: 5 gives source alpha and 10 gives one minus source alpha,
// the usual pair for transparency. Inserting an entry in the middle would shift the factors after
// it.
const MTLBlendFactor kBlendFactors[] = {
    MTLBlendFactorZero,
    MTLBlendFactorOne,
    MTLBlendFactorDestinationColor,
    MTLBlendFactorSourceColor,
    MTLBlendFactorOneMinusDestinationColor,
    MTLBlendFactorSourceAlpha,
    MTLBlendFactorOneMinusSourceColor,
    MTLBlendFactorDestinationAlpha,
    MTLBlendFactorOneMinusDestinationAlpha,
    MTLBlendFactorSourceAlphaSaturated,
    MTLBlendFactorOneMinusSourceAlpha,
};

// Operations past Max (the logical and advanced ones) blend by adding.
const MTLBlendOperation kBlendOperations[] = {
    MTLBlendOperationAdd, MTLBlendOperationSubtract, MTLBlendOperationReverseSubtract,
    MTLBlendOperationMin, MTLBlendOperationMax,
};

// Shares its numbering with the reversed table below; a change to the order here has to be made
// there too.
const MTLCompareFunction kCompareFunctions[] = {
    MTLCompareFunctionAlways,   MTLCompareFunctionNever,        MTLCompareFunctionLess,
    MTLCompareFunctionEqual,    MTLCompareFunctionLessEqual,    MTLCompareFunctionGreater,
    MTLCompareFunctionNotEqual, MTLCompareFunctionGreaterEqual, MTLCompareFunctionAlways,
};

// The same order as above with less and greater exchanged: 2 (less) becomes greater and 4 (less or
// equal) becomes greater or equal, while 5 and 7 go the other way. Equal, not equal, always and
// never do not depend on direction and stay in place.
const MTLCompareFunction kReversedDepthCompareFunctions[] = {
    MTLCompareFunctionAlways,   MTLCompareFunctionNever,        MTLCompareFunctionGreater,
    MTLCompareFunctionEqual,    MTLCompareFunctionGreaterEqual, MTLCompareFunctionLess,
    MTLCompareFunctionNotEqual, MTLCompareFunctionLessEqual,    MTLCompareFunctionAlways,
};

// The clamping increment and decrement are 3 and 4, the wrapping ones 6 and 7, with invert between
// them at 5.
const MTLStencilOperation kStencilOperations[] = {
    MTLStencilOperationKeep,           MTLStencilOperationZero,           MTLStencilOperationReplace,
    MTLStencilOperationIncrementClamp, MTLStencilOperationDecrementClamp, MTLStencilOperationInvert,
    MTLStencilOperationIncrementWrap,  MTLStencilOperationDecrementWrap,
};

const MTLCullMode kCullModes[] = {MTLCullModeNone, MTLCullModeFront, MTLCullModeBack};

// Entry 2 repeats the triangle type, because quads are drawn as triangles by then.
const MTLPrimitiveType kPrimitiveTypes[] = {
    MTLPrimitiveTypeTriangle, MTLPrimitiveTypeTriangleStrip, MTLPrimitiveTypeTriangle,
    MTLPrimitiveTypeLine,     MTLPrimitiveTypeLineStrip,     MTLPrimitiveTypePoint,
};

// By channel format, then dimension 1 to 4.
const MTLVertexFormat kVertexFormats[][4] = {
    {MTLVertexFormatFloat, MTLVertexFormatFloat2, MTLVertexFormatFloat3, MTLVertexFormatFloat4},
    {MTLVertexFormatInvalid, MTLVertexFormatHalf2, MTLVertexFormatHalf3, MTLVertexFormatHalf4},
    {MTLVertexFormatInvalid, MTLVertexFormatUChar2Normalized, MTLVertexFormatUChar3Normalized,
     MTLVertexFormatUChar4Normalized},
    {MTLVertexFormatInvalid, MTLVertexFormatUChar2Normalized, MTLVertexFormatUChar3Normalized,
     MTLVertexFormatUChar4Normalized},
    {MTLVertexFormatInvalid, MTLVertexFormatChar2Normalized, MTLVertexFormatChar3Normalized,
     MTLVertexFormatChar4Normalized},
    {MTLVertexFormatInvalid, MTLVertexFormatUShort2Normalized, MTLVertexFormatUShort3Normalized,
     MTLVertexFormatUShort4Normalized},
    {MTLVertexFormatInvalid, MTLVertexFormatShort2Normalized, MTLVertexFormatShort3Normalized,
     MTLVertexFormatShort4Normalized},
    {MTLVertexFormatInvalid, MTLVertexFormatUChar2, MTLVertexFormatUChar3, MTLVertexFormatUChar4},
    {MTLVertexFormatInvalid, MTLVertexFormatChar2, MTLVertexFormatChar3, MTLVertexFormatChar4},
    {MTLVertexFormatInvalid, MTLVertexFormatUShort2, MTLVertexFormatUShort3, MTLVertexFormatUShort4},
    {MTLVertexFormatInvalid, MTLVertexFormatShort2, MTLVertexFormatShort3, MTLVertexFormatShort4},
    {MTLVertexFormatUInt, MTLVertexFormatUInt2, MTLVertexFormatUInt3, MTLVertexFormatUInt4},
    {MTLVertexFormatInt, MTLVertexFormatInt2, MTLVertexFormatInt3, MTLVertexFormatInt4},
};
} // namespace

MTLBlendFactor GetMetalBlendFactor(int factor)
{
    return Lookup(kBlendFactors, factor, MTLBlendFactorZero);
}

MTLBlendOperation GetMetalBlendOperation(int operation)
{
    return Lookup(kBlendOperations, operation, MTLBlendOperationAdd);
}

MTLCompareFunction GetMetalCompareFunction(int function)
{
    return Lookup(kCompareFunctions, function, MTLCompareFunctionAlways);
}

MTLCompareFunction GetMetalDepthCompareFunction(int function)
{
    // This has to be tested before the lookup, whose fallback for a negative number is Always, the
    // opposite result.
    if (function == -1)
        return MTLCompareFunctionNever;
    return Lookup(kReversedDepthCompareFunctions, function, MTLCompareFunctionAlways);
}

MTLStencilOperation GetMetalStencilOperation(int operation)
{
    return Lookup(kStencilOperations, operation, MTLStencilOperationKeep);
}

MTLCullMode GetMetalCullMode(int cullMode)
{
    return Lookup(kCullModes, cullMode, MTLCullModeNone);
}

MTLPrimitiveType GetMetalPrimitiveType(int topology)
{
    return Lookup(kPrimitiveTypes, topology, MTLPrimitiveTypeTriangle);
}

MTLVertexFormat GetMetalVertexFormat(int channelFormat, int dimension)
{
    // The row count comes from the table's size, so a new channel format needs only a new row.
    const int formats = int(sizeof(kVertexFormats) / sizeof(kVertexFormats[0]));
    if (channelFormat < 0 || channelFormat >= formats || dimension < 1 || dimension > 4)
        return MTLVertexFormatInvalid;
    // Dimensions start at 1 and columns at 0: format 0 with dimension 3 reads column 2, Float3. A
    // number in range can still give Invalid, as format 1 with dimension 1 does; single components
    // exist here only for the float, unsigned int and int rows.
    return kVertexFormats[channelFormat][dimension - 1];
}
