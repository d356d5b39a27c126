// Height fields: the grid is turned into a triangle mesh in the field's own units (row, height,
// column), which Bullet collides and queries like any mesh; shapes scale it by the geometry's
// row, height and column scales. The mesh's remap table holds each kit triangle's face index in
// the grid, so holes leave no gap in the numbering queries report.

#include "Kits/PhysX/KitInternal.h"

#include <BulletCollision/CollisionShapes/btBvhTriangleMeshShape.h>
#include <BulletCollision/CollisionShapes/btTriangleIndexVertexArray.h>

#include <cstring>

namespace physx
{
namespace kit
{
HeightField::~HeightField()
{
    // The mesh belongs to this field alone, so it is destroyed directly, without its reference
    // count. Delete accepts null, as when build never ran.
    Delete(mMesh);
}

void HeightField::release()
{
    if (--mReferences == 0)
    {
        // The field may outlive the physics object, and then there is no count to lower.
        if (Physics* physics = GetPhysics())
            --physics->mHeightFieldCount;
        Delete(this);
    }
}

PxHeightFieldSample HeightField::getSample(PxU32 row, PxU32 column) const
{
    if (row >= mRows || column >= mColumns)
        return PxHeightFieldSample();
    // Samples lie row by row: with 5 columns, row 2, column 3 is sample 13.
    return mSamples[int(row * mColumns + column)];
}

bool HeightField::build(const PxHeightFieldDesc& desc)
{
    mRows = desc.nbRows;
    mColumns = desc.nbColumns;
    mThickness = desc.thickness;
    const PxU32 count = mRows * mColumns;
    mSamples.resize(int(count));
    const unsigned char* source = static_cast<const unsigned char*>(desc.samples.data);
    // Copied one at a time because the stride may exceed the sample's size, as when samples sit
    // inside larger records.
    for (PxU32 i = 0; i < count; ++i)
        std::memcpy(&mSamples[int(i)], source + size_t(i) * desc.samples.stride, sizeof(PxHeightFieldSample));

    mMesh = New<TriangleMesh>();
    // Every sample gives a vertex, even beside holes, so a vertex and its sample share one index.
    mMesh->mVertices.resize(int(count));
    for (PxU32 r = 0; r < mRows; ++r)
        for (PxU32 c = 0; c < mColumns; ++c)
            mMesh->mVertices[int(r * mColumns + c)] =
                PxVec3(PxReal(r), PxReal(mSamples[int(r * mColumns + c)].height), PxReal(c));
    // Cells number one fewer than samples each way; the last row and column lend only their
    // heights.
    for (PxU32 r = 0; r + 1 < mRows; ++r)
    {
        for (PxU32 c = 0; c + 1 < mColumns; ++c)
        {
            const PxHeightFieldSample& sample = mSamples[int(r * mColumns + c)];
            // The cell's corners: a and b lie on row r, d and e on the next. With 4 columns, r = 1
            // and c = 2 give a = 6, b = 7, d = 10, e = 11.
            const PxU32 a = r * mColumns + c, b = a + 1, d = a + mColumns, e = d + 1;
            // Both triangles wind so that +Y is their front.
            PxU32 corners[2][3];
            // The flag picks the diagonal the cell is split along: a to e when set, b to d
            // otherwise.
            if (sample.tessFlag())
            {
                const PxU32 first[3] = {a, e, d}, second[3] = {a, b, e};
                std::memcpy(corners[0], first, sizeof(first));
                std::memcpy(corners[1], second, sizeof(second));
            }
            else
            {
                const PxU32 first[3] = {a, b, d}, second[3] = {b, e, d};
                std::memcpy(corners[0], first, sizeof(first));
                std::memcpy(corners[1], second, sizeof(second));
            }
            // Only the low seven bits are the material; the top bit must go before the comparison
            // with the hole value. The first index goes with the first triangle, the second with
            // the other.
            const PxU8 materials[2] = {PxU8(sample.materialIndex0 & 0x7F), PxU8(sample.materialIndex1 & 0x7F)};
            for (int t = 0; t < 2; ++t)
            {
                if (materials[t] == PxHeightFieldMaterial::eHOLE)
                    continue;
                for (PxU32 corner : corners[t])
                    mMesh->mIndices32.push_back(corner);
                // Counted over the full grid, so a skipped hole still uses up its number. With 4
                // columns, r = 1 and c = 2 give 2 * (1 * 3 + 2) = 10 for the first triangle and 11
                // for the second.
                mMesh->mRemap.push_back(2 * (r * (mColumns - 1) + c) + PxU32(t));
            }
        }
    }
    return mMesh->finish();
}

PxHeightField* Physics::createHeightField(const PxHeightFieldDesc& desc)
{
    if (!desc.isValid())
    {
        PX_KIT_ERROR(eINVALID_PARAMETER, "PxPhysics::createHeightField: invalid description");
        return nullptr;
    }
    HeightField* field = New<HeightField>();
    if (!field->build(desc))
    {
        PX_KIT_ERROR(eINVALID_PARAMETER, "PxPhysics::createHeightField: every triangle is a hole");
        // Deleted directly, not released: release would lower a count this field has not yet been
        // added to.
        Delete(field);
        return nullptr;
    }
    ++mHeightFieldCount;
    return field;
}
} // namespace kit

bool PxHeightFieldDesc::isValid() const
{
    // The product is taken in 64 bits, since 65536 by 65536 would wrap to 0 in 32 and pass the
    // limit. Two rows and two columns are the least that make a cell.
    return nbRows >= 2 && nbColumns >= 2 && PxU64(nbRows) * nbColumns <= kPxMaxHeightFieldSamples &&
           format == PxHeightFieldFormat::eS16_TM && samples.data != nullptr &&
           samples.stride >= sizeof(PxHeightFieldSample) && kit::IsFinite(thickness) &&
           kit::IsFinite(convexEdgeThreshold);
}

bool PxHeightFieldGeometry::isValid() const
{
    // Zero would flatten the grid and a negative scale would mirror it, turning the triangles'
    // winding over. NaN and infinity fail too.
    const auto positive = [](PxReal v) { return kit::IsFinite(v) && v > 0; };
    return heightField != nullptr && positive(heightScale) && positive(rowScale) && positive(columnScale);
}
} // namespace physx
