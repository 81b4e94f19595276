// 3-vectors and 3 x 3 matrices.

#include "kro_profile.h"

#include <gtest/gtest.h>

namespace {

// Takes the elements in reading order: v[i] is row i and n[j] its column j, so the literals below
// look like the matrices on paper.
kroMAT3 Mat(double a00, double a01, double a02, double a10, double a11, double a12, double a20, double a21, double a22)
{
    kroMAT3 m;
    _kroVEC3init(&m.v[0], a00, a01, a02);
    _kroVEC3init(&m.v[1], a10, a11, a12);
    _kroVEC3init(&m.v[2], a20, a21, a22);
    return m;
}

// A tolerance of 0 asks for equal elements, which suits small integers and untouched results.
void ExpectMatNear(const kroMAT3& a, const kroMAT3& b, double tol)
{
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) EXPECT_NEAR(a.v[i].n[j], b.v[i].n[j], tol) << "element " << i << "," << j;
}

TEST(Vector3, ArithmeticMatchesClosedForms)
{
    kroVEC3 a, b, r;
    _kroVEC3init(&a, 1, 2, 3);
    _kroVEC3init(&b, 4, 6, 3);

    // The order is second operand minus third: b - a = (3, 4, 0).
    _kroVEC3minus(&r, &b, &a);
    EXPECT_EQ(r.n[0], 3);
    EXPECT_EQ(r.n[1], 4);
    EXPECT_EQ(r.n[2], 0);

    EXPECT_EQ(_kroVEC3dot(&a, &b), 4 + 12 + 9);
    EXPECT_DOUBLE_EQ(_kroVEC3distance(&a, &b), 5.0); // a 3-4-5 triangle
    EXPECT_DOUBLE_EQ(_kroVEC3length(&a), std::sqrt(14.0));

    // x cross y is z; the cross product is perpendicular to both factors.
    kroVEC3 x, y;
    _kroVEC3init(&x, 1, 0, 0);
    _kroVEC3init(&y, 0, 1, 0);
    _kroVEC3cross(&r, &x, &y);
    EXPECT_EQ(r.n[0], 0);
    EXPECT_EQ(r.n[1], 0);
    EXPECT_EQ(r.n[2], 1);
    _kroVEC3cross(&r, &a, &b);
    EXPECT_NEAR(_kroVEC3dot(&r, &a), 0, 1e-12);
    EXPECT_NEAR(_kroVEC3dot(&r, &b), 0, 1e-12);
    EXPECT_EQ(r.n[0], 2 * 3 - 3 * 6);

    // The result may be one of the operands.
    _kroVEC3cross(&a, &a, &b);
    EXPECT_EQ(a.n[0], r.n[0]);
    EXPECT_EQ(a.n[1], r.n[1]);
    EXPECT_EQ(a.n[2], r.n[2]);
}

// One step is 1/65535, about 1.53e-5, so 1e-5 passes and 2e-5 does not.
TEST(Matrix3, IdentityToleranceIsOneSixteenBitStep)
{
    kroMAT3 m;
    _kroMAT3identity(&m);
    EXPECT_TRUE(_kroMAT3isIdentity(&m));

    m.v[1].n[1] = 1 + 1e-5;
    EXPECT_TRUE(_kroMAT3isIdentity(&m));
    m.v[1].n[1] = 1 + 2e-5;
    EXPECT_FALSE(_kroMAT3isIdentity(&m));

    _kroMAT3identity(&m);
    // A negative error off the diagonal: the size of the difference counts, not its sign.
    m.v[0].n[2] = -2e-5;
    EXPECT_FALSE(_kroMAT3isIdentity(&m));

    EXPECT_TRUE(_kroNearlyEqual(0.5, 0.5 + 1e-5));
    EXPECT_FALSE(_kroNearlyEqual(0.5, 0.5 + 2e-5));
}

TEST(Matrix3, InverseOfKnownMatrix)
{
    // det = 1; the inverse is known exactly.
    const kroMAT3 a = Mat(2, 3, 1, 1, 2, 1, 1, 1, 1);
    const kroMAT3 expected = Mat(1, -2, 1, 0, 1, -1, -1, 1, 1);
    kroMAT3 inv;
    ASSERT_TRUE(_kroMAT3inverse(&a, &inv));
    ExpectMatNear(inv, expected, 1e-12);

    kroMAT3 prod;
    _kroMAT3per(&prod, &a, &inv);
    EXPECT_TRUE(_kroMAT3isIdentity(&prod));

    // In place.
    kroMAT3 b = a;
    // Every element must be read before the first is overwritten.
    ASSERT_TRUE(_kroMAT3inverse(&b, &b));
    ExpectMatNear(b, expected, 1e-12);
}

TEST(Matrix3, NearlySingularAndNonFiniteMatricesAreRefused)
{
    // A failed inversion must leave its output alone, so r starts from values no inverse here
    // produces.
    const kroMAT3 sentinel = Mat(7, 7, 7, 7, 7, 7, 7, 7, 7);
    struct Case {
        const char* what;
        kroMAT3 m;
    };
    const Case cases[] = {
        {"determinant 5e-5", Mat(5e-5, 0, 0, 0, 1, 0, 0, 0, 1)},
        {"rank 2", Mat(1, 2, 3, 2, 4, 6, 0, 0, 1)},
        {"zero", Mat(0, 0, 0, 0, 0, 0, 0, 0, 0)},
        {"NaN element", Mat(NAN, 0, 0, 0, 1, 0, 0, 0, 1)},
        {"infinite element", Mat(INFINITY, 0, 0, 0, 1, 0, 0, 0, 1)},
    };
    for (const Case& c : cases) {
        kroMAT3 r = sentinel;
        // The limit lies between 5e-5, refused here, and 2e-4, accepted below. NaN needs care,
        // because it compares false with any limit and would slip past a plain "too small" test.
        EXPECT_FALSE(_kroMAT3inverse(&c.m, &r)) << c.what;
        ExpectMatNear(r, sentinel, 0); // untouched
        kroVEC3 b, x;
        _kroVEC3init(&b, 1, 1, 1);
        EXPECT_FALSE(_kroMAT3solve(&x, &c.m, &b)) << c.what;
    }

    // Determinant 2e-4 is still invertible.
    const kroMAT3 small = Mat(2e-4, 0, 0, 0, 1, 0, 0, 0, 1);
    kroMAT3 r;
    ASSERT_TRUE(_kroMAT3inverse(&small, &r));
    EXPECT_NEAR(r.v[0].n[0], 5000, 1e-9);
}

TEST(Matrix3, ProductEvalAndSolve)
{
    const kroMAT3 a = Mat(1, 2, 0, 0, 1, 0, 3, 0, 1);
    const kroMAT3 b = Mat(0, 1, 0, 1, 0, 0, 0, 0, 2);
    kroMAT3 r;
    _kroMAT3per(&r, &a, &b);
    // Row 2 of a is (3, 0, 1), which picks 3 x row 0 + row 2 of b = (0, 3, 2). The factors do not
    // commute, so swapping them would fail.
    ExpectMatNear(r, Mat(2, 1, 0, 1, 0, 0, 0, 3, 2), 0);

    // Aliased result.
    kroMAT3 c = a;
    _kroMAT3per(&c, &c, &b);
    ExpectMatNear(c, r, 0);

    kroVEC3 v, out;
    _kroVEC3init(&v, 1, 2, 3);
    // 1 + 2 x 2 = 5, then 2, then 3 x 1 + 3 = 6.
    _kroMAT3eval(&out, &a, &v); // rows times the column vector
    EXPECT_EQ(out.n[0], 5);
    EXPECT_EQ(out.n[1], 2);
    EXPECT_EQ(out.n[2], 6);

    // Solve gives back v from a v.
    kroVEC3 x;
    ASSERT_TRUE(_kroMAT3solve(&x, &a, &out));
    EXPECT_NEAR(x.n[0], 1, 1e-12);
    EXPECT_NEAR(x.n[1], 2, 1e-12);
    EXPECT_NEAR(x.n[2], 3, 1e-12);
}

} // namespace
