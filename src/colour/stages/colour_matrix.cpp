/*
 * Builds the 3x3 matrices that carry pixels between sets of primaries and between RGB and Y'CbCr.
 * Vectors are columns, so in a product the right-hand factor acts first. PrimariesConversion
 * chains two normalised primary matrices, from source RGB to XYZ and on to destination RGB, and
 * rests on Inverse, which is built from 2x2 minors.
 */
#include "colour/stages/colour_matrix.h"

#include <cmath>
#include <cstring>

namespace tvh::colour {

Matrix3 Identity3() {
  return Matrix3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
}

Matrix3 Multiply(const Matrix3& a, const Matrix3& b) {
  Matrix3 r{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
    }
  }
  return r;
}

namespace {
float Minor(const Matrix3& a, int row, int col) {
  float e[4];
  int n = 0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      if (i != row && j != col) e[n++] = a.m[i][j];
    }
  }
  return e[0] * e[3] - e[1] * e[2];
}
}  // namespace

float Determinant(const Matrix3& a) {
  return a.m[0][0] * Minor(a, 0, 0) - a.m[0][1] * Minor(a, 0, 1) + a.m[0][2] * Minor(a, 0, 2);
}

Matrix3 Inverse(const Matrix3& a) {
  const float det = Determinant(a);
  Matrix3 r{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const float cofactor = ((i + j) & 1 ? -1.0f : 1.0f) * Minor(a, i, j);
      // The indices are swapped because the adjugate is the transposed cofactor matrix.
      r.m[j][i] = cofactor / det;
    }
  }
  return r;
}

Matrix3 NormalisedPrimaryMatrix(const float c[8]) {
  Matrix3 p{};
  for (int j = 0; j < 3; ++j) {
    const float x = c[2 * j], y = c[2 * j + 1];
    p.m[0][j] = x, p.m[1][j] = y, p.m[2][j] = 1 - x - y;
  }
  const float w[3] = {c[6] / c[7], 1.0f, (1 - c[6] - c[7]) / c[7]};
  const Matrix3 inverse = Inverse(p);
  float s[3];
  // Solves p x s = w, so that once the columns are scaled by s, RGB (1, 1, 1) lands on the white
  // point with Y = 1.
  for (int i = 0; i < 3; ++i) s[i] = inverse.m[i][0] * w[0] + inverse.m[i][1] * w[1] + inverse.m[i][2] * w[2];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) p.m[i][j] *= s[j];
  }
  return p;
}

Matrix3 PrimariesConversion(const ConvPicture& source, const ConvPicture& destination) {
  // Equal chromaticities give the exact identity, without the rounding residue of an inversion.
  if (std::memcmp(source.chromaticities, destination.chromaticities, sizeof(source.chromaticities)) == 0)
    return Identity3();
  return Multiply(Inverse(NormalisedPrimaryMatrix(destination.chromaticities)),
                  NormalisedPrimaryMatrix(source.chromaticities));
}

Matrix3 YCbCrMatrix(float kr, float kb) {
  const float kg = 1 - kr - kb;
  // B - Y peaks at 1 - kb for pure blue; with kb = 0.0722 the scale 0.5 / 0.9278 = 0.5389 brings
  // Cb to -0.5..0.5.
  const float cbScale = 0.5f / std::fmax(std::fabs(kb), std::fabs(1 - kb));
  const float crScale = 0.5f / std::fmax(std::fabs(kr), std::fabs(1 - kr));
  return Matrix3{{{kr, kg, kb},
                  {cbScale * -kr, cbScale * -kg, cbScale * (1 - kb)},
                  {crScale * (1 - kr), crScale * -kg, crScale * -kb}}};
}

}  // namespace tvh::colour
