/*
 * Builds, multiplies, inverts and narrows column-major 4×4 matrices. Products and cofactors
 * address elements as (row, column) through operator(), while the builders and narrowed() copy the
 * sixteen numbers in storage order. The determinant and the inverse both start from the same
 * twelve 2×2 minors. Results are returned by value and the operands stay untouched.
 */
#include "Matrix4.hpp"

namespace velbo {

Matrix4 Matrix4::identity() {
    Matrix4 r;
    // The diagonal lies at 4·c + c, and the other numbers are already zero from the default
    // initialiser of m.
    r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1;
    return r;
}

Matrix4 Matrix4::columnMajor(std::span<const double, 16> numbers) {
    Matrix4 r;
    for (std::size_t i = 0; i < 16; ++i) r.m[i] = numbers[i];
    return r;
}

Matrix4 Matrix4::columns(Vec4 c0, Vec4 c1, Vec4 c2, Vec4 c3) {
    return {{c0.x, c0.y, c0.z, c0.w, c1.x, c1.y, c1.z, c1.w, c2.x, c2.y, c2.z, c2.w, c3.x, c3.y, c3.z, c3.w}};
}

Vec4 Matrix4::column(int c) const {
    // The column is not range-checked: c must be 0 to 3, or the pointer leaves the array.
    const double* p = &m[static_cast<std::size_t>(4 * c)];
    return {p[0], p[1], p[2], p[3]};
}

// With column vectors the right factor acts first: (a * b) * v equals a * (b * v) up to rounding.
Matrix4 operator*(const Matrix4& a, const Matrix4& b) {
    Matrix4 r;
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) sum += a(row, k) * b(k, c);
            r(row, c) = sum;
        }
    return r;
}

Vec4 operator*(const Matrix4& a, Vec4 v) {
    double in[4] = {v.x, v.y, v.z, v.w};
    double out[4] = {};
    for (int row = 0; row < 4; ++row)
        for (int k = 0; k < 4; ++k) out[row] += a(row, k) * in[k];
    return {out[0], out[1], out[2], out[3]};
}

namespace {

// The 2×2 minors of the top two and bottom two rows, shared by the determinant and
// the inverse.
struct Minors {
    // Both arrays run through the column pairs 01, 02, 03, 12, 13, 23; s takes them from rows 0
    // and 1, c from rows 2 and 3.
    double s[6], c[6];
    explicit Minors(const Matrix4& a) {
        s[0] = a(0, 0) * a(1, 1) - a(1, 0) * a(0, 1);
        s[1] = a(0, 0) * a(1, 2) - a(1, 0) * a(0, 2);
        s[2] = a(0, 0) * a(1, 3) - a(1, 0) * a(0, 3);
        s[3] = a(0, 1) * a(1, 2) - a(1, 1) * a(0, 2);
        s[4] = a(0, 1) * a(1, 3) - a(1, 1) * a(0, 3);
        s[5] = a(0, 2) * a(1, 3) - a(1, 2) * a(0, 3);
        c[5] = a(2, 2) * a(3, 3) - a(3, 2) * a(2, 3);
        c[4] = a(2, 1) * a(3, 3) - a(3, 1) * a(2, 3);
        c[3] = a(2, 1) * a(3, 2) - a(3, 1) * a(2, 2);
        c[2] = a(2, 0) * a(3, 3) - a(3, 0) * a(2, 3);
        c[1] = a(2, 0) * a(3, 2) - a(3, 0) * a(2, 2);
        c[0] = a(2, 0) * a(3, 1) - a(3, 0) * a(2, 1);
    }
    double determinant() const {
        // Each pair of columns meets its complement, s[i] with c[5 − i]. For a diagonal of 2, 3,
        // 4, 1 only s[0] = 6 and c[5] = 4 are non-zero, giving 24.
        return s[0] * c[5] - s[1] * c[4] + s[2] * c[3] + s[3] * c[2] - s[4] * c[1] + s[5] * c[0];
    }
};

} // namespace

double Matrix4::determinant() const { return Minors(*this).determinant(); }

Matrix4 Matrix4::inverse() const {
    const Matrix4& a = *this;
    Minors k(a);
    const double* s = k.s;
    const double* c = k.c;
    // One reciprocal scales all the cofactors. For the diagonal 2, 3, 4, 1 it is 1/24, and b(0, 0)
    // becomes 3 · 4 / 24 = 0.5.
    double d = 1 / k.determinant();
    Matrix4 b;
    // Result columns 0 and 1 use the minors c and columns 2 and 3 the minors s: a cofactor that
    // leaves out one of the top rows keeps both bottom rows whole, and the other way round.
    // Changing the pair order in Minors means changing every index here.
    b(0, 0) = (a(1, 1) * c[5] - a(1, 2) * c[4] + a(1, 3) * c[3]) * d;
    b(0, 1) = (-a(0, 1) * c[5] + a(0, 2) * c[4] - a(0, 3) * c[3]) * d;
    b(0, 2) = (a(3, 1) * s[5] - a(3, 2) * s[4] + a(3, 3) * s[3]) * d;
    b(0, 3) = (-a(2, 1) * s[5] + a(2, 2) * s[4] - a(2, 3) * s[3]) * d;
    b(1, 0) = (-a(1, 0) * c[5] + a(1, 2) * c[2] - a(1, 3) * c[1]) * d;
    b(1, 1) = (a(0, 0) * c[5] - a(0, 2) * c[2] + a(0, 3) * c[1]) * d;
    b(1, 2) = (-a(3, 0) * s[5] + a(3, 2) * s[2] - a(3, 3) * s[1]) * d;
    b(1, 3) = (a(2, 0) * s[5] - a(2, 2) * s[2] + a(2, 3) * s[1]) * d;
    b(2, 0) = (a(1, 0) * c[4] - a(1, 1) * c[2] + a(1, 3) * c[0]) * d;
    b(2, 1) = (-a(0, 0) * c[4] + a(0, 1) * c[2] - a(0, 3) * c[0]) * d;
    b(2, 2) = (a(3, 0) * s[4] - a(3, 1) * s[2] + a(3, 3) * s[0]) * d;
    b(2, 3) = (-a(2, 0) * s[4] + a(2, 1) * s[2] - a(2, 3) * s[0]) * d;
    b(3, 0) = (-a(1, 0) * c[3] + a(1, 1) * c[1] - a(1, 2) * c[0]) * d;
    b(3, 1) = (a(0, 0) * c[3] - a(0, 1) * c[1] + a(0, 2) * c[0]) * d;
    b(3, 2) = (-a(3, 0) * s[3] + a(3, 1) * s[1] - a(3, 2) * s[0]) * d;
    b(3, 3) = (a(2, 0) * s[3] - a(2, 1) * s[1] + a(2, 2) * s[0]) * d;
    return b;
}

Matrix4 Matrix4::transposed() const {
    Matrix4 r;
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row) r(row, c) = (*this)(c, row);
    return r;
}

std::array<float, 16> Matrix4::narrowed() const {
    std::array<float, 16> r;
    for (std::size_t i = 0; i < 16; ++i) r[i] = static_cast<float>(m[i]);
    return r;
}

} // namespace velbo
