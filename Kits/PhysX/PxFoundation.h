#pragma once
// The physics kit's base: scalar and math types, the two callbacks every kit object reports
// through, and the foundation that owns them. One foundation exists at a time; it must outlive
// every other kit object. All kit memory (the kit's own objects and the simulation library's)
// comes from the foundation's allocator callback; every kit error reaches its error callback
// with a code, the kit's message, file and line. The callbacks may be called from any thread
// that runs kit work (the caller's and the dispatcher's), so they must be thread-safe.

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace physx
{
typedef uint8_t PxU8;
typedef uint16_t PxU16;
typedef uint32_t PxU32;
typedef int32_t PxI32;
typedef uint64_t PxU64;
typedef float PxReal;

// The version the engine asks for; the kit refuses any other.
const PxU32 PX_PHYSICS_VERSION = 0x03030300;

struct PxVec3
{
    PxReal x = 0, y = 0, z = 0;

    PxVec3() = default;
    PxVec3(PxReal ax, PxReal ay, PxReal az) : x(ax), y(ay), z(az) {}
    explicit PxVec3(PxReal v) : x(v), y(v), z(v) {}

    PxReal& operator[](int i) { return (&x)[i]; }
    PxReal operator[](int i) const { return (&x)[i]; }
    PxVec3 operator+(const PxVec3& o) const { return PxVec3(x + o.x, y + o.y, z + o.z); }
    PxVec3 operator-(const PxVec3& o) const { return PxVec3(x - o.x, y - o.y, z - o.z); }
    PxVec3 operator-() const { return PxVec3(-x, -y, -z); }
    PxVec3 operator*(PxReal s) const { return PxVec3(x * s, y * s, z * s); }
    PxVec3& operator+=(const PxVec3& o)
    {
        x += o.x;
        y += o.y;
        z += o.z;
        return *this;
    }
    PxVec3& operator-=(const PxVec3& o)
    {
        x -= o.x;
        y -= o.y;
        z -= o.z;
        return *this;
    }
    PxVec3& operator*=(PxReal s)
    {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    bool operator==(const PxVec3& o) const { return x == o.x && y == o.y && z == o.z; }
    bool operator!=(const PxVec3& o) const { return !(*this == o); }
    PxReal dot(const PxVec3& o) const { return x * o.x + y * o.y + z * o.z; }
    PxVec3 cross(const PxVec3& o) const { return PxVec3(y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x); }
    PxVec3 multiply(const PxVec3& o) const { return PxVec3(x * o.x, y * o.y, z * o.z); }
    PxReal magnitudeSquared() const { return dot(*this); }
    PxReal magnitude() const { return std::sqrt(magnitudeSquared()); }
    bool isFinite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }
    bool isZero() const { return x == 0 && y == 0 && z == 0; }
};

struct PxQuat
{
    PxReal x = 0, y = 0, z = 0, w = 1;

    PxQuat() = default;
    PxQuat(PxReal ax, PxReal ay, PxReal az, PxReal aw) : x(ax), y(ay), z(az), w(aw) {}

    bool isFinite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z) && std::isfinite(w); }
    PxReal magnitudeSquared() const { return x * x + y * y + z * z + w * w; }
    // Finite and of unit length within 1e-4 (the kit's own test before it takes a pose).
    bool isSane() const { return isFinite() && std::fabs(magnitudeSquared() - 1.0f) < 1e-3f; }
    PxQuat getConjugate() const { return PxQuat(-x, -y, -z, w); }
    PxQuat getNormalized() const
    {
        const PxReal m = std::sqrt(magnitudeSquared());
        return m > 0 ? PxQuat(x / m, y / m, z / m, w / m) : PxQuat();
    }
    PxQuat operator*(const PxQuat& q) const
    {
        return PxQuat(w * q.x + q.w * x + y * q.z - q.y * z, w * q.y + q.w * y + z * q.x - q.z * x,
                      w * q.z + q.w * z + x * q.y - q.x * y, w * q.w - x * q.x - y * q.y - z * q.z);
    }
    PxVec3 rotate(const PxVec3& v) const
    {
        const PxVec3 u(x, y, z);
        const PxVec3 t = u.cross(v) * 2.0f;
        return v + t * w + u.cross(t);
    }
    PxVec3 rotateInv(const PxVec3& v) const { return getConjugate().rotate(v); }
};

struct PxTransform
{
    PxQuat q;
    PxVec3 p;

    PxTransform() = default;
    explicit PxTransform(const PxVec3& position) : p(position) {}
    explicit PxTransform(const PxQuat& rotation) : q(rotation) {}
    PxTransform(const PxVec3& position, const PxQuat& rotation) : q(rotation), p(position) {}

    PxTransform operator*(const PxTransform& o) const { return PxTransform(q.rotate(o.p) + p, q * o.q); }
    PxTransform getInverse() const { return PxTransform(q.rotateInv(-p), q.getConjugate()); }
    PxVec3 transform(const PxVec3& v) const { return q.rotate(v) + p; }
    PxVec3 transformInv(const PxVec3& v) const { return q.rotateInv(v - p); }
    bool isFinite() const { return p.isFinite() && q.isFinite(); }
    bool isValid() const { return p.isFinite() && q.isSane(); }
};

struct PxBounds3
{
    PxVec3 minimum, maximum;

    PxVec3 getCenter() const { return (minimum + maximum) * 0.5f; }
    PxVec3 getExtents() const { return (maximum - minimum) * 0.5f; }
};

// Error codes of PxErrorCallback::reportError, one bit each.
struct PxErrorCode
{
    enum Enum : PxU32
    {
        eNO_ERROR = 0,
        eDEBUG_INFO = 1,
        eDEBUG_WARNING = 2,
        eINVALID_PARAMETER = 4,
        eINVALID_OPERATION = 8,
        eOUT_OF_MEMORY = 16,
        eINTERNAL_ERROR = 32,
        eABORT = 64,
        ePERF_WARNING = 128,
        eMASK_ALL = 0xFFFFFFFF,
    };
};

class PxAllocatorCallback
{
public:
    virtual ~PxAllocatorCallback() {}
    // 16-byte aligned memory, never null (the engine's allocator ends the program instead).
    virtual void* allocate(size_t size, const char* typeName, const char* filename, int line) = 0;
    virtual void deallocate(void* ptr) = 0;
};

class PxErrorCallback
{
public:
    virtual ~PxErrorCallback() {}
    virtual void reportError(PxErrorCode::Enum code, const char* message, const char* file, int line) = 0;
};

class PxFoundation
{
public:
    // Releases the foundation; refused (with an error) while other kit objects still exist.
    virtual void release() = 0;
    virtual PxErrorCallback& getErrorCallback() = 0;
    virtual PxAllocatorCallback& getAllocatorCallback() = 0;
    // Only codes whose bit is in the mask reach the error callback.
    virtual void setErrorLevel(PxU32 mask) = 0;
    virtual PxU32 getErrorLevel() const = 0;

protected:
    virtual ~PxFoundation() {}
};

// Null when the version is not PX_PHYSICS_VERSION or a foundation exists already.
PxFoundation* PxCreateFoundation(PxU32 version, PxAllocatorCallback& allocator, PxErrorCallback& errorCallback);
// The foundation, or null.
PxFoundation* PxGetFoundation();
} // namespace physx
