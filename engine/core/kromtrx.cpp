// 3-vectors and row-major 3 x 3 matrices of doubles.
//
// A matrix times a vector multiplies the rows by the column vector. Every
// result is computed into a temporary first, so a result may alias an operand.

#include "kro_core.h"

#include <cmath>

namespace {

constexpr double kMatrixDetTolerance = 1.0e-4; // below this the matrix counts as singular
constexpr double kOneCode16 = 1.0 / 65535.0;   // one step of a 16-bit code

} // namespace

extern "C" {

void _kroVEC3init(kroVEC3* r, double x, double y, double z)
{
    r->n[0] = x;
    r->n[1] = y;
    r->n[2] = z;
}

void _kroVEC3minus(kroVEC3* r, const kroVEC3* a, const kroVEC3* b)
{
    _kroVEC3init(r, a->n[0] - b->n[0], a->n[1] - b->n[1], a->n[2] - b->n[2]);
}

void _kroVEC3cross(kroVEC3* r, const kroVEC3* u, const kroVEC3* v)
{
    const double x = u->n[1] * v->n[2] - v->n[1] * u->n[2];
    const double y = u->n[2] * v->n[0] - v->n[2] * u->n[0];
    const double z = u->n[0] * v->n[1] - v->n[0] * u->n[1];
    _kroVEC3init(r, x, y, z);
}

double _kroVEC3dot(const kroVEC3* u, const kroVEC3* v)
{
    return u->n[0] * v->n[0] + u->n[1] * v->n[1] + u->n[2] * v->n[2];
}

double _kroVEC3length(const kroVEC3* a)
{
    return std::sqrt(_kroVEC3dot(a, a));
}

double _kroVEC3distance(const kroVEC3* a, const kroVEC3* b)
{
    kroVEC3 d;
    _kroVEC3minus(&d, a, b);
    return _kroVEC3length(&d);
}

void _kroMAT3identity(kroMAT3* a)
{
    _kroVEC3init(&a->v[0], 1.0, 0.0, 0.0);
    _kroVEC3init(&a->v[1], 0.0, 1.0, 0.0);
    _kroVEC3init(&a->v[2], 0.0, 0.0, 1.0);
}

kroBool _kroNearlyEqual(double a, double b)
{
    return std::fabs(b - a) < kOneCode16;
}

kroBool _kroMAT3isIdentity(const kroMAT3* a)
{
    kroMAT3 ident;
    _kroMAT3identity(&ident);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            if (!_kroNearlyEqual(a->v[i].n[j], ident.v[i].n[j])) return FALSE;
    return TRUE;
}

void _kroMAT3per(kroMAT3* r, const kroMAT3* a, const kroMAT3* b)
{
    kroMAT3 t;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            t.v[i].n[j] = a->v[i].n[0] * b->v[0].n[j] + a->v[i].n[1] * b->v[1].n[j] + a->v[i].n[2] * b->v[2].n[j];
    *r = t;
}

kroBool _kroMAT3inverse(const kroMAT3* a, kroMAT3* b)
{
    const double a00 = a->v[0].n[0], a01 = a->v[0].n[1], a02 = a->v[0].n[2];
    const double a10 = a->v[1].n[0], a11 = a->v[1].n[1], a12 = a->v[1].n[2];
    const double a20 = a->v[2].n[0], a21 = a->v[2].n[1], a22 = a->v[2].n[2];

    const double c0 = a11 * a22 - a12 * a21;
    const double c1 = -a10 * a22 + a12 * a20;
    const double c2 = a10 * a21 - a11 * a20;

    const double det = a00 * c0 + a01 * c1 + a02 * c2;

    // A NaN or infinite determinant would hand back a matrix of NaNs; refuse it
    // the same way as a singular one.
    if (!std::isfinite(det) || !(std::fabs(det) >= kMatrixDetTolerance)) return FALSE;

    kroMAT3 t;
    t.v[0].n[0] = c0 / det;
    t.v[0].n[1] = (a02 * a21 - a01 * a22) / det;
    t.v[0].n[2] = (a01 * a12 - a02 * a11) / det;
    t.v[1].n[0] = c1 / det;
    t.v[1].n[1] = (a00 * a22 - a02 * a20) / det;
    t.v[1].n[2] = (a02 * a10 - a00 * a12) / det;
    t.v[2].n[0] = c2 / det;
    t.v[2].n[1] = (a01 * a20 - a00 * a21) / det;
    t.v[2].n[2] = (a00 * a11 - a01 * a10) / det;
    *b = t;
    return TRUE;
}

kroBool _kroMAT3solve(kroVEC3* x, const kroMAT3* a, const kroVEC3* b)
{
    kroMAT3 inv;
    if (!_kroMAT3inverse(a, &inv)) return FALSE;
    _kroMAT3eval(x, &inv, b);
    return TRUE;
}

void _kroMAT3eval(kroVEC3* r, const kroMAT3* a, const kroVEC3* v)
{
    const double x = a->v[0].n[0] * v->n[0] + a->v[0].n[1] * v->n[1] + a->v[0].n[2] * v->n[2];
    const double y = a->v[1].n[0] * v->n[0] + a->v[1].n[1] * v->n[1] + a->v[1].n[2] * v->n[2];
    const double z = a->v[2].n[0] * v->n[0] + a->v[2].n[1] * v->n[1] + a->v[2].n[2] * v->n[2];
    _kroVEC3init(r, x, y, z);
}

} // extern "C"
