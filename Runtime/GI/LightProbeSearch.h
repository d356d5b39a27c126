#pragma once
// The search that places a point in the light-probe mesh. Inside the mesh a point lies in a
// tetrahedron of four probes and its weights are that tetrahedron's barycentric coordinates.
// Outside it the hull is extended by outer cells: each is a hull triangle whose corners move
// outwards along their hull normals by a parameter t, and the point is given the weights of the
// displaced triangle that passes through it (the fourth weight 0).
//
// FindLightProbeCell walks from a starting cell (normally the cell found for the same object
// last frame) across the face opposite the most negative weight until all four weights are
// non-negative, the walk bounces between two cells, or it has taken as many steps as there are
// cells. Pure functions over read-only data: any thread, no allocation, no logging.

#include "Runtime/Core/Math/Vector3.h"

#include <cstdint>

struct LightProbeData;
struct LightProbeTetrahedron;

// The found cell's weights and the outer cell's parameter t (for a tetrahedron the last value
// computed of an outer cell on the way, 0 when none was visited).
struct LightProbeCellWeights
{
    float weights[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float t = 0.0f;
};

// Leaves cell and result alone when the mesh has no cells; a start cell outside the mesh starts
// at cell 0. cell receives the cell the walk ended in.
void FindLightProbeCell(const LightProbeData& mesh, const Vector3f& point, int32_t& cell,
                        LightProbeCellWeights& result);

// The weights of an outer cell whose hull triangle has corners c[0..2] and hull normals h[0..2]:
// (0, 0, 0, -1) with t the signed distance when the point lies behind the hull face; else the
// barycentric weights of the point in the triangle displaced by t (fourth weight 0).
void ComputeOuterCellWeights(const Vector3f corners[3], const Vector3f hullNormals[3], const Vector3f& point,
                             const LightProbeTetrahedron& cell, float weights[4], float& t);

// The t of an outer cell from its polynomial's coefficients: for a cubic cell (fourth index
// -1) the smallest non-negative root of t^3 + a t^2 + b t + c (the largest root when none is
// non-negative); for a quadratic cell (another negative index) the root of a t^2 + b t + c.
float SolveOuterCellParameter(bool cubic, double a, double b, double c);

// FindLightProbeCell in the shape of LightProbeData::search: false when the mesh has no cells
// or no positions; otherwise the cell and its weights.
bool SearchLightProbeCells(const LightProbeData& mesh, const Vector3f& point, int32_t& cell, float weights[4]);
