/*
 * Vorelix colour engine: the cell arithmetic of 16-bit and float CLUT interpolation, shared by the
 * interpolation routines and the fused transform workers, so that both find the same nodes, rests
 * and tetrahedra. Internal to the engine; not part of the public API.
 */
#ifndef KRO_TETRA_H
#define KRO_TETRA_H

#include <array>
#include <cstdint>

#define KRO_INLINE [[gnu::always_inline]] inline

namespace kro_tetra {

// One input's cell for a 16-bit input: offsets of the lower and upper node in table elements.
struct Axis16 {
    uint32_t lo, hi;
    int32_t rest; // 0..0xFFFF, 16-bit fraction of a cell
};

// 16.16 grid position of a 16-bit input: v x domain + (v x domain + 0x7FFF) / 0xFFFF, in 64 bits so
// that last indices above 32768 cannot overflow. 0xFFFF gives exactly domain << 16.
KRO_INLINE uint64_t FixedPosition(uint16_t v, uint32_t domain)
{
    const uint64_t a = (uint64_t)v * domain;
    return a + (a + 0x7FFF) / 0xFFFF;
}

KRO_INLINE Axis16 AxisWord(uint16_t v, uint32_t domain, uint32_t stride)
{
    const uint64_t f = FixedPosition(v, domain);
    const uint32_t lo = (uint32_t)(f >> 16) * stride;
    const uint32_t hi = (v == 0xFFFF || domain == 0) ? lo : lo + stride;
    return {lo, hi, (int32_t)(f & 0xFFFF)};
}

// The tetrahedron of a cell that holds the point: output = c0 + c1 rx + c2 ry + c3 rz with
// c_k = T[a_k] - T[b_k]. The offsets are relative to the cell's table position and are chosen once
// per evaluation, so the loop over the outputs has no branches.
struct Tetra {
    uint32_t c0;
    uint32_t a1, b1, a2, b2, a3, b3;
};

// Corners of a cell by bit: 4 upper in x, 2 upper in y, 1 upper in z. Each row lists, as
// corners, c0 and the pairs (a1, b1), (a2, b2), (a3, b3), for the tests
//   rx >= ry >= rz, rx >= rz >= ry, rz >= rx >= ry, ry >= rx >= rz, ry >= rz >= rx, rz >= ry >= rx
// in that order, and a last row for unordered rests (NaN), which keeps the lower corner.
constexpr uint8_t kTetraCorners[7][7] = {
    {0, 4, 0, 6, 4, 7, 6}, // X00 - 000, XY0 - X00, XYZ - XY0
    {0, 4, 0, 7, 5, 5, 4}, // X00 - 000, XYZ - X0Z, X0Z - X00
    {0, 5, 1, 7, 5, 1, 0}, // X0Z - 00Z, XYZ - X0Z, 00Z - 000
    {0, 6, 2, 2, 0, 7, 6}, // XY0 - 0Y0, 0Y0 - 000, XYZ - XY0
    {0, 7, 3, 2, 0, 3, 2}, // XYZ - 0YZ, 0Y0 - 000, 0YZ - 0Y0
    {0, 7, 3, 3, 1, 1, 0}, // XYZ - 0YZ, 0YZ - 00Z, 00Z - 000
    {0, 0, 0, 0, 0, 0, 0},
};

// The first test that holds, for each combination of the six comparisons
// bit 0 rx >= ry, bit 1 ry >= rz, bit 2 rx >= rz, bit 3 rz >= ry, bit 4 rz >= rx, bit 5 ry >= rx.
constexpr auto kTetraRow = [] {
    std::array<uint8_t, 64> rows{};
    for (unsigned m = 0; m < 64; m++) {
        auto has = [m](unsigned bit) { return (m >> bit) & 1u; };
        if (has(0) && has(1)) rows[m] = 0;
        else if (has(2) && has(3)) rows[m] = 1;
        else if (has(4) && has(0)) rows[m] = 2;
        else if (has(5) && has(2)) rows[m] = 3;
        else if (has(1) && has(4)) rows[m] = 4;
        else if (has(3) && has(5)) rows[m] = 5;
        else rows[m] = 6;
    }
    return rows;
}();

// 1 when a >= b, else 0. For 16-bit rests (0..0xFFFF) the sign of the difference, which keeps the
// compiler from turning the comparisons into branches.
KRO_INLINE unsigned GreaterOrEqual(float a, float b)
{
    return (unsigned)(a >= b);
}

KRO_INLINE unsigned GreaterOrEqual(int32_t a, int32_t b)
{
    return ((uint32_t)(a - b) >> 31) ^ 1u;
}

// Chosen without branches: the tetrahedron depends on the input, so branches would be mispredicted.
template <typename R>
KRO_INLINE Tetra ChooseTetra(uint32_t X0, uint32_t X1, uint32_t Y0, uint32_t Y1, uint32_t Z0, uint32_t Z1, R rx, R ry,
                             R rz)
{
    const uint32_t corner[8] = {X0 + Y0 + Z0, X0 + Y0 + Z1, X0 + Y1 + Z0, X0 + Y1 + Z1,
                                X1 + Y0 + Z0, X1 + Y0 + Z1, X1 + Y1 + Z0, X1 + Y1 + Z1};
    const unsigned m = GreaterOrEqual(rx, ry) | GreaterOrEqual(ry, rz) << 1 | GreaterOrEqual(rx, rz) << 2 |
                       GreaterOrEqual(rz, ry) << 3 | GreaterOrEqual(rz, rx) << 4 | GreaterOrEqual(ry, rx) << 5;
    const uint8_t* k = kTetraCorners[kTetraRow[m]];
    return {corner[k[0]], corner[k[1]], corner[k[2]], corner[k[3]], corner[k[4]], corner[k[5]], corner[k[6]]};
}

} // namespace kro_tetra

#endif /* KRO_TETRA_H */
