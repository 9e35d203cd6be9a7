// Byte and word layouts of the packed Y'CbCr formats, shared by the reference rows and
// the vector kernels.
#pragma once

namespace tvh::colour {

// Byte positions of Y0, Cb, Y1 and Cr in one 4-byte macropixel of packed 4:2:2.
struct Packed422 {
  int y0, cb, y1, cr;
};
constexpr Packed422 kLayoutYUY2{0, 1, 2, 3};
constexpr Packed422 kLayoutUYVY{1, 0, 3, 2};
constexpr Packed422 kLayoutYVYU{0, 3, 2, 1};
constexpr Packed422 kLayoutVYUY{1, 2, 3, 0};

// Packed 4:4:4 with alpha: byte positions of Y, Cb, Cr and A.
struct Packed444 {
  int y, cb, cr, a;
};
constexpr Packed444 kLayoutAYUV{1, 2, 3, 0};
constexpr Packed444 kLayoutVUYA{2, 1, 0, 3};

// Packed 4:2:2 of 16-bit words: word positions of Y0, Cb, Y1, Cr and the shift that
// moves the significant bits between the packed word and the right-aligned sample.
struct Packed422Words {
  int y0, cb, y1, cr, shift;
};
constexpr Packed422Words kLayoutY210{0, 1, 2, 3, 6};
constexpr Packed422Words kLayoutY216{0, 1, 2, 3, 0};
constexpr Packed422Words kLayoutV216{1, 0, 3, 2, 0};

}  // namespace tvh::colour
