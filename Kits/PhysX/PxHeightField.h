#pragma once
// Height fields: a grid of 16-bit height samples on a static (or kinematic) actor. Row r, column c
// of the grid sits at (r x rowScale, height x heightScale, c x columnScale) of the shape's frame;
// each cell is two triangles whose upper side (towards +Y) is the front. A sample's tessellation
// flag (the top bit of materialIndex0) puts the cell's diagonal from (r, c) to (r + 1, c + 1),
// else from (r, c + 1) to (r + 1, c); a triangle whose material index is eHOLE is left out. The
// cell (r, c) holds triangles 2 (r (columns - 1) + c) and that + 1, the face indices queries
// report. A height field is made by PxPhysics::createHeightField from a description, counted,
// and freed by its last release; shapes hold a reference.

#include "Kits/PhysX/PxGeometry.h"

namespace physx
{
typedef int16_t PxI16;

struct PxHeightFieldSample
{
    PxI16 height = 0;
    // Low 7 bits: the material of the cell's first triangle; top bit: the tessellation flag.
    PxU8 materialIndex0 = 0;
    PxU8 materialIndex1 = 0;

    bool tessFlag() const { return (materialIndex0 & 0x80) != 0; }
};

struct PxHeightFieldMaterial
{
    enum Enum : PxU8
    {
        eHOLE = 127,
    };
};

struct PxHeightFieldFormat
{
    enum Enum : PxU32
    {
        eS16_TM = 1,
    };
};

struct PxStridedData
{
    PxU32 stride = 0;
    const void* data = nullptr;
};

struct PxHeightFieldDesc
{
    // Both at least 2; rows times columns at most kPxMaxHeightFieldSamples.
    PxU32 nbRows = 0;
    PxU32 nbColumns = 0;
    PxHeightFieldFormat::Enum format = PxHeightFieldFormat::eS16_TM;
    // nbRows x nbColumns samples, row after row; the stride at least the sample's size.
    PxStridedData samples;
    PxReal thickness = -1.0f;
    PxReal convexEdgeThreshold = 0.0f;
    PxU16 flags = 0;

    bool isValid() const;
};

const PxU32 kPxMaxHeightFieldSamples = 1u << 22;

class PxHeightField
{
public:
    virtual void release() = 0;
    virtual void acquireReference() = 0;
    virtual PxU32 getReferenceCount() const = 0;
    virtual PxU32 getNbRows() const = 0;
    virtual PxU32 getNbColumns() const = 0;
    // The sample at (row, column); a zero sample outside the grid.
    virtual PxHeightFieldSample getSample(PxU32 row, PxU32 column) const = 0;
    virtual PxReal getThickness() const = 0;

protected:
    virtual ~PxHeightField() {}
};

class PxHeightFieldGeometry : public PxGeometry
{
public:
    PxHeightFieldGeometry() : PxGeometry(PxGeometryType::eHEIGHTFIELD) {}
    PxHeightFieldGeometry(PxHeightField* field, PxU8 flags, PxReal heightScale_, PxReal rowScale_, PxReal columnScale_)
        : PxGeometry(PxGeometryType::eHEIGHTFIELD), heightField(field), heightScale(heightScale_), rowScale(rowScale_),
          columnScale(columnScale_), heightFieldFlags(flags)
    {
    }
    // A height field and three finite scales above zero.
    bool isValid() const;

    PxHeightField* heightField = nullptr;
    PxReal heightScale = 1.0f;
    PxReal rowScale = 1.0f;
    PxReal columnScale = 1.0f;
    // PxMeshGeometryFlag::eDOUBLE_SIDED: queries hit the underside too.
    PxU8 heightFieldFlags = 0;
};
} // namespace physx
