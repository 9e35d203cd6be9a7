// Colour arithmetic of the colour stages: 3x3 matrices, the RGB to XYZ matrix of a set of
// primaries (SMPTE RP 177), the primaries conversion between two pictures and the
// Y'CbCr matrix of a pair of luma weights.
#pragma once

#include "colour/convert/picture.h"

namespace tvh::colour {

struct Matrix3 {
  float m[3][3];
};

Matrix3 Multiply(const Matrix3& a, const Matrix3& b);
Matrix3 Inverse(const Matrix3& a);  // adjugate over the determinant; no test for zero
float Determinant(const Matrix3& a);
Matrix3 Identity3();

// Rows X, Y, Z over R, G, B of the chromaticities xR, yR, xG, yG, xB, yB, xW, yW.
Matrix3 NormalisedPrimaryMatrix(const float chromaticities[8]);

// inverse(NPM of the destination) x NPM of the source; the identity for equal primaries.
Matrix3 PrimariesConversion(const ConvPicture& source, const ConvPicture& destination);

// Rows Y, Cb, Cr over R, G, B; Cb and Cr centred on 0.
Matrix3 YCbCrMatrix(float kr, float kb);

}  // namespace tvh::colour
