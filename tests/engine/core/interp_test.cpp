// Interpolation of sampled tables, checked against closed forms: tables sampled from affine maps
// (which every routine must reproduce), identity tables, and products whose trilinear and
// tetrahedral interpolants are known exactly.

#include "kro_holders.h"
#include "kro_profile.h"

#include "error_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using InterpPtr = kroInterpParamsHolder;

// Fixture for the tests that build interpolation records. The base class supplies the recorded
// error that the tests read through g_error.
class Interp : public RecordingLastError {
protected:
    void TearDown() override
    {
        // A factory registered on the global context outlasts the test body, even one cut short by
        // a failed ASSERT, so it is removed here before the next test builds a record.
        kroUnregisterPlugins();
        RecordingLastError::TearDown();
    }
};

// An affine map from [0,1]^n to [0,1]^m: out_o = b_o + sum_k a_ok x_k.
struct Affine {
    uint32_t nIn, nOut;
    // Row-major by output: row o holds the nIn coefficients of output o.
    std::vector<double> a, b; // a[o * nIn + k]

    // Draws the coefficients from a fixed seed, so a failing case repeats exactly. Raw
    // coefficients 0.5 and -1.5 have sumAbs 2 and become 0.25 and -0.75, with b = 0.75. The output
    // then runs from 0 at x = (0,1) to 1 at x = (1,0), so it can be stored as a 16-bit code
    // without clipping.
    Affine(uint32_t in, uint32_t out, uint32_t seed) : nIn(in), nOut(out), a(in * out), b(out)
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (uint32_t o = 0; o < nOut; o++) {
            double sumAbs = 0, sumNeg = 0;
            for (uint32_t k = 0; k < nIn; k++) {
                a[o * nIn + k] = u(rng);
                sumAbs += std::fabs(a[o * nIn + k]);
            }
            for (uint32_t k = 0; k < nIn; k++) {
                a[o * nIn + k] /= sumAbs; // |a| sums to 1: the map stays inside [0, 1]
                if (a[o * nIn + k] < 0) sumNeg += a[o * nIn + k];
            }
            // The lowest output, reached where just the inputs with negative coefficients are 1,
            // lands on 0. The highest lands on 1, because the absolute values sum to 1.
            b[o] = -sumNeg;
        }
    }

    double operator()(uint32_t o, const double* x) const
    {
        double y = b[o];
        for (uint32_t k = 0; k < nIn; k++) y += a[o * nIn + k] * x[k];
        return y;
    }

    // Worst error, in 16-bit codes, caused by a grid position that is off by half a 16.16 step.
    double PositionError16(uint32_t o, const std::vector<uint32_t>& grid) const
    {
        // One cell of input k changes the output by |a| * 65535 / (grid[k] - 1) codes, and the
        // position may be off by 0.5 / 65536 of a cell. With |a| = 1 that is about 0.5 code on a
        // 2-point grid and 0.03 on a 17-point one. The 1e-9 is slack for double arithmetic. Each
        // grid size must be at least 2, or the division is by zero.
        double e = 0;
        for (uint32_t k = 0; k < nIn; k++) e += std::fabs(a[o * nIn + k]) * 65535.0 / (grid[k] - 1) * (0.5 / 65536.0 + 1e-9);
        return e;
    }
};

// Node values of a table laid out as the engine expects: outputs adjacent, last input fastest.
template <typename T, typename F>
std::vector<T> Sample(const std::vector<uint32_t>& grid, uint32_t nOut, F&& nodeValue)
{
    // The table has the product of the grid sizes as its node count, times nOut values per node.
    // nodeValue receives both the coordinates scaled to [0,1] and the integer node indices, so a
    // caller can use whichever gives an exact value.
    size_t nodes = 1;
    for (uint32_t g : grid) nodes *= g;
    std::vector<T> table(nodes * nOut);
    std::vector<uint32_t> idx(grid.size(), 0);
    std::vector<double> x(grid.size());
    for (size_t n = 0; n < nodes; n++) {
        size_t rem = n;
        // Splits the node number into mixed-radix digits, starting with the last input because it
        // varies fastest. On grid {2, 3}, node 4 gives idx[1] = 4 % 3 = 1 and rem = 1, then idx[0]
        // = 1.
        for (size_t k = grid.size(); k-- > 0;) {
            idx[k] = (uint32_t)(rem % grid[k]);
            rem /= grid[k];
        }
        // An input with one grid point has no span to divide by, so its coordinate is set to 0
        // instead of computing 0 / 0.
        for (size_t k = 0; k < grid.size(); k++) x[k] = grid[k] > 1 ? (double)idx[k] / (grid[k] - 1) : 0.0;
        for (uint32_t o = 0; o < nOut; o++) table[n * nOut + o] = nodeValue(o, x.data(), idx.data());
    }
    return table;
}

std::vector<float> SampleFloat(const Affine& f, const std::vector<uint32_t>& grid)
{
    return Sample<float>(grid, f.nOut, [&](uint32_t o, const double* x, const uint32_t*) { return (float)f(o, x); });
}

std::vector<uint16_t> Sample16(const Affine& f, const std::vector<uint32_t>& grid)
{
    // Rounding to the nearest code leaves each stored node up to half a code away from the map.
    // The 16-bit tolerances count this as their first 0.5.
    return Sample<uint16_t>(grid, f.nOut,
                            [&](uint32_t o, const double* x, const uint32_t*) { return (uint16_t)std::lround(65535.0 * f(o, x)); });
}

// The holder owns the record but not the table: the record keeps the caller's pointer, so the
// table must outlive any interpolation through it. A refused shape gives an empty holder, which is
// why callers assert on the result first.
InterpPtr Build(const std::vector<uint32_t>& grid, uint32_t nOut, const void* table, uint32_t flags)
{
    return InterpPtr(_kroComputeInterpParamsGrid(NULL, grid.data(), (uint32_t)grid.size(), nOut, table, flags));
}

// Rounding stages a 16-bit routine applies on its deepest path: each can add half a code.
int RoundingStages16(uint32_t nIn, uint32_t flags)
{
    // The model is one rounding per linear pass for 1 and 2 inputs, three passes for trilinear and
    // a single one for tetrahedral. Each input beyond the third adds one linear blend on top of
    // the tetrahedral step, so 4 inputs count 2 stages and 15 inputs count 13.
    if (nIn == 1) return 1;
    if (nIn == 2) return 2;
    if (nIn == 3) return (flags & kroInterpFlagTrilinear) ? 3 : 1;
    return 1 + (int)(nIn - 3);
}

std::string Describe(const std::vector<uint32_t>& grid, uint32_t nOut, uint32_t flags)
{
    std::string s = "grid";
    for (uint32_t g : grid) s += " " + std::to_string(g);
    s += ", " + std::to_string(nOut) + " outputs";
    if (flags & kroInterpFlagTrilinear) s += ", trilinear";
    return s;
}

struct AffineCase {
    std::vector<uint32_t> grid;
    uint32_t nOut;
    uint32_t flags; // kroInterpFlagTrilinear or 0; float is added by the float test
};

// Unequal grid sizes are there to expose swapped strides or domains, which a cubic grid would
// hide. The last case has 15 inputs, the highest count accepted, and keeps 2 points per input so
// the table stays at 2^15 nodes. The trilinear flag is paired with 3-input grids alone.
const AffineCase kAffineCases[] = {
    {{2}, 1, 0},
    {{17}, 1, 0},
    {{4096}, 1, 0},
    {{5}, 3, 0},
    {{33}, 7, 0},
    {{2, 2}, 1, 0},
    {{17, 5}, 3, 0},
    {{3, 33}, 4, 0},
    {{2, 2, 2}, 3, 0},
    {{17, 17, 17}, 3, 0},
    {{33, 9, 5}, 3, 0},
    {{9, 5, 33}, 5, 0},
    {{17, 17, 17}, 3, kroInterpFlagTrilinear},
    {{5, 33, 9}, 2, kroInterpFlagTrilinear},
    {{2, 2, 2, 2}, 3, 0},
    {{9, 9, 9, 9}, 3, 0},
    {{17, 3, 5, 9}, 4, 0},
    {{5, 4, 3, 5, 2}, 3, 0},
    {{3, 3, 3, 3, 3, 3}, 2, 0},
    {{2, 3, 2, 3, 2, 3, 2}, 3, 0},
    {{3, 2, 2, 3, 2, 2, 2, 3}, 6, 0},
    {{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, 2, 0},
};

// Returns count + 2 points: the all-zero and all-one corners first, so both ends of the table are
// hit whatever the seed, then uniform random points.
std::vector<std::vector<double>> SamplePoints(uint32_t nIn, uint32_t count, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<std::vector<double>> pts;
    pts.push_back(std::vector<double>(nIn, 0.0));
    pts.push_back(std::vector<double>(nIn, 1.0));
    for (uint32_t i = 0; i < count; i++) {
        std::vector<double> x(nIn);
        for (auto& v : x) v = u(rng);
        pts.push_back(x);
    }
    return pts;
}

TEST_F(Interp, FloatRoutinesReproduceAffineTables)
{
    // The map and the points take separate seeds, so the two random streams differ. The range-for
    // evaluates SamplePoints once, so the seed advances by two per case.
    uint32_t seed = 1;
    for (const AffineCase& c : kAffineCases) {
        const uint32_t nIn = (uint32_t)c.grid.size();
        const Affine f(nIn, c.nOut, seed++);
        const std::vector<float> table = SampleFloat(f, c.grid);
        InterpPtr p = Build(c.grid, c.nOut, table.data(), c.flags | kroInterpFlagFloat);
        ASSERT_TRUE(p) << Describe(c.grid, c.nOut, c.flags);

        const uint32_t count = nIn >= 10 ? 40 : 400;
        for (const auto& x : SamplePoints(nIn, count, seed++)) {
            std::vector<float> in(x.begin(), x.end()), out(c.nOut);
            // Narrowing to float moves the point slightly. Evaluating the map at the narrowed
            // values keeps that shift out of the measured error.
            std::vector<double> xf(in.begin(), in.end()); // the point the routine actually sees
            // The routine takes the record itself as its last argument, since the grid, strides
            // and table pointer live there.
            p->Interpolation.LerpFloat(in.data(), out.data(), p.get());
            for (uint32_t o = 0; o < c.nOut; o++)
                ASSERT_NEAR(out[o], f(o, xf.data()), 2e-6 * (nIn + 2))
                    << Describe(c.grid, c.nOut, c.flags) << ", output " << o << ", first input " << in[0];
        }
    }
}

TEST_F(Interp, WordRoutinesReproduceAffineTablesWithinRounding)
{
    uint32_t seed = 100;
    for (const AffineCase& c : kAffineCases) {
        const uint32_t nIn = (uint32_t)c.grid.size();
        const Affine f(nIn, c.nOut, seed++);
        const std::vector<uint16_t> table = Sample16(f, c.grid);
        InterpPtr p = Build(c.grid, c.nOut, table.data(), c.flags);
        ASSERT_TRUE(p) << Describe(c.grid, c.nOut, c.flags);

        const uint32_t count = nIn >= 10 ? 40 : 400;
        for (const auto& x : SamplePoints(nIn, count, seed++)) {
            std::vector<uint16_t> in(nIn), out(c.nOut);
            std::vector<double> xw(nIn);
            for (uint32_t k = 0; k < nIn; k++) {
                // The expected value is computed from the quantised word, not from x, so input
                // rounding of up to half a code does not count against the routine.
                in[k] = (uint16_t)std::lround(x[k] * 65535.0);
                xw[k] = in[k] / 65535.0;
            }
            p->Interpolation.Lerp16(in.data(), out.data(), p.get());
            // For a 17x17x17 tetrahedral table the bound is 0.5 + 0.5 + 0.03 = 1.03 codes, as the
            // absolute coefficients sum to 1. For 15 inputs on 2 points it is 0.5 + 6.5 + 0.5 =
            // 7.5.
            for (uint32_t o = 0; o < c.nOut; o++) {
                // Table rounding (half a code), half a code per rounding stage, grid position.
                const double tol = 0.5 + 0.5 * RoundingStages16(nIn, c.flags) + f.PositionError16(o, c.grid);
                ASSERT_NEAR(out[o], 65535.0 * f(o, xw.data()), tol)
                    << Describe(c.grid, c.nOut, c.flags) << ", output " << o << ", first input " << in[0];
            }
        }
    }
}

// Grids for the table-bounds check: the chosen size on one input and 2 on the others, and for
// up to 3 inputs the chosen size everywhere.
std::vector<std::vector<uint32_t>> BoundaryGrids(uint32_t nIn, uint32_t size)
{
    // For nIn = 2 and size = 17 this gives {17,2}, {2,17} and {17,17}. Keeping the other inputs at
    // 2 points limits the table: 8 inputs with size 33 need 33 * 2^7 = 4224 nodes. One input, or
    // size 2, yields repeated grids, which cost time but change no result.
    std::vector<std::vector<uint32_t>> grids;
    for (uint32_t k = 0; k < nIn; k++) {
        std::vector<uint32_t> g(nIn, 2);
        g[k] = size;
        grids.push_back(g);
    }
    if (nIn <= 3) grids.push_back(std::vector<uint32_t>(nIn, size));
    return grids;
}

// Every combination of the given per-input values, for nIn inputs.
template <typename T>
std::vector<std::vector<T>> Combinations(const std::vector<T>& values, uint32_t nIn);

// Every combination for up to 4 inputs; beyond, the all-equal points and random draws from the values.
template <typename T>
std::vector<std::vector<T>> EdgePoints(const std::vector<T>& values, uint32_t nIn, uint32_t seed)
{
    // Four values over 4 inputs make 256 points, but over 8 inputs they would make 65536 for each
    // grid, so larger counts are sampled instead.
    if (nIn <= 4) return Combinations(values, nIn);
    std::vector<std::vector<T>> pts;
    // The all-equal points are added explicitly because random draws would rarely put all the
    // inputs at the top together, which is the corner where a read past the table is most likely.
    for (T v : values) pts.push_back(std::vector<T>(nIn, v));
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> pick(0, values.size() - 1);
    for (int i = 0; i < 150; i++) {
        std::vector<T> x(nIn);
        for (auto& v : x) v = values[pick(rng)];
        pts.push_back(x);
    }
    return pts;
}

template <typename T>
std::vector<std::vector<T>> Combinations(const std::vector<T>& values, uint32_t nIn)
{
    // Starts from one empty prefix, and each pass extends every prefix by every value. Values {0,
    // 1} over 2 inputs grow from {} to 0, 1 and then to 00, 01, 10, 11. Starting from an empty
    // list instead would leave nothing to extend.
    std::vector<std::vector<T>> all(1);
    for (uint32_t k = 0; k < nIn; k++) {
        std::vector<std::vector<T>> next;
        for (const auto& prefix : all)
            for (T v : values) {
                auto e = prefix;
                e.push_back(v);
                next.push_back(e);
            }
        all.swap(next);
    }
    return all;
}

// Inputs at the top of the range must use the last node and never read beyond it; the tables are
// exactly sized, so a read past the end is a heap overflow under AddressSanitizer and a wrong
// value otherwise.
TEST_F(Interp, InputsAtAndJustBelowOneStayInsideTheTable)
{
    const float justBelowOne = std::nextafter(1.0f, 0.0f); // 0.99999994
    // The values just under 1 scale to a position at or barely below the last node. There a
    // routine must not step to a neighbour beyond the table.
    const std::vector<float> floatInputs = {0.0f, justBelowOne, 1.0f - 1e-6f, 1.0f};
    const std::vector<uint16_t> wordInputs = {0, 0xFFFE, 0xFFFF};
    uint32_t seed = 500;

    for (uint32_t nIn = 1; nIn <= 8; nIn++) {
        for (uint32_t size : {2u, 3u, 17u, 33u}) {
            for (const auto& grid : BoundaryGrids(nIn, size)) {
                for (uint32_t nOut : {1u, 3u}) {
                    for (uint32_t flags : {0u, kroInterpFlagTrilinear}) {
                        // Other input counts would only repeat the run without the flag, as the
                        // flag chooses between two routines for 3 inputs.
                        if (flags && nIn != 3) continue;
                        // Each combination gets a fresh map. The seed is not advanced again below,
                        // so the float and 16-bit checks share it.
                        const Affine f(nIn, nOut, seed++);
                        const std::string what = Describe(grid, nOut, flags);

                        const std::vector<float> tf = SampleFloat(f, grid);
                        InterpPtr pf = Build(grid, nOut, tf.data(), flags | kroInterpFlagFloat);
                        ASSERT_TRUE(pf) << what;
                        for (const auto& in : EdgePoints(floatInputs, nIn, seed)) {
                            std::vector<float> out(nOut);
                            std::vector<double> x(in.begin(), in.end());
                            pf->Interpolation.LerpFloat(in.data(), out.data(), pf.get());
                            for (uint32_t o = 0; o < nOut; o++)
                                ASSERT_NEAR(out[o], f(o, x.data()), 2e-6 * (nIn + 2)) << "float, " << what;
                        }

                        const std::vector<uint16_t> tw = Sample16(f, grid);
                        InterpPtr pw = Build(grid, nOut, tw.data(), flags);
                        ASSERT_TRUE(pw) << what;
                        for (const auto& in : EdgePoints(wordInputs, nIn, seed)) {
                            std::vector<uint16_t> out(nOut);
                            std::vector<double> x(nIn);
                            // The words are exact inputs here, so dividing by 65535 gives the true
                            // coordinate with no quantisation to allow for.
                            for (uint32_t k = 0; k < nIn; k++) x[k] = in[k] / 65535.0;
                            pw->Interpolation.Lerp16(in.data(), out.data(), pw.get());
                            for (uint32_t o = 0; o < nOut; o++) {
                                const double tol = 0.5 + 0.5 * RoundingStages16(nIn, flags) + f.PositionError16(o, grid);
                                ASSERT_NEAR(out[o], 65535.0 * f(o, x.data()), tol) << "16-bit, " << what;
                            }
                        }
                    }
                }
            }
        }
    }
}

// The table whose node (i0, i1, ...) holds (65535 i0, 65535 i1, ...) on a 2-point grid.
std::vector<uint16_t> IdentityTable(uint32_t n)
{
    // Output o copies the index of input o, which is 0 or 1, so each node holds 0 or 65535 and
    // interpolating along any one axis should give back the input word.
    return Sample<uint16_t>(std::vector<uint32_t>(n, 2), n,
                            [](uint32_t o, const double*, const uint32_t* idx) { return (uint16_t)(idx[o] * 65535u); });
}

TEST_F(Interp, TwoPointIdentityTablesReturnEveryWordUnchanged)
{
    // The ends and the middle of the range, where a rounding or scaling slip of one code would
    // show. Five inputs give 10^5 combinations of these.
    const std::vector<uint16_t> extremes = {0, 1, 2, 0x7FFE, 0x7FFF, 0x8000, 0x8001, 0xFFFD, 0xFFFE, 0xFFFF};
    struct Case {
        uint32_t nIn;
        uint32_t flags;
    };
    for (const Case c : {Case{1, 0}, Case{2, 0}, Case{3, 0}, Case{3, kroInterpFlagTrilinear}, Case{4, 0}, Case{5, 0}}) {
        const std::vector<uint16_t> table = IdentityTable(c.nIn);
        InterpPtr p = Build(std::vector<uint32_t>(c.nIn, 2), c.nIn, table.data(), c.flags);
        ASSERT_TRUE(p);
        const std::string what = std::to_string(c.nIn) + " inputs" + (c.flags ? ", trilinear" : "");

        std::vector<uint16_t> in(c.nIn), out(c.nIn);
        // The check returns an AssertionResult because ASSERT macros return void and cannot be
        // used in a lambda that returns a value. The message travels with the result, and the
        // ASSERT_TRUE around each call prints it and ends the test. No tolerance is allowed: one
        // code of difference is a failure.
        auto check = [&]() {
            p->Interpolation.Lerp16(in.data(), out.data(), p.get());
            for (uint32_t k = 0; k < c.nIn; k++)
                if (out[k] != in[k]) return ::testing::AssertionFailure() << what << ": input " << k << " = " << in[k] << " came back as " << out[k];
            return ::testing::AssertionSuccess();
        };

        // The counter is 32 bits wide because a 16-bit one would wrap from 0xFFFF to 0 and the
        // loop would not end.
        for (uint32_t v = 0; v <= 0xFFFF; v++) { // the whole diagonal
            std::fill(in.begin(), in.end(), (uint16_t)v);
            ASSERT_TRUE(check());
        }
        for (const auto& e : Combinations(extremes, c.nIn)) {
            in = e;
            ASSERT_TRUE(check());
        }
        // Random words cover unequal inputs in the interior, which neither the diagonal nor the
        // extremes reach.
        std::mt19937 rng(7 + c.nIn);
        std::uniform_int_distribution<uint32_t> u(0, 0xFFFF);
        for (int i = 0; i < 100000; i++) {
            for (auto& v : in) v = (uint16_t)u(rng);
            ASSERT_TRUE(check());
        }
    }
}

TEST_F(Interp, LargeWordRampsDoNotOverflowTheGridPosition)
{
    // 65536 entries, entry i = i: every input lands exactly on its own node.
    std::vector<uint16_t> ramp(65536);
    for (uint32_t i = 0; i < ramp.size(); i++) ramp[i] = (uint16_t)i;
    // The last node index is 65535, so the top input times the domain is 65535 * 65535 =
    // 4294836225. That is beyond a signed 32-bit integer and only 131070 below the unsigned limit,
    // so scaling or rounding it further in 32 bits would wrap.
    InterpPtr p(_kroComputeInterpParams(NULL, 65536, 1, 1, ramp.data(), 0));
    ASSERT_TRUE(p);
    for (uint32_t v = 0; v <= 0xFFFF; v++) {
        uint16_t in = (uint16_t)v, out = 0;
        p->Interpolation.Lerp16(&in, &out, p.get());
        ASSERT_EQ(out, v);
    }
}

// On a 2-point grid whose only non-zero node is the far corner, trilinear interpolation gives
// rx ry rz and tetrahedral interpolation gives min(rx, ry, rz).
TEST_F(Interp, TrilinearFlagSelectsTrilinearInsteadOfTetrahedral)
{
    const std::vector<uint32_t> grid = {2, 2, 2};
    // With the last input fastest, the far corner (1,1,1) is entry 1*4 + 1*2 + 1 = 7.
    const std::vector<float> tf = {0, 0, 0, 0, 0, 0, 0, 1};
    const std::vector<uint16_t> tw = {0, 0, 0, 0, 0, 0, 0, 0xFFFF};
    InterpPtr tetF = Build(grid, 1, tf.data(), kroInterpFlagFloat);
    InterpPtr triF = Build(grid, 1, tf.data(), kroInterpFlagFloat | kroInterpFlagTrilinear);
    InterpPtr tetW = Build(grid, 1, tw.data(), 0);
    InterpPtr triW = Build(grid, 1, tw.data(), kroInterpFlagTrilinear);
    ASSERT_TRUE(tetF && triF && tetW && triW);

    // The points order their coordinates differently, so they fall in different tetrahedra, and
    // one has all three equal, on the edge the tetrahedra share. At the first point the two
    // methods give 0.25 and 0.09375, far apart compared with the tolerance.
    const float pts[][3] = {{0.25f, 0.5f, 0.75f}, {0.9f, 0.2f, 0.6f}, {0.5f, 0.5f, 0.5f}, {0.1f, 0.8f, 0.3f}};
    for (const auto& x : pts) {
        // Starting at -1, outside the table's range, makes a routine that writes nothing fail.
        float a = -1, b = -1;
        tetF->Interpolation.LerpFloat(x, &a, tetF.get());
        triF->Interpolation.LerpFloat(x, &b, triF.get());
        EXPECT_NEAR(a, std::fmin(x[0], std::fmin(x[1], x[2])), 1e-6);
        EXPECT_NEAR(b, x[0] * x[1] * x[2], 1e-6);

        const uint16_t w[3] = {(uint16_t)(x[0] * 65535 + 0.5f), (uint16_t)(x[1] * 65535 + 0.5f), (uint16_t)(x[2] * 65535 + 0.5f)};
        uint16_t c = 0, d = 0;
        tetW->Interpolation.Lerp16(w, &c, tetW.get());
        triW->Interpolation.Lerp16(w, &d, triW.get());
        // The tetrahedral path rounds once, so one code is enough. The trilinear path rounds three
        // times, up to 1.5 codes, and is allowed two.
        EXPECT_NEAR(c, std::min(w[0], std::min(w[1], w[2])), 1.0);
        EXPECT_NEAR(d, 65535.0 * (w[0] / 65535.0) * (w[1] / 65535.0) * (w[2] / 65535.0), 2.0);
    }

    // Choosing again after the flag is set switches an existing record.
    tetF->dwFlags |= kroInterpFlagTrilinear;
    // The record keeps its table and grid, and the routine is chosen again from its current flags.
    // The same point that gave 0.25 must now give 0.09375.
    ASSERT_TRUE(_kroSelectInterpolationRoutine(NULL, tetF.get()));
    float e = -1;
    tetF->Interpolation.LerpFloat(pts[0], &e, tetF.get());
    EXPECT_NEAR(e, 0.25 * 0.5 * 0.75, 1e-6);
}

TEST_F(Interp, RecordsDescribeTheTableLayout)
{
    const std::vector<uint32_t> grid = {2, 3, 5};
    const std::vector<uint16_t> table(2 * 3 * 5 * 4);
    InterpPtr p = Build(grid, 4, table.data(), 0);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->ContextID, nullptr);
    EXPECT_EQ(p->nInputs, 3u);
    EXPECT_EQ(p->nOutputs, 4u);
    EXPECT_EQ(p->Table, table.data());
    // Domain is the sample count minus one. The strides count table elements and run backwards:
    // opta[0] belongs to the last input and equals the 4 outputs, then 4 * 5 = 20 and 20 * 3 = 60
    // for the first input.
    const uint32_t samples[] = {2, 3, 5}, domain[] = {1, 2, 4}, strides[] = {4, 20, 60};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(p->nSamples[i], samples[i]);
        EXPECT_EQ(p->Domain[i], domain[i]);
        EXPECT_EQ(p->opta[i], strides[i]) << "stride " << i;
    }

    // This table is far smaller than a 17-point, 4-input grid needs. The record is inspected for
    // its fields and must not be used to interpolate.
    InterpPtr same(_kroComputeInterpParams(NULL, 17, 4, 3, table.data(), kroInterpFlagFloat));
    ASSERT_TRUE(same);
    for (int i = 0; i < 4; i++) EXPECT_EQ(same->Domain[i], 16u);
    // The highest stride belongs to the first input: 3 outputs times 17^3 nodes, or 14739
    // elements.
    EXPECT_EQ(same->opta[3], 3u * 17 * 17 * 17);
}

TEST_F(Interp, UnsupportedShapesAreRefusedWithTheirMessages)
{
    // Sixteen inputs is one more than the limit of 15.
    const uint32_t grid[16] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
    // One word stands for every table in this test. That works because no record built here is
    // ever interpolated.
    const uint16_t dummy[1] = {0};

    EXPECT_EQ(_kroComputeInterpParamsGrid(NULL, grid, 16, 3, dummy, 0), nullptr);
    EXPECT_EQ(g_error.code, (uint32_t)kroErrorRange);
    EXPECT_EQ(g_error.text, "Too many input channels (16 channels, max=15)");

    // With 4 inputs, 128 outputs are refused while 127 are accepted further down. Three inputs are
    // not held to that limit, as the 300-output case shows.
    EXPECT_EQ(_kroComputeInterpParams(NULL, 2, 4, 128, dummy, 0), nullptr);
    EXPECT_EQ(g_error.code, (uint32_t)kroErrorUnsupported);
    EXPECT_EQ(g_error.text, "Unsupported interpolation (4->128 channels)");

    EXPECT_EQ(_kroComputeInterpParams(NULL, 2, 9, 200, dummy, kroInterpFlagFloat), nullptr);
    EXPECT_EQ(g_error.text, "Unsupported interpolation (9->200 channels)");

    EXPECT_EQ(_kroComputeInterpParams(NULL, 2, 0, 3, dummy, 0), nullptr);
    EXPECT_EQ(g_error.text, "Unsupported interpolation (0->3 channels)");

    // A grid whose node offsets cannot be held in 32 bits.
    const uint32_t huge[2] = {0x10000, 0x10001};
    // The last node has index 65535 * 65537 + 65536 = 4295032831, which is above 2^32 - 1. An
    // unchecked product would wrap to a small offset and read the wrong node.
    EXPECT_EQ(_kroComputeInterpParamsGrid(NULL, huge, 2, 1, dummy, 0), nullptr);
    EXPECT_EQ(g_error.code, (uint32_t)kroErrorRange);

    // Clears the errors recorded by the refusals above, so the count checked below covers the two
    // accepted shapes alone.
    g_error = LastError();
    InterpPtr wide(_kroComputeInterpParams(NULL, 2, 4, 127, dummy, 0));
    EXPECT_TRUE(wide);
    InterpPtr wide3(_kroComputeInterpParams(NULL, 2, 3, 300, dummy, 0));
    EXPECT_TRUE(wide3);
    EXPECT_EQ(g_error.count, 0);

    // Freeing a null record must be harmless.
    _kroFreeInterpParams(NULL);
}

TEST_F(Interp, OneEntryTablesAndTopInputsGiveTheLastNodeExactly)
{
    // With one entry the domain is 0, so every input maps to the same node and there is no
    // neighbour to blend with. Both constants must come back exactly; 0.375 has an exact float
    // form.
    const uint16_t one16[1] = {12345};
    const float oneF[1] = {0.375f};
    InterpPtr p16(_kroComputeInterpParams(NULL, 1, 1, 1, one16, 0));
    InterpPtr pF(_kroComputeInterpParams(NULL, 1, 1, 1, oneF, kroInterpFlagFloat));
    ASSERT_TRUE(p16 && pF);
    for (uint16_t v : {0, 1, 0x8000, 0xFFFE, 0xFFFF}) {
        uint16_t out = 0;
        p16->Interpolation.Lerp16(&v, &out, p16.get());
        EXPECT_EQ(out, 12345) << "input " << v;
    }
    for (float v : {0.0f, 0.5f, 1.0f}) {
        float out = 0;
        pF->Interpolation.LerpFloat(&v, &out, pF.get());
        EXPECT_EQ(out, 0.375f) << "input " << v;
    }

    // A curved 3-input table: the top corner is returned bit for bit.
    const std::vector<uint32_t> grid = {5, 5, 5};
    // The sine lies in [-1, 1], and the 16-bit table maps it to [0, 65535] through 32767.5 +
    // 32767.5 * s. Neighbouring nodes differ, so blending in even a little of one would break the
    // exact comparison at the corner.
    auto curved = [](uint32_t o, const double* x, const uint32_t*) { return std::sin(1 + o + x[0] * 3 + x[1] * x[2]); };
    const std::vector<float> tf = Sample<float>(grid, 3, [&](uint32_t o, const double* x, const uint32_t* i) { return (float)curved(o, x, i); });
    const std::vector<uint16_t> tw = Sample<uint16_t>(grid, 3, [&](uint32_t o, const double* x, const uint32_t* i) {
        return (uint16_t)std::lround(32767.5 + 32767.5 * curved(o, x, i));
    });
    // Offset of the top corner's first output: 5^3 nodes times 3 outputs is 375 values, so the
    // last node starts at 372.
    const size_t last = tf.size() - 3;
    for (uint32_t flags : {0u, kroInterpFlagTrilinear}) {
        InterpPtr f = Build(grid, 3, tf.data(), flags | kroInterpFlagFloat);
        InterpPtr w = Build(grid, 3, tw.data(), flags);
        ASSERT_TRUE(f && w);
        // Inputs above 1, infinity included, must behave as 1 and not turn into a node index past
        // the table.
        for (float top : {1.0f, 1.5f, std::numeric_limits<float>::infinity()}) {
            const float in[3] = {top, top, top};
            float out[3];
            f->Interpolation.LerpFloat(in, out, f.get());
            for (int o = 0; o < 3; o++) EXPECT_EQ(out[o], tf[last + o]);
        }
        const uint16_t in[3] = {0xFFFF, 0xFFFF, 0xFFFF};
        uint16_t out[3];
        w->Interpolation.Lerp16(in, out, w.get());
        for (int o = 0; o < 3; o++) EXPECT_EQ(out[o], tw[last + o]);

        // Below the range, NaN and values under 1e-9 are all read as 0.
        const float zero[3] = {0, 0, 0};
        // The reference comes from the same routine at exactly 0, so the equality below tests how
        // the input is clamped and not how the node is read.
        float atZero[3];
        f->Interpolation.LerpFloat(zero, atZero, f.get());
        for (float low : {-0.5f, std::numeric_limits<float>::quiet_NaN(), 1e-10f}) {
            const float lin[3] = {low, low, low};
            float lout[3];
            f->Interpolation.LerpFloat(lin, lout, f.get());
            for (int o = 0; o < 3; o++) EXPECT_EQ(lout[o], atZero[o]) << "input " << low;
        }
    }
}

TEST(InterpRounding, HelpersRoundAndFloorAsDocumented)
{
    // Covers rounding to nearest, halves going up, and saturation at both ends: -0.4 must give 0
    // and 70000 must give 0xFFFF instead of wrapping.
    EXPECT_EQ(_kroRoundToWord(65534.6), 65535);
    EXPECT_EQ(_kroRoundToWord(-0.4), 0);
    EXPECT_EQ(_kroRoundToWord(0.49), 0);
    EXPECT_EQ(_kroRoundToWord(1.5), 2);
    EXPECT_EQ(_kroRoundToWord(70000.0), 0xFFFF);
    EXPECT_EQ(_kroRoundToWord(32767.49), 32767);

    // The argument is a 16-bit input already multiplied by the domain, here 0xFFFF on a 17-point
    // grid. The result is 16.16 fixed point, so 0x100000 is 16 << 16.
    EXPECT_EQ(_kroScaleToFixedDomain(65535 * 16), 0x100000); // node 16, rest 0
    EXPECT_EQ(_kroScaleToFixedDomain(0), 0);

    EXPECT_EQ(_kroFastFloor(2.75), 2);
    EXPECT_EQ(_kroFastFloor(3.0), 3);
    // Negative values tell a floor from a truncation, which would give -1 here and 0 for -0.25.
    EXPECT_EQ(_kroFastFloor(-1.5), -2);
    EXPECT_EQ(_kroFastFloor(-0.25), -1);
    EXPECT_EQ(_kroFloorToWord(1234.9), 1234);

    EXPECT_EQ(_kroClampUnitFloat(-0.5f), 0.0f);
    EXPECT_EQ(_kroClampUnitFloat(5e-10f), 0.0f);
    EXPECT_EQ(_kroClampUnitFloat(std::numeric_limits<float>::quiet_NaN()), 0.0f);
    EXPECT_EQ(_kroClampUnitFloat(1.25f), 1.0f);
    EXPECT_EQ(_kroClampUnitFloat(0.5f), 0.5f);

    // l + (h - l) a / 65536 rounded half up, for rises and falls across the whole range.
    EXPECT_EQ(_kroLinearInterp16(0x8000, 65535, 0), 32768); // 32767.5
    EXPECT_EQ(_kroLinearInterp16(0x8000, 0, 65535), 32768); // 32767.5
    EXPECT_EQ(_kroLinearInterp16(0xFFFF, 0, 65535), 65534); // 65534.00002
    EXPECT_EQ(_kroLinearInterp16(0xFFFF, 65535, 0), 1);     // 0.99998
    // The arguments are the weight, the low end and the high end, and weight 0 returns the low end
    // exactly. The weight is out of 65536, so 0xFFFF stops just short of the high end, as the two
    // cases above show.
    EXPECT_EQ(_kroLinearInterp16(0, 100, 200), 100);
}

// A factory that answers only for 3 inputs, with a routine that marks its output.
struct FactoryLog {
    int calls = 0;
    uint32_t in = 0, out = 0, flags = 0;
};
// The factory is a plain function with no user pointer, so its log has to be a global. Tests that
// register it reset the log first.
FactoryLog g_factory;

void MarkerFloat(const float[], float Output[], const kroInterpParams* p)
{
    // -42 lies outside the values of the tables used with it, so no built-in routine could produce
    // it by interpolation.
    for (uint32_t i = 0; i < p->nOutputs; i++) Output[i] = -42.0f;
}

kroInterpRoutine ThreeInputFactory(uint32_t nIn, uint32_t nOut, uint32_t flags)
{
    g_factory.calls++;
    g_factory.in = nIn;
    g_factory.out = nOut;
    g_factory.flags = flags;
    kroInterpRoutine r;
    // A null routine tells the engine that the factory declines. It also declines 3-input requests
    // without the float flag, since the marker writes floats.
    r.LerpFloat = (nIn == 3 && (flags & kroInterpFlagFloat)) ? MarkerFloat : NULL;
    return r;
}

kroInterpolationPlugin MakeInterpPlugin()
{
    kroInterpolationPlugin plugin;
    // Zeroes the whole struct so that no field holds an indeterminate value, then the header
    // fields identify the plug-in's kind and version.
    memset(&plugin, 0, sizeof plugin);
    plugin.base.Magic = kroPluginMagic;
    plugin.base.ExpectedVersion = KRO_ENGINE_VERSION;
    plugin.base.Type = kroPluginKindInterpolation;
    plugin.base.Next = NULL;
    plugin.InterpolatorsFactory = ThreeInputFactory;
    return plugin;
}

TEST_F(Interp, PluginFactoryIsAskedFirstAndNullFallsBack)
{
    g_factory = FactoryLog();
    kroInterpolationPlugin plugin = MakeInterpPlugin();
    ASSERT_TRUE(kroPlugin(&plugin));

    // Over 3 inputs the second output is x + y + z at the nodes: 0, 1, 1, 2, 1, 2, 2, 3. The
    // 2-input record below reads just the first four nodes of the same array.
    const float table[2 * 2 * 2 * 2] = {0, 0, 0, 1, 0, 1, 1, 2, 1, 1, 1, 2, 1, 2, 2, 3};
    InterpPtr three(_kroComputeInterpParams(NULL, 2, 3, 2, table, kroInterpFlagFloat | kroInterpFlagTrilinear));
    ASSERT_TRUE(three);
    EXPECT_EQ(g_factory.calls, 1);
    EXPECT_EQ(g_factory.in, 3u);
    EXPECT_EQ(g_factory.out, 2u);
    // The factory must receive the caller's flags complete, with both the float and the trilinear
    // bit.
    EXPECT_EQ(g_factory.flags, kroInterpFlagFloat | kroInterpFlagTrilinear);
    const float in3[3] = {0.5f, 0.5f, 0.5f};
    float out3[2] = {0, 0};
    three->Interpolation.LerpFloat(in3, out3, three.get());
    EXPECT_EQ(out3[0], -42.0f);

    // The factory declines 2 inputs: the built-in bilinear routine takes over.
    InterpPtr two(_kroComputeInterpParams(NULL, 2, 2, 2, table, kroInterpFlagFloat));
    ASSERT_TRUE(two);
    // The count rises although the factory declines: it is asked for each record, and the built-in
    // choice comes after.
    EXPECT_EQ(g_factory.calls, 2);
    const float in2[2] = {0.25f, 0.5f};
    float out2[2];
    two->Interpolation.LerpFloat(in2, out2, two.get());
    // Nodes (0,0)=(0,0) (0,1)=(0,1) (1,0)=(0,1) (1,1)=(1,2): out0 = x y, out1 = x + y.
    EXPECT_NEAR(out2[0], 0.125f, 1e-6);
    EXPECT_NEAR(out2[1], 0.75f, 1e-6);

    // Unregistering removes the factory.
    kroUnregisterPlugins();
    InterpPtr again(_kroComputeInterpParams(NULL, 2, 3, 2, table, kroInterpFlagFloat));
    ASSERT_TRUE(again);
    // The count stays at 2, so the removed factory was not called for this record.
    EXPECT_EQ(g_factory.calls, 2);
    again->Interpolation.LerpFloat(in3, out3, again.get());
    // The second output is the sum of the inputs, so three halves give 1.5, and the marker value
    // is gone.
    EXPECT_NEAR(out3[1], 1.5f, 1e-6);
}

TEST_F(Interp, ContextsCarryTheirOwnFactory)
{
    g_factory = FactoryLog();
    kroInterpolationPlugin plugin = MakeInterpPlugin();
    // Only the far corner is 1, so without the trilinear flag the centre gives min(0.5, 0.5, 0.5)
    // = 0.5. That is the value that shows the built-in routine ran.
    const float table[8] = {0, 0, 0, 0, 0, 0, 0, 1};

    kroContext withPlugin = kroCreateContext(&plugin, NULL);
    ASSERT_NE(withPlugin, nullptr);
    kroContext copy = kroDupContext(withPlugin, NULL);
    ASSERT_NE(copy, nullptr);
    ASSERT_TRUE(kroPlugin(&plugin)); // a factory on the global context does not reach new contexts
    kroContext plain = kroCreateContext(NULL, NULL);
    ASSERT_NE(plain, nullptr);
    // This clears the global context. The loop below then shows that withPlugin and its copy still
    // hold their own factory.
    kroUnregisterPlugins();

    const float in[3] = {0.5f, 0.5f, 0.5f};
    for (kroContext ctx : {withPlugin, copy, plain}) {
        InterpPtr p(_kroComputeInterpParams(ctx, 2, 3, 1, table, kroInterpFlagFloat));
        ASSERT_TRUE(p);
        EXPECT_EQ(p->ContextID, ctx);
        float out = 0;
        p->Interpolation.LerpFloat(in, &out, p.get());
        EXPECT_EQ(out, ctx == plain ? 0.5f : -42.0f);
    }

    // Resetting the kind on one context leaves its copy alone.
    ASSERT_TRUE(_kroRegisterInterpPlugin(withPlugin, NULL));
    InterpPtr reset(_kroComputeInterpParams(withPlugin, 2, 3, 1, table, kroInterpFlagFloat));
    InterpPtr kept(_kroComputeInterpParams(copy, 2, 3, 1, table, kroInterpFlagFloat));
    ASSERT_TRUE(reset && kept);
    float a = 0, b = 0;
    reset->Interpolation.LerpFloat(in, &a, reset.get());
    kept->Interpolation.LerpFloat(in, &b, kept.get());
    EXPECT_EQ(a, 0.5f);
    EXPECT_EQ(b, -42.0f);

    // The records carry their context in ContextID, so they are freed while it still exists. Left
    // to the holders' destructors, they would be freed after the contexts were deleted.
    reset.reset();
    kept.reset();
    kroDeleteContext(plain);
    kroDeleteContext(copy);
    kroDeleteContext(withPlugin);
}

} // namespace
