// The names of the X'Y'Z' row kernels and of their alignment variants (see kVariantTags).
#pragma once

#include "colour/simd/vector_kernels.h"

namespace tvh::colour::simd {

// Holds the text by which the X'Y'Z' row kernels and their alignment variants are known: the
// kernel's own name first, then six variant names made of that name and a slot's tag. The six keep
// one order throughout, source form first and destination form second, so a name's place is 3 x
// (source unaligned) + destination, with 0 for aligned, 1 for streaming and 2 for unaligned.
// SrcUaDstNt is thus at 3 + 1 = 4. The strings are plain data with no logic to check them, so a
// misplaced entry would compile and merely label a variant wrongly.
inline constexpr KernelNames kBGRA_to_PXY8_Fixed = {
    "RowConvert_BGRA_to_PXY8_Fixed",
    {"RowConvert_BGRA_to_PXY8_Fixed_SrcAlDstAl", "RowConvert_BGRA_to_PXY8_Fixed_SrcAlDstNt",
     "RowConvert_BGRA_to_PXY8_Fixed_SrcAlDstUa", "RowConvert_BGRA_to_PXY8_Fixed_SrcUaDstAl",
     "RowConvert_BGRA_to_PXY8_Fixed_SrcUaDstNt", "RowConvert_BGRA_to_PXY8_Fixed_SrcUaDstUa"}};
// Fixed and Float rows of one pair are separate kernels, so they need separate names; the block at
// the end of the stem is all that tells them apart. The stem is spelled eight times in an entry,
// once in the constant, once alone and six times with a tag, and a rename has to reach all eight.
inline constexpr KernelNames kBGRA_to_PXY8_Float = {
    "RowConvert_BGRA_to_PXY8_Float",
    {"RowConvert_BGRA_to_PXY8_Float_SrcAlDstAl", "RowConvert_BGRA_to_PXY8_Float_SrcAlDstNt",
     "RowConvert_BGRA_to_PXY8_Float_SrcAlDstUa", "RowConvert_BGRA_to_PXY8_Float_SrcUaDstAl",
     "RowConvert_BGRA_to_PXY8_Float_SrcUaDstNt", "RowConvert_BGRA_to_PXY8_Float_SrcUaDstUa"}};
// BGRA and ARGB have entries of their own in both directions, so a log or test that prints the
// name shows which of the two layouts a row was written for.
inline constexpr KernelNames kARGB_to_PXY8_Fixed = {
    "RowConvert_ARGB_to_PXY8_Fixed",
    {"RowConvert_ARGB_to_PXY8_Fixed_SrcAlDstAl", "RowConvert_ARGB_to_PXY8_Fixed_SrcAlDstNt",
     "RowConvert_ARGB_to_PXY8_Fixed_SrcAlDstUa", "RowConvert_ARGB_to_PXY8_Fixed_SrcUaDstAl",
     "RowConvert_ARGB_to_PXY8_Fixed_SrcUaDstNt", "RowConvert_ARGB_to_PXY8_Fixed_SrcUaDstUa"}};
// The tags speak of the vector loads and stores only. SrcAlDstUa and SrcUaDstAl of this row do the
// same arithmetic and give the same bytes, so a difference between variants of one stem points at
// the load or store form and not at the matrix.
inline constexpr KernelNames kARGB_to_PXY8_Float = {
    "RowConvert_ARGB_to_PXY8_Float",
    {"RowConvert_ARGB_to_PXY8_Float_SrcAlDstAl", "RowConvert_ARGB_to_PXY8_Float_SrcAlDstNt",
     "RowConvert_ARGB_to_PXY8_Float_SrcAlDstUa", "RowConvert_ARGB_to_PXY8_Float_SrcUaDstAl",
     "RowConvert_ARGB_to_PXY8_Float_SrcUaDstNt", "RowConvert_ARGB_to_PXY8_Float_SrcUaDstUa"}};
// The pair in a stem is one of those the kernel serves, not necessarily the only one. To learn
// which formats reach a kernel, read the records of its VectorKernelSet and not this string.
inline constexpr KernelNames kR555_to_PXY8_Fixed = {
    "RowConvert_R555_to_PXY8_Fixed",
    {"RowConvert_R555_to_PXY8_Fixed_SrcAlDstAl", "RowConvert_R555_to_PXY8_Fixed_SrcAlDstNt",
     "RowConvert_R555_to_PXY8_Fixed_SrcAlDstUa", "RowConvert_R555_to_PXY8_Fixed_SrcUaDstAl",
     "RowConvert_R555_to_PXY8_Fixed_SrcUaDstNt", "RowConvert_R555_to_PXY8_Fixed_SrcUaDstUa"}};
// A streaming store on x86 needs an aligned address just as an aligned store does, so both DstNt
// names stand for variants that may be used only with aligned destination lines, whatever the
// source alignment.
inline constexpr KernelNames kR555_to_PXY8_Float = {
    "RowConvert_R555_to_PXY8_Float",
    {"RowConvert_R555_to_PXY8_Float_SrcAlDstAl", "RowConvert_R555_to_PXY8_Float_SrcAlDstNt",
     "RowConvert_R555_to_PXY8_Float_SrcAlDstUa", "RowConvert_R555_to_PXY8_Float_SrcUaDstAl",
     "RowConvert_R555_to_PXY8_Float_SrcUaDstNt", "RowConvert_R555_to_PXY8_Float_SrcUaDstUa"}};
// R555 and R565 differ by one character, and so do their strings. When an entry is copied to make
// another, a leftover digit still compiles and would give two kernels the same name, against the
// rule that names are unique.
inline constexpr KernelNames kR565_to_PXY8_Fixed = {
    "RowConvert_R565_to_PXY8_Fixed",
    {"RowConvert_R565_to_PXY8_Fixed_SrcAlDstAl", "RowConvert_R565_to_PXY8_Fixed_SrcAlDstNt",
     "RowConvert_R565_to_PXY8_Fixed_SrcAlDstUa", "RowConvert_R565_to_PXY8_Fixed_SrcUaDstAl",
     "RowConvert_R565_to_PXY8_Fixed_SrcUaDstNt", "RowConvert_R565_to_PXY8_Fixed_SrcUaDstUa"}};
// The constants are inline, so the header can be included in several source files and they still
// share one object for each entry, with no separate definition to keep in step.
inline constexpr KernelNames kR565_to_PXY8_Float = {
    "RowConvert_R565_to_PXY8_Float",
    {"RowConvert_R565_to_PXY8_Float_SrcAlDstAl", "RowConvert_R565_to_PXY8_Float_SrcAlDstNt",
     "RowConvert_R565_to_PXY8_Float_SrcAlDstUa", "RowConvert_R565_to_PXY8_Float_SrcUaDstAl",
     "RowConvert_R565_to_PXY8_Float_SrcUaDstNt", "RowConvert_R565_to_PXY8_Float_SrcUaDstUa"}};
// RGB3 and BGR3 are distinct stems with the letters reversed; the source order is part of the
// name, so the two must not be swapped when a kernel is bound to its entry.
inline constexpr KernelNames kRGB3_to_PXY8_Fixed = {
    "RowConvert_RGB3_to_PXY8_Fixed",
    {"RowConvert_RGB3_to_PXY8_Fixed_SrcAlDstAl", "RowConvert_RGB3_to_PXY8_Fixed_SrcAlDstNt",
     "RowConvert_RGB3_to_PXY8_Fixed_SrcAlDstUa", "RowConvert_RGB3_to_PXY8_Fixed_SrcUaDstAl",
     "RowConvert_RGB3_to_PXY8_Fixed_SrcUaDstNt", "RowConvert_RGB3_to_PXY8_Fixed_SrcUaDstUa"}};
inline constexpr KernelNames kRGB3_to_PXY8_Float = {
    "RowConvert_RGB3_to_PXY8_Float",
    {"RowConvert_RGB3_to_PXY8_Float_SrcAlDstAl", "RowConvert_RGB3_to_PXY8_Float_SrcAlDstNt",
     "RowConvert_RGB3_to_PXY8_Float_SrcAlDstUa", "RowConvert_RGB3_to_PXY8_Float_SrcUaDstAl",
     "RowConvert_RGB3_to_PXY8_Float_SrcUaDstNt", "RowConvert_RGB3_to_PXY8_Float_SrcUaDstUa"}};
// BGR4 here and BGR3 in the next pair lead to the same destination but are named apart. Their line
// shape is not in the name; it is carried by srcBytes in the VectorKernelSet.
inline constexpr KernelNames kBGR4_to_PXY8_Fixed = {
    "RowConvert_BGR4_to_PXY8_Fixed",
    {"RowConvert_BGR4_to_PXY8_Fixed_SrcAlDstAl", "RowConvert_BGR4_to_PXY8_Fixed_SrcAlDstNt",
     "RowConvert_BGR4_to_PXY8_Fixed_SrcAlDstUa", "RowConvert_BGR4_to_PXY8_Fixed_SrcUaDstAl",
     "RowConvert_BGR4_to_PXY8_Fixed_SrcUaDstNt", "RowConvert_BGR4_to_PXY8_Fixed_SrcUaDstUa"}};
inline constexpr KernelNames kBGR4_to_PXY8_Float = {
    "RowConvert_BGR4_to_PXY8_Float",
    {"RowConvert_BGR4_to_PXY8_Float_SrcAlDstAl", "RowConvert_BGR4_to_PXY8_Float_SrcAlDstNt",
     "RowConvert_BGR4_to_PXY8_Float_SrcAlDstUa", "RowConvert_BGR4_to_PXY8_Float_SrcUaDstAl",
     "RowConvert_BGR4_to_PXY8_Float_SrcUaDstNt", "RowConvert_BGR4_to_PXY8_Float_SrcUaDstUa"}};
// BGR3 goes to two destinations, PXY8 here and XYZ8 in the following pair. The destination is
// therefore needed to tell the stems apart, and the source format alone does not identify a
// kernel.
inline constexpr KernelNames kBGR3_to_PXY8_Fixed = {
    "RowConvert_BGR3_to_PXY8_Fixed",
    {"RowConvert_BGR3_to_PXY8_Fixed_SrcAlDstAl", "RowConvert_BGR3_to_PXY8_Fixed_SrcAlDstNt",
     "RowConvert_BGR3_to_PXY8_Fixed_SrcAlDstUa", "RowConvert_BGR3_to_PXY8_Fixed_SrcUaDstAl",
     "RowConvert_BGR3_to_PXY8_Fixed_SrcUaDstNt", "RowConvert_BGR3_to_PXY8_Fixed_SrcUaDstUa"}};
inline constexpr KernelNames kBGR3_to_PXY8_Float = {
    "RowConvert_BGR3_to_PXY8_Float",
    {"RowConvert_BGR3_to_PXY8_Float_SrcAlDstAl", "RowConvert_BGR3_to_PXY8_Float_SrcAlDstNt",
     "RowConvert_BGR3_to_PXY8_Float_SrcAlDstUa", "RowConvert_BGR3_to_PXY8_Float_SrcUaDstAl",
     "RowConvert_BGR3_to_PXY8_Float_SrcUaDstNt", "RowConvert_BGR3_to_PXY8_Float_SrcUaDstUa"}};
// The destination is XYZ8 and not PXY8 as in the pair before. Because the rest of the string is
// the same, this is the part to check first when a BGR3 kernel reports an unexpected name.
inline constexpr KernelNames kBGR3_to_XYZ8_Fixed = {
    "RowConvert_BGR3_to_XYZ8_Fixed",
    {"RowConvert_BGR3_to_XYZ8_Fixed_SrcAlDstAl", "RowConvert_BGR3_to_XYZ8_Fixed_SrcAlDstNt",
     "RowConvert_BGR3_to_XYZ8_Fixed_SrcAlDstUa", "RowConvert_BGR3_to_XYZ8_Fixed_SrcUaDstAl",
     "RowConvert_BGR3_to_XYZ8_Fixed_SrcUaDstNt", "RowConvert_BGR3_to_XYZ8_Fixed_SrcUaDstUa"}};
inline constexpr KernelNames kBGR3_to_XYZ8_Float = {
    "RowConvert_BGR3_to_XYZ8_Float",
    {"RowConvert_BGR3_to_XYZ8_Float_SrcAlDstAl", "RowConvert_BGR3_to_XYZ8_Float_SrcAlDstNt",
     "RowConvert_BGR3_to_XYZ8_Float_SrcAlDstUa", "RowConvert_BGR3_to_XYZ8_Float_SrcUaDstAl",
     "RowConvert_BGR3_to_XYZ8_Float_SrcUaDstNt", "RowConvert_BGR3_to_XYZ8_Float_SrcUaDstUa"}};
// R24P follows the pattern of BGR3: a Fixed and a Float row into PXY8, then the same two into
// XYZ8, which makes four stems for one source format.
inline constexpr KernelNames kR24P_to_PXY8_Fixed = {
    "RowConvert_R24P_to_PXY8_Fixed",
    {"RowConvert_R24P_to_PXY8_Fixed_SrcAlDstAl", "RowConvert_R24P_to_PXY8_Fixed_SrcAlDstNt",
     "RowConvert_R24P_to_PXY8_Fixed_SrcAlDstUa", "RowConvert_R24P_to_PXY8_Fixed_SrcUaDstAl",
     "RowConvert_R24P_to_PXY8_Fixed_SrcUaDstNt", "RowConvert_R24P_to_PXY8_Fixed_SrcUaDstUa"}};
inline constexpr KernelNames kR24P_to_PXY8_Float = {
    "RowConvert_R24P_to_PXY8_Float",
    {"RowConvert_R24P_to_PXY8_Float_SrcAlDstAl", "RowConvert_R24P_to_PXY8_Float_SrcAlDstNt",
     "RowConvert_R24P_to_PXY8_Float_SrcAlDstUa", "RowConvert_R24P_to_PXY8_Float_SrcUaDstAl",
     "RowConvert_R24P_to_PXY8_Float_SrcUaDstNt", "RowConvert_R24P_to_PXY8_Float_SrcUaDstUa"}};
// With its source and destination exchanged this stem becomes RowConvert_XYZ8_to_R24P_Fixed,
// another kernel further down. Direction is given only by the order around "_to_", so a search for
// both format names finds rows of both directions.
inline constexpr KernelNames kR24P_to_XYZ8_Fixed = {
    "RowConvert_R24P_to_XYZ8_Fixed",
    {"RowConvert_R24P_to_XYZ8_Fixed_SrcAlDstAl", "RowConvert_R24P_to_XYZ8_Fixed_SrcAlDstNt",
     "RowConvert_R24P_to_XYZ8_Fixed_SrcAlDstUa", "RowConvert_R24P_to_XYZ8_Fixed_SrcUaDstAl",
     "RowConvert_R24P_to_XYZ8_Fixed_SrcUaDstNt", "RowConvert_R24P_to_XYZ8_Fixed_SrcUaDstUa"}};
inline constexpr KernelNames kR24P_to_XYZ8_Float = {
    "RowConvert_R24P_to_XYZ8_Float",
    {"RowConvert_R24P_to_XYZ8_Float_SrcAlDstAl", "RowConvert_R24P_to_XYZ8_Float_SrcAlDstNt",
     "RowConvert_R24P_to_XYZ8_Float_SrcAlDstUa", "RowConvert_R24P_to_XYZ8_Float_SrcUaDstAl",
     "RowConvert_R24P_to_XYZ8_Float_SrcUaDstNt", "RowConvert_R24P_to_XYZ8_Float_SrcUaDstUa"}};
// The block names the matrix arithmetic and not the sample type of the lines, so B32F has a Fixed
// row as well as a Float one.
inline constexpr KernelNames kB32F_to_PXY8_Fixed = {
    "RowConvert_B32F_to_PXY8_Fixed",
    {"RowConvert_B32F_to_PXY8_Fixed_SrcAlDstAl", "RowConvert_B32F_to_PXY8_Fixed_SrcAlDstNt",
     "RowConvert_B32F_to_PXY8_Fixed_SrcAlDstUa", "RowConvert_B32F_to_PXY8_Fixed_SrcUaDstAl",
     "RowConvert_B32F_to_PXY8_Fixed_SrcUaDstNt", "RowConvert_B32F_to_PXY8_Fixed_SrcUaDstUa"}};
inline constexpr KernelNames kB32F_to_PXY8_Float = {
    "RowConvert_B32F_to_PXY8_Float",
    {"RowConvert_B32F_to_PXY8_Float_SrcAlDstAl", "RowConvert_B32F_to_PXY8_Float_SrcAlDstNt",
     "RowConvert_B32F_to_PXY8_Float_SrcAlDstUa", "RowConvert_B32F_to_PXY8_Float_SrcUaDstAl",
     "RowConvert_B32F_to_PXY8_Float_SrcUaDstNt", "RowConvert_B32F_to_PXY8_Float_SrcUaDstUa"}};
// Only a Fixed name stands here for R48P to PXY16, so code that derives a Float name from a Fixed
// one by swapping the last word would find no partner for this stem.
inline constexpr KernelNames kR48P_to_PXY16_Fixed = {
    "RowConvert_R48P_to_PXY16_Fixed",
    {"RowConvert_R48P_to_PXY16_Fixed_SrcAlDstAl", "RowConvert_R48P_to_PXY16_Fixed_SrcAlDstNt",
     "RowConvert_R48P_to_PXY16_Fixed_SrcAlDstUa", "RowConvert_R48P_to_PXY16_Fixed_SrcUaDstAl",
     "RowConvert_R48P_to_PXY16_Fixed_SrcUaDstNt", "RowConvert_R48P_to_PXY16_Fixed_SrcUaDstUa"}};
// The counterpart for 12 bits has only a Float name, and from a different source, R36P. This entry
// and the one before are therefore two unrelated stems and not the Fixed and Float halves of one
// pair as in the entries above.
inline constexpr KernelNames kR36P_to_PXY12_Float = {
    "RowConvert_R36P_to_PXY12_Float",
    {"RowConvert_R36P_to_PXY12_Float_SrcAlDstAl", "RowConvert_R36P_to_PXY12_Float_SrcAlDstNt",
     "RowConvert_R36P_to_PXY12_Float_SrcAlDstUa", "RowConvert_R36P_to_PXY12_Float_SrcUaDstAl",
     "RowConvert_R36P_to_PXY12_Float_SrcUaDstNt", "RowConvert_R36P_to_PXY12_Float_SrcUaDstUa"}};
// From here the sources are Y'CbCr and not RGB. The naming rule does not change with the colour
// family: the stem gives source, destination and arithmetic, and the parameter block is found in
// the params field of the set.
inline constexpr KernelNames kVUYA_to_XYZ8_Fixed = {
    "RowConvert_VUYA_to_XYZ8_Fixed",
    {"RowConvert_VUYA_to_XYZ8_Fixed_SrcAlDstAl", "RowConvert_VUYA_to_XYZ8_Fixed_SrcAlDstNt",
     "RowConvert_VUYA_to_XYZ8_Fixed_SrcAlDstUa", "RowConvert_VUYA_to_XYZ8_Fixed_SrcUaDstAl",
     "RowConvert_VUYA_to_XYZ8_Fixed_SrcUaDstNt", "RowConvert_VUYA_to_XYZ8_Fixed_SrcUaDstUa"}};
inline constexpr KernelNames kVUYA_to_XYZ8_Float = {
    "RowConvert_VUYA_to_XYZ8_Float",
    {"RowConvert_VUYA_to_XYZ8_Float_SrcAlDstAl", "RowConvert_VUYA_to_XYZ8_Float_SrcAlDstNt",
     "RowConvert_VUYA_to_XYZ8_Float_SrcAlDstUa", "RowConvert_VUYA_to_XYZ8_Float_SrcUaDstAl",
     "RowConvert_VUYA_to_XYZ8_Float_SrcUaDstNt", "RowConvert_VUYA_to_XYZ8_Float_SrcUaDstUa"}};
// VUYA reaches PXY8 as well as XYZ8. Unlike BGR3 and R24P above, the XYZ8 pair comes first here,
// so the position of an entry in the list tells nothing about its destination.
inline constexpr KernelNames kVUYA_to_PXY8_Fixed = {
    "RowConvert_VUYA_to_PXY8_Fixed",
    {"RowConvert_VUYA_to_PXY8_Fixed_SrcAlDstAl", "RowConvert_VUYA_to_PXY8_Fixed_SrcAlDstNt",
     "RowConvert_VUYA_to_PXY8_Fixed_SrcAlDstUa", "RowConvert_VUYA_to_PXY8_Fixed_SrcUaDstAl",
     "RowConvert_VUYA_to_PXY8_Fixed_SrcUaDstNt", "RowConvert_VUYA_to_PXY8_Fixed_SrcUaDstUa"}};
inline constexpr KernelNames kVUYA_to_PXY8_Float = {
    "RowConvert_VUYA_to_PXY8_Float",
    {"RowConvert_VUYA_to_PXY8_Float_SrcAlDstAl", "RowConvert_VUYA_to_PXY8_Float_SrcAlDstNt",
     "RowConvert_VUYA_to_PXY8_Float_SrcAlDstUa", "RowConvert_VUYA_to_PXY8_Float_SrcUaDstAl",
     "RowConvert_VUYA_to_PXY8_Float_SrcUaDstNt", "RowConvert_VUYA_to_PXY8_Float_SrcUaDstUa"}};
// AYUV has the same letters as VUYA in the reverse order and is a separate source. Both lead to
// PXY8 with the same blocks, so the first format in the string is the only difference between the
// two pairs of names.
inline constexpr KernelNames kAYUV_to_PXY8_Fixed = {
    "RowConvert_AYUV_to_PXY8_Fixed",
    {"RowConvert_AYUV_to_PXY8_Fixed_SrcAlDstAl", "RowConvert_AYUV_to_PXY8_Fixed_SrcAlDstNt",
     "RowConvert_AYUV_to_PXY8_Fixed_SrcAlDstUa", "RowConvert_AYUV_to_PXY8_Fixed_SrcUaDstAl",
     "RowConvert_AYUV_to_PXY8_Fixed_SrcUaDstNt", "RowConvert_AYUV_to_PXY8_Fixed_SrcUaDstUa"}};
inline constexpr KernelNames kAYUV_to_PXY8_Float = {
    "RowConvert_AYUV_to_PXY8_Float",
    {"RowConvert_AYUV_to_PXY8_Float_SrcAlDstAl", "RowConvert_AYUV_to_PXY8_Float_SrcAlDstNt",
     "RowConvert_AYUV_to_PXY8_Float_SrcAlDstUa", "RowConvert_AYUV_to_PXY8_Float_SrcUaDstAl",
     "RowConvert_AYUV_to_PXY8_Float_SrcUaDstNt", "RowConvert_AYUV_to_PXY8_Float_SrcUaDstUa"}};
// Read the digits with care: 444 belongs to the source format and the 8 to the destination.
// Neither is a granularity; the pixels handled per step are given by the set.
inline constexpr KernelNames kI444_to_XYZ8_Fixed = {
    "RowConvert_I444_to_XYZ8_Fixed",
    {"RowConvert_I444_to_XYZ8_Fixed_SrcAlDstAl", "RowConvert_I444_to_XYZ8_Fixed_SrcAlDstNt",
     "RowConvert_I444_to_XYZ8_Fixed_SrcAlDstUa", "RowConvert_I444_to_XYZ8_Fixed_SrcUaDstAl",
     "RowConvert_I444_to_XYZ8_Fixed_SrcUaDstNt", "RowConvert_I444_to_XYZ8_Fixed_SrcUaDstUa"}};
inline constexpr KernelNames kI444_to_XYZ8_Float = {
    "RowConvert_I444_to_XYZ8_Float",
    {"RowConvert_I444_to_XYZ8_Float_SrcAlDstAl", "RowConvert_I444_to_XYZ8_Float_SrcAlDstNt",
     "RowConvert_I444_to_XYZ8_Float_SrcAlDstUa", "RowConvert_I444_to_XYZ8_Float_SrcUaDstAl",
     "RowConvert_I444_to_XYZ8_Float_SrcUaDstNt", "RowConvert_I444_to_XYZ8_Float_SrcUaDstUa"}};
// I444 has both destinations, as VUYA has, and likewise lists XYZ8 before PXY8.
inline constexpr KernelNames kI444_to_PXY8_Fixed = {
    "RowConvert_I444_to_PXY8_Fixed",
    {"RowConvert_I444_to_PXY8_Fixed_SrcAlDstAl", "RowConvert_I444_to_PXY8_Fixed_SrcAlDstNt",
     "RowConvert_I444_to_PXY8_Fixed_SrcAlDstUa", "RowConvert_I444_to_PXY8_Fixed_SrcUaDstAl",
     "RowConvert_I444_to_PXY8_Fixed_SrcUaDstNt", "RowConvert_I444_to_PXY8_Fixed_SrcUaDstUa"}};
inline constexpr KernelNames kI444_to_PXY8_Float = {
    "RowConvert_I444_to_PXY8_Float",
    {"RowConvert_I444_to_PXY8_Float_SrcAlDstAl", "RowConvert_I444_to_PXY8_Float_SrcAlDstNt",
     "RowConvert_I444_to_PXY8_Float_SrcAlDstUa", "RowConvert_I444_to_PXY8_Float_SrcUaDstAl",
     "RowConvert_I444_to_PXY8_Float_SrcUaDstNt", "RowConvert_I444_to_PXY8_Float_SrcUaDstUa"}};
// As with B32F, Fixed stands beside a source whose lines are not described by that word. The block
// must not be taken as a hint for srcBytes when a kernel test lays out its lines.
inline constexpr KernelNames kY32F_to_PXY8_Fixed = {
    "RowConvert_Y32F_to_PXY8_Fixed",
    {"RowConvert_Y32F_to_PXY8_Fixed_SrcAlDstAl", "RowConvert_Y32F_to_PXY8_Fixed_SrcAlDstNt",
     "RowConvert_Y32F_to_PXY8_Fixed_SrcAlDstUa", "RowConvert_Y32F_to_PXY8_Fixed_SrcUaDstAl",
     "RowConvert_Y32F_to_PXY8_Fixed_SrcUaDstNt", "RowConvert_Y32F_to_PXY8_Fixed_SrcUaDstUa"}};
inline constexpr KernelNames kY32F_to_PXY8_Float = {
    "RowConvert_Y32F_to_PXY8_Float",
    {"RowConvert_Y32F_to_PXY8_Float_SrcAlDstAl", "RowConvert_Y32F_to_PXY8_Float_SrcAlDstNt",
     "RowConvert_Y32F_to_PXY8_Float_SrcAlDstUa", "RowConvert_Y32F_to_PXY8_Float_SrcUaDstAl",
     "RowConvert_Y32F_to_PXY8_Float_SrcUaDstNt", "RowConvert_Y32F_to_PXY8_Float_SrcUaDstUa"}};
// Float comes before Fixed for this pair, the reverse of the pairs above. Bind a kernel by the
// constant's name and never by its position next to another, or the two forms would be exchanged.
inline constexpr KernelNames kW409_to_PXY9_Float = {
    "RowConvert_W409_to_PXY9_Float",
    {"RowConvert_W409_to_PXY9_Float_SrcAlDstAl", "RowConvert_W409_to_PXY9_Float_SrcAlDstNt",
     "RowConvert_W409_to_PXY9_Float_SrcAlDstUa", "RowConvert_W409_to_PXY9_Float_SrcUaDstAl",
     "RowConvert_W409_to_PXY9_Float_SrcUaDstNt", "RowConvert_W409_to_PXY9_Float_SrcUaDstUa"}};
// This is the Fixed partner of the entry above. Since the two strings have equal length and differ
// only in the last word, a swapped binding would show up only when the reported name is compared
// with the arithmetic in use.
inline constexpr KernelNames kW409_to_PXY9_Fixed = {
    "RowConvert_W409_to_PXY9_Fixed",
    {"RowConvert_W409_to_PXY9_Fixed_SrcAlDstAl", "RowConvert_W409_to_PXY9_Fixed_SrcAlDstNt",
     "RowConvert_W409_to_PXY9_Fixed_SrcAlDstUa", "RowConvert_W409_to_PXY9_Fixed_SrcUaDstAl",
     "RowConvert_W409_to_PXY9_Fixed_SrcUaDstNt", "RowConvert_W409_to_PXY9_Fixed_SrcUaDstUa"}};
// From here the rows leave X'Y'Z'. The RGB destinations are grouped by block and not by pair:
// fourteen Float entries come first, and the fourteen Fixed ones follow in the same order of
// pairs, so the Fixed partner of this entry is kXYZ8_to_BGRA_Fixed, fourteen entries on.
inline constexpr KernelNames kXYZ8_to_BGRA_Float = {
    "RowConvert_XYZ8_to_BGRA_Float",
    {"RowConvert_XYZ8_to_BGRA_Float_SrcAlDstAl", "RowConvert_XYZ8_to_BGRA_Float_SrcAlDstNt",
     "RowConvert_XYZ8_to_BGRA_Float_SrcAlDstUa", "RowConvert_XYZ8_to_BGRA_Float_SrcUaDstAl",
     "RowConvert_XYZ8_to_BGRA_Float_SrcUaDstNt", "RowConvert_XYZ8_to_BGRA_Float_SrcUaDstUa"}};
inline constexpr KernelNames kXYZ8_to_BGR3_Float = {
    "RowConvert_XYZ8_to_BGR3_Float",
    {"RowConvert_XYZ8_to_BGR3_Float_SrcAlDstAl", "RowConvert_XYZ8_to_BGR3_Float_SrcAlDstNt",
     "RowConvert_XYZ8_to_BGR3_Float_SrcAlDstUa", "RowConvert_XYZ8_to_BGR3_Float_SrcUaDstAl",
     "RowConvert_XYZ8_to_BGR3_Float_SrcUaDstNt", "RowConvert_XYZ8_to_BGR3_Float_SrcUaDstUa"}};
// BGR4 and BGRA are both destinations of XYZ8 and are kept as separate stems, as they are among
// the sources above. A kernel that serves several pairs still carries one name, taken from one of
// them.
inline constexpr KernelNames kXYZ8_to_BGR4_Float = {
    "RowConvert_XYZ8_to_BGR4_Float",
    {"RowConvert_XYZ8_to_BGR4_Float_SrcAlDstAl", "RowConvert_XYZ8_to_BGR4_Float_SrcAlDstNt",
     "RowConvert_XYZ8_to_BGR4_Float_SrcAlDstUa", "RowConvert_XYZ8_to_BGR4_Float_SrcUaDstAl",
     "RowConvert_XYZ8_to_BGR4_Float_SrcUaDstNt", "RowConvert_XYZ8_to_BGR4_Float_SrcUaDstUa"}};
inline constexpr KernelNames kXYZ8_to_R24P_Float = {
    "RowConvert_XYZ8_to_R24P_Float",
    {"RowConvert_XYZ8_to_R24P_Float_SrcAlDstAl", "RowConvert_XYZ8_to_R24P_Float_SrcAlDstNt",
     "RowConvert_XYZ8_to_R24P_Float_SrcAlDstUa", "RowConvert_XYZ8_to_R24P_Float_SrcUaDstAl",
     "RowConvert_XYZ8_to_R24P_Float_SrcUaDstNt", "RowConvert_XYZ8_to_R24P_Float_SrcUaDstUa"}};
// The PXY8 rows start here and repeat the four destinations of the XYZ8 rows, adding ARGB, R555,
// R565 and B32F. When a new destination is added for PXY8, both the Float and the Fixed group have
// to gain it if they are to stay parallel.
inline constexpr KernelNames kPXY8_to_BGRA_Float = {
    "RowConvert_PXY8_to_BGRA_Float",
    {"RowConvert_PXY8_to_BGRA_Float_SrcAlDstAl", "RowConvert_PXY8_to_BGRA_Float_SrcAlDstNt",
     "RowConvert_PXY8_to_BGRA_Float_SrcAlDstUa", "RowConvert_PXY8_to_BGRA_Float_SrcUaDstAl",
     "RowConvert_PXY8_to_BGRA_Float_SrcUaDstNt", "RowConvert_PXY8_to_BGRA_Float_SrcUaDstUa"}};
inline constexpr KernelNames kPXY8_to_ARGB_Float = {
    "RowConvert_PXY8_to_ARGB_Float",
    {"RowConvert_PXY8_to_ARGB_Float_SrcAlDstAl", "RowConvert_PXY8_to_ARGB_Float_SrcAlDstNt",
     "RowConvert_PXY8_to_ARGB_Float_SrcAlDstUa", "RowConvert_PXY8_to_ARGB_Float_SrcUaDstAl",
     "RowConvert_PXY8_to_ARGB_Float_SrcUaDstNt", "RowConvert_PXY8_to_ARGB_Float_SrcUaDstUa"}};
// Here the destination is R555, while kR555_to_PXY8_Float has it as the source. In the variants
// the tag follows the same sense: Src in SrcUaDstAl refers to the PXY8 lines of this row, and Dst
// to the R555 line.
inline constexpr KernelNames kPXY8_to_R555_Float = {
    "RowConvert_PXY8_to_R555_Float",
    {"RowConvert_PXY8_to_R555_Float_SrcAlDstAl", "RowConvert_PXY8_to_R555_Float_SrcAlDstNt",
     "RowConvert_PXY8_to_R555_Float_SrcAlDstUa", "RowConvert_PXY8_to_R555_Float_SrcUaDstAl",
     "RowConvert_PXY8_to_R555_Float_SrcUaDstNt", "RowConvert_PXY8_to_R555_Float_SrcUaDstUa"}};
inline constexpr KernelNames kPXY8_to_R565_Float = {
    "RowConvert_PXY8_to_R565_Float",
    {"RowConvert_PXY8_to_R565_Float_SrcAlDstAl", "RowConvert_PXY8_to_R565_Float_SrcAlDstNt",
     "RowConvert_PXY8_to_R565_Float_SrcAlDstUa", "RowConvert_PXY8_to_R565_Float_SrcUaDstAl",
     "RowConvert_PXY8_to_R565_Float_SrcUaDstNt", "RowConvert_PXY8_to_R565_Float_SrcUaDstUa"}};
// The Src and Dst tags describe the form of the loads and stores, so they say nothing about pixel
// size. For a packed destination such as this the bytes per pixel come from dstBytes, and the
// call's count from the granularity.
inline constexpr KernelNames kPXY8_to_BGR3_Float = {
    "RowConvert_PXY8_to_BGR3_Float",
    {"RowConvert_PXY8_to_BGR3_Float_SrcAlDstAl", "RowConvert_PXY8_to_BGR3_Float_SrcAlDstNt",
     "RowConvert_PXY8_to_BGR3_Float_SrcAlDstUa", "RowConvert_PXY8_to_BGR3_Float_SrcUaDstAl",
     "RowConvert_PXY8_to_BGR3_Float_SrcUaDstNt", "RowConvert_PXY8_to_BGR3_Float_SrcUaDstUa"}};
inline constexpr KernelNames kPXY8_to_BGR4_Float = {
    "RowConvert_PXY8_to_BGR4_Float",
    {"RowConvert_PXY8_to_BGR4_Float_SrcAlDstAl", "RowConvert_PXY8_to_BGR4_Float_SrcAlDstNt",
     "RowConvert_PXY8_to_BGR4_Float_SrcAlDstUa", "RowConvert_PXY8_to_BGR4_Float_SrcUaDstAl",
     "RowConvert_PXY8_to_BGR4_Float_SrcUaDstNt", "RowConvert_PXY8_to_BGR4_Float_SrcUaDstUa"}};
inline constexpr KernelNames kPXY8_to_R24P_Float = {
    "RowConvert_PXY8_to_R24P_Float",
    {"RowConvert_PXY8_to_R24P_Float_SrcAlDstAl", "RowConvert_PXY8_to_R24P_Float_SrcAlDstNt",
     "RowConvert_PXY8_to_R24P_Float_SrcAlDstUa", "RowConvert_PXY8_to_R24P_Float_SrcUaDstAl",
     "RowConvert_PXY8_to_R24P_Float_SrcUaDstNt", "RowConvert_PXY8_to_R24P_Float_SrcUaDstUa"}};
// Float names the matrix form, and B32F also has a Fixed row in the group below. Dropping the
// block as redundant would leave those two kernels with the same name.
inline constexpr KernelNames kPXY8_to_B32F_Float = {
    "RowConvert_PXY8_to_B32F_Float",
    {"RowConvert_PXY8_to_B32F_Float_SrcAlDstAl", "RowConvert_PXY8_to_B32F_Float_SrcAlDstNt",
     "RowConvert_PXY8_to_B32F_Float_SrcAlDstUa", "RowConvert_PXY8_to_B32F_Float_SrcUaDstAl",
     "RowConvert_PXY8_to_B32F_Float_SrcUaDstNt", "RowConvert_PXY8_to_B32F_Float_SrcUaDstUa"}};
// The step from 8 to 10 shows in both formats of the stem, source and destination. The rows in the
// opposite direction, DPX10 to PXY10, are named near the end and are kept in a list that is not
// installed.
inline constexpr KernelNames kPXY10_to_DPX10_Float = {
    "RowConvert_PXY10_to_DPX10_Float",
    {"RowConvert_PXY10_to_DPX10_Float_SrcAlDstAl", "RowConvert_PXY10_to_DPX10_Float_SrcAlDstNt",
     "RowConvert_PXY10_to_DPX10_Float_SrcAlDstUa", "RowConvert_PXY10_to_DPX10_Float_SrcUaDstAl",
     "RowConvert_PXY10_to_DPX10_Float_SrcUaDstNt", "RowConvert_PXY10_to_DPX10_Float_SrcUaDstUa"}};
// This closes the Float group; the Fixed group starts over with XYZ8 to BGRA.
inline constexpr KernelNames kPXY10_to_R30P_Float = {
    "RowConvert_PXY10_to_R30P_Float",
    {"RowConvert_PXY10_to_R30P_Float_SrcAlDstAl", "RowConvert_PXY10_to_R30P_Float_SrcAlDstNt",
     "RowConvert_PXY10_to_R30P_Float_SrcAlDstUa", "RowConvert_PXY10_to_R30P_Float_SrcUaDstAl",
     "RowConvert_PXY10_to_R30P_Float_SrcUaDstNt", "RowConvert_PXY10_to_R30P_Float_SrcUaDstUa"}};
// The parameter kinds set apart a fixed form of the X'Y'Z' to RGB arithmetic, with truncated
// products and 16-bit tables that the reference rows do not share. The output of a Fixed row in
// this group therefore need not match that of its Float partner byte for byte, and the names have
// to keep the two apart in test reports.
inline constexpr KernelNames kXYZ8_to_BGRA_Fixed = {
    "RowConvert_XYZ8_to_BGRA_Fixed",
    {"RowConvert_XYZ8_to_BGRA_Fixed_SrcAlDstAl", "RowConvert_XYZ8_to_BGRA_Fixed_SrcAlDstNt",
     "RowConvert_XYZ8_to_BGRA_Fixed_SrcAlDstUa", "RowConvert_XYZ8_to_BGRA_Fixed_SrcUaDstAl",
     "RowConvert_XYZ8_to_BGRA_Fixed_SrcUaDstNt", "RowConvert_XYZ8_to_BGRA_Fixed_SrcUaDstUa"}};
inline constexpr KernelNames kXYZ8_to_BGR3_Fixed = {
    "RowConvert_XYZ8_to_BGR3_Fixed",
    {"RowConvert_XYZ8_to_BGR3_Fixed_SrcAlDstAl", "RowConvert_XYZ8_to_BGR3_Fixed_SrcAlDstNt",
     "RowConvert_XYZ8_to_BGR3_Fixed_SrcAlDstUa", "RowConvert_XYZ8_to_BGR3_Fixed_SrcUaDstAl",
     "RowConvert_XYZ8_to_BGR3_Fixed_SrcUaDstNt", "RowConvert_XYZ8_to_BGR3_Fixed_SrcUaDstUa"}};
inline constexpr KernelNames kXYZ8_to_BGR4_Fixed = {
    "RowConvert_XYZ8_to_BGR4_Fixed",
    {"RowConvert_XYZ8_to_BGR4_Fixed_SrcAlDstAl", "RowConvert_XYZ8_to_BGR4_Fixed_SrcAlDstNt",
     "RowConvert_XYZ8_to_BGR4_Fixed_SrcAlDstUa", "RowConvert_XYZ8_to_BGR4_Fixed_SrcUaDstAl",
     "RowConvert_XYZ8_to_BGR4_Fixed_SrcUaDstNt", "RowConvert_XYZ8_to_BGR4_Fixed_SrcUaDstUa"}};
inline constexpr KernelNames kXYZ8_to_R24P_Fixed = {
    "RowConvert_XYZ8_to_R24P_Fixed",
    {"RowConvert_XYZ8_to_R24P_Fixed_SrcAlDstAl", "RowConvert_XYZ8_to_R24P_Fixed_SrcAlDstNt",
     "RowConvert_XYZ8_to_R24P_Fixed_SrcAlDstUa", "RowConvert_XYZ8_to_R24P_Fixed_SrcUaDstAl",
     "RowConvert_XYZ8_to_R24P_Fixed_SrcUaDstNt", "RowConvert_XYZ8_to_R24P_Fixed_SrcUaDstUa"}};
// The fifth entry of the Fixed group, as kPXY8_to_BGRA_Float is the fifth of the Float group.
// Keeping the two sequences alike lets a reader check that each RGB destination has both forms.
inline constexpr KernelNames kPXY8_to_BGRA_Fixed = {
    "RowConvert_PXY8_to_BGRA_Fixed",
    {"RowConvert_PXY8_to_BGRA_Fixed_SrcAlDstAl", "RowConvert_PXY8_to_BGRA_Fixed_SrcAlDstNt",
     "RowConvert_PXY8_to_BGRA_Fixed_SrcAlDstUa", "RowConvert_PXY8_to_BGRA_Fixed_SrcUaDstAl",
     "RowConvert_PXY8_to_BGRA_Fixed_SrcUaDstNt", "RowConvert_PXY8_to_BGRA_Fixed_SrcUaDstUa"}};
inline constexpr KernelNames kPXY8_to_ARGB_Fixed = {
    "RowConvert_PXY8_to_ARGB_Fixed",
    {"RowConvert_PXY8_to_ARGB_Fixed_SrcAlDstAl", "RowConvert_PXY8_to_ARGB_Fixed_SrcAlDstNt",
     "RowConvert_PXY8_to_ARGB_Fixed_SrcAlDstUa", "RowConvert_PXY8_to_ARGB_Fixed_SrcUaDstAl",
     "RowConvert_PXY8_to_ARGB_Fixed_SrcUaDstNt", "RowConvert_PXY8_to_ARGB_Fixed_SrcUaDstUa"}};
inline constexpr KernelNames kPXY8_to_R555_Fixed = {
    "RowConvert_PXY8_to_R555_Fixed",
    {"RowConvert_PXY8_to_R555_Fixed_SrcAlDstAl", "RowConvert_PXY8_to_R555_Fixed_SrcAlDstNt",
     "RowConvert_PXY8_to_R555_Fixed_SrcAlDstUa", "RowConvert_PXY8_to_R555_Fixed_SrcUaDstAl",
     "RowConvert_PXY8_to_R555_Fixed_SrcUaDstNt", "RowConvert_PXY8_to_R555_Fixed_SrcUaDstUa"}};
// R565 here differs from the R555 entry above in one digit that recurs in all seven strings, so a
// partial edit would leave the base name and some variants disagreeing about the kernel they
// belong to.
inline constexpr KernelNames kPXY8_to_R565_Fixed = {
    "RowConvert_PXY8_to_R565_Fixed",
    {"RowConvert_PXY8_to_R565_Fixed_SrcAlDstAl", "RowConvert_PXY8_to_R565_Fixed_SrcAlDstNt",
     "RowConvert_PXY8_to_R565_Fixed_SrcAlDstUa", "RowConvert_PXY8_to_R565_Fixed_SrcUaDstAl",
     "RowConvert_PXY8_to_R565_Fixed_SrcUaDstNt", "RowConvert_PXY8_to_R565_Fixed_SrcUaDstUa"}};
inline constexpr KernelNames kPXY8_to_BGR3_Fixed = {
    "RowConvert_PXY8_to_BGR3_Fixed",
    {"RowConvert_PXY8_to_BGR3_Fixed_SrcAlDstAl", "RowConvert_PXY8_to_BGR3_Fixed_SrcAlDstNt",
     "RowConvert_PXY8_to_BGR3_Fixed_SrcAlDstUa", "RowConvert_PXY8_to_BGR3_Fixed_SrcUaDstAl",
     "RowConvert_PXY8_to_BGR3_Fixed_SrcUaDstNt", "RowConvert_PXY8_to_BGR3_Fixed_SrcUaDstUa"}};
inline constexpr KernelNames kPXY8_to_BGR4_Fixed = {
    "RowConvert_PXY8_to_BGR4_Fixed",
    {"RowConvert_PXY8_to_BGR4_Fixed_SrcAlDstAl", "RowConvert_PXY8_to_BGR4_Fixed_SrcAlDstNt",
     "RowConvert_PXY8_to_BGR4_Fixed_SrcAlDstUa", "RowConvert_PXY8_to_BGR4_Fixed_SrcUaDstAl",
     "RowConvert_PXY8_to_BGR4_Fixed_SrcUaDstNt", "RowConvert_PXY8_to_BGR4_Fixed_SrcUaDstUa"}};
// This is one of four R24P stems with a Fixed block: it is a source for PXY8 and XYZ8, and a
// destination for both. Source, destination and block are all needed to identify one of them.
inline constexpr KernelNames kPXY8_to_R24P_Fixed = {
    "RowConvert_PXY8_to_R24P_Fixed",
    {"RowConvert_PXY8_to_R24P_Fixed_SrcAlDstAl", "RowConvert_PXY8_to_R24P_Fixed_SrcAlDstNt",
     "RowConvert_PXY8_to_R24P_Fixed_SrcAlDstUa", "RowConvert_PXY8_to_R24P_Fixed_SrcUaDstAl",
     "RowConvert_PXY8_to_R24P_Fixed_SrcUaDstNt", "RowConvert_PXY8_to_R24P_Fixed_SrcUaDstUa"}};
inline constexpr KernelNames kPXY8_to_B32F_Fixed = {
    "RowConvert_PXY8_to_B32F_Fixed",
    {"RowConvert_PXY8_to_B32F_Fixed_SrcAlDstAl", "RowConvert_PXY8_to_B32F_Fixed_SrcAlDstNt",
     "RowConvert_PXY8_to_B32F_Fixed_SrcAlDstUa", "RowConvert_PXY8_to_B32F_Fixed_SrcUaDstAl",
     "RowConvert_PXY8_to_B32F_Fixed_SrcUaDstNt", "RowConvert_PXY8_to_B32F_Fixed_SrcUaDstUa"}};
// Its place in the Fixed group is that of kPXY10_to_DPX10_Float in the Float group, the thirteenth
// of fourteen.
inline constexpr KernelNames kPXY10_to_DPX10_Fixed = {
    "RowConvert_PXY10_to_DPX10_Fixed",
    {"RowConvert_PXY10_to_DPX10_Fixed_SrcAlDstAl", "RowConvert_PXY10_to_DPX10_Fixed_SrcAlDstNt",
     "RowConvert_PXY10_to_DPX10_Fixed_SrcAlDstUa", "RowConvert_PXY10_to_DPX10_Fixed_SrcUaDstAl",
     "RowConvert_PXY10_to_DPX10_Fixed_SrcUaDstNt", "RowConvert_PXY10_to_DPX10_Fixed_SrcUaDstUa"}};
inline constexpr KernelNames kPXY10_to_R30P_Fixed = {
    "RowConvert_PXY10_to_R30P_Fixed",
    {"RowConvert_PXY10_to_R30P_Fixed_SrcAlDstAl", "RowConvert_PXY10_to_R30P_Fixed_SrcAlDstNt",
     "RowConvert_PXY10_to_R30P_Fixed_SrcAlDstUa", "RowConvert_PXY10_to_R30P_Fixed_SrcUaDstAl",
     "RowConvert_PXY10_to_R30P_Fixed_SrcUaDstNt", "RowConvert_PXY10_to_R30P_Fixed_SrcUaDstUa"}};
// Here the destinations turn to Y'CbCr and the list goes back to pairs, Fixed next to Float. The
// remark about a fixed arithmetic of its own is made for X'Y'Z' to RGB, and should not be carried
// over to these rows because of the shared word Fixed.
inline constexpr KernelNames kXYZ8_to_I444_Fixed = {
    "RowConvert_XYZ8_to_I444_Fixed",
    {"RowConvert_XYZ8_to_I444_Fixed_SrcAlDstAl", "RowConvert_XYZ8_to_I444_Fixed_SrcAlDstNt",
     "RowConvert_XYZ8_to_I444_Fixed_SrcAlDstUa", "RowConvert_XYZ8_to_I444_Fixed_SrcUaDstAl",
     "RowConvert_XYZ8_to_I444_Fixed_SrcUaDstNt", "RowConvert_XYZ8_to_I444_Fixed_SrcUaDstUa"}};
inline constexpr KernelNames kXYZ8_to_I444_Float = {
    "RowConvert_XYZ8_to_I444_Float",
    {"RowConvert_XYZ8_to_I444_Float_SrcAlDstAl", "RowConvert_XYZ8_to_I444_Float_SrcAlDstNt",
     "RowConvert_XYZ8_to_I444_Float_SrcAlDstUa", "RowConvert_XYZ8_to_I444_Float_SrcUaDstAl",
     "RowConvert_XYZ8_to_I444_Float_SrcUaDstNt", "RowConvert_XYZ8_to_I444_Float_SrcUaDstUa"}};
// I444 is reached from XYZ8 and from PXY8, mirroring the two I444 source pairs above. It is the
// only Y'CbCr destination here with both sources; the others start from PXY8 or PXY10.
inline constexpr KernelNames kPXY8_to_I444_Fixed = {
    "RowConvert_PXY8_to_I444_Fixed",
    {"RowConvert_PXY8_to_I444_Fixed_SrcAlDstAl", "RowConvert_PXY8_to_I444_Fixed_SrcAlDstNt",
     "RowConvert_PXY8_to_I444_Fixed_SrcAlDstUa", "RowConvert_PXY8_to_I444_Fixed_SrcUaDstAl",
     "RowConvert_PXY8_to_I444_Fixed_SrcUaDstNt", "RowConvert_PXY8_to_I444_Fixed_SrcUaDstUa"}};
inline constexpr KernelNames kPXY8_to_I444_Float = {
    "RowConvert_PXY8_to_I444_Float",
    {"RowConvert_PXY8_to_I444_Float_SrcAlDstAl", "RowConvert_PXY8_to_I444_Float_SrcAlDstNt",
     "RowConvert_PXY8_to_I444_Float_SrcAlDstUa", "RowConvert_PXY8_to_I444_Float_SrcUaDstAl",
     "RowConvert_PXY8_to_I444_Float_SrcUaDstNt", "RowConvert_PXY8_to_I444_Float_SrcUaDstUa"}};
// VUYA is a source for both XYZ8 and PXY8, but as a destination it is named from PXY8 alone. The
// two directions are not a full mirror of each other, so a reverse name should be looked up and
// not assumed.
inline constexpr KernelNames kPXY8_to_VUYA_Fixed = {
    "RowConvert_PXY8_to_VUYA_Fixed",
    {"RowConvert_PXY8_to_VUYA_Fixed_SrcAlDstAl", "RowConvert_PXY8_to_VUYA_Fixed_SrcAlDstNt",
     "RowConvert_PXY8_to_VUYA_Fixed_SrcAlDstUa", "RowConvert_PXY8_to_VUYA_Fixed_SrcUaDstAl",
     "RowConvert_PXY8_to_VUYA_Fixed_SrcUaDstNt", "RowConvert_PXY8_to_VUYA_Fixed_SrcUaDstUa"}};
inline constexpr KernelNames kPXY8_to_VUYA_Float = {
    "RowConvert_PXY8_to_VUYA_Float",
    {"RowConvert_PXY8_to_VUYA_Float_SrcAlDstAl", "RowConvert_PXY8_to_VUYA_Float_SrcAlDstNt",
     "RowConvert_PXY8_to_VUYA_Float_SrcAlDstUa", "RowConvert_PXY8_to_VUYA_Float_SrcUaDstAl",
     "RowConvert_PXY8_to_VUYA_Float_SrcUaDstNt", "RowConvert_PXY8_to_VUYA_Float_SrcUaDstUa"}};
// AYUV and VUYA remain separate destinations just as they are separate sources, with the letter
// order as the only sign of which one a row writes.
inline constexpr KernelNames kPXY8_to_AYUV_Fixed = {
    "RowConvert_PXY8_to_AYUV_Fixed",
    {"RowConvert_PXY8_to_AYUV_Fixed_SrcAlDstAl", "RowConvert_PXY8_to_AYUV_Fixed_SrcAlDstNt",
     "RowConvert_PXY8_to_AYUV_Fixed_SrcAlDstUa", "RowConvert_PXY8_to_AYUV_Fixed_SrcUaDstAl",
     "RowConvert_PXY8_to_AYUV_Fixed_SrcUaDstNt", "RowConvert_PXY8_to_AYUV_Fixed_SrcUaDstUa"}};
inline constexpr KernelNames kPXY8_to_AYUV_Float = {
    "RowConvert_PXY8_to_AYUV_Float",
    {"RowConvert_PXY8_to_AYUV_Float_SrcAlDstAl", "RowConvert_PXY8_to_AYUV_Float_SrcAlDstNt",
     "RowConvert_PXY8_to_AYUV_Float_SrcAlDstUa", "RowConvert_PXY8_to_AYUV_Float_SrcUaDstAl",
     "RowConvert_PXY8_to_AYUV_Float_SrcUaDstNt", "RowConvert_PXY8_to_AYUV_Float_SrcUaDstUa"}};
// Y32F is now the destination, and the tag's Dst part describes stores to its lines. An aligned or
// streaming variant depends on the address of those lines, not on the arithmetic named by Fixed.
inline constexpr KernelNames kPXY8_to_Y32F_Fixed = {
    "RowConvert_PXY8_to_Y32F_Fixed",
    {"RowConvert_PXY8_to_Y32F_Fixed_SrcAlDstAl", "RowConvert_PXY8_to_Y32F_Fixed_SrcAlDstNt",
     "RowConvert_PXY8_to_Y32F_Fixed_SrcAlDstUa", "RowConvert_PXY8_to_Y32F_Fixed_SrcUaDstAl",
     "RowConvert_PXY8_to_Y32F_Fixed_SrcUaDstNt", "RowConvert_PXY8_to_Y32F_Fixed_SrcUaDstUa"}};
inline constexpr KernelNames kPXY8_to_Y32F_Float = {
    "RowConvert_PXY8_to_Y32F_Float",
    {"RowConvert_PXY8_to_Y32F_Float_SrcAlDstAl", "RowConvert_PXY8_to_Y32F_Float_SrcAlDstNt",
     "RowConvert_PXY8_to_Y32F_Float_SrcAlDstUa", "RowConvert_PXY8_to_Y32F_Float_SrcUaDstAl",
     "RowConvert_PXY8_to_Y32F_Float_SrcUaDstNt", "RowConvert_PXY8_to_Y32F_Float_SrcUaDstUa"}};
// Float precedes Fixed again, as for W409 to PXY9, so the pair below must be bound by name.
inline constexpr KernelNames kPXY10_to_W410_Float = {
    "RowConvert_PXY10_to_W410_Float",
    {"RowConvert_PXY10_to_W410_Float_SrcAlDstAl", "RowConvert_PXY10_to_W410_Float_SrcAlDstNt",
     "RowConvert_PXY10_to_W410_Float_SrcAlDstUa", "RowConvert_PXY10_to_W410_Float_SrcUaDstAl",
     "RowConvert_PXY10_to_W410_Float_SrcUaDstNt", "RowConvert_PXY10_to_W410_Float_SrcUaDstUa"}};
inline constexpr KernelNames kPXY10_to_W410_Fixed = {
    "RowConvert_PXY10_to_W410_Fixed",
    {"RowConvert_PXY10_to_W410_Fixed_SrcAlDstAl", "RowConvert_PXY10_to_W410_Fixed_SrcAlDstNt",
     "RowConvert_PXY10_to_W410_Fixed_SrcAlDstUa", "RowConvert_PXY10_to_W410_Fixed_SrcUaDstAl",
     "RowConvert_PXY10_to_W410_Fixed_SrcUaDstNt", "RowConvert_PXY10_to_W410_Fixed_SrcUaDstUa"}};
// Simd marks a repacking row: samples change their arrangement with no colour matrix, so there is
// no choice between Fixed and Float and one stem is enough for the pair.
inline constexpr KernelNames kXYZ8_to_PXY8_Simd = {
    "RowConvert_XYZ8_to_PXY8_Simd",
    {"RowConvert_XYZ8_to_PXY8_Simd_SrcAlDstAl", "RowConvert_XYZ8_to_PXY8_Simd_SrcAlDstNt",
     "RowConvert_XYZ8_to_PXY8_Simd_SrcAlDstUa", "RowConvert_XYZ8_to_PXY8_Simd_SrcUaDstAl",
     "RowConvert_XYZ8_to_PXY8_Simd_SrcUaDstNt", "RowConvert_XYZ8_to_PXY8_Simd_SrcUaDstUa"}};
// The reverse of the row above and a kernel of its own, since reading and writing lines change
// places. Its SrcAlDstUa variant therefore has the opposite alignment needs on the XYZ8 side from
// the variant with the same tag above.
inline constexpr KernelNames kPXY8_to_XYZ8_Simd = {
    "RowConvert_PXY8_to_XYZ8_Simd",
    {"RowConvert_PXY8_to_XYZ8_Simd_SrcAlDstAl", "RowConvert_PXY8_to_XYZ8_Simd_SrcAlDstNt",
     "RowConvert_PXY8_to_XYZ8_Simd_SrcAlDstUa", "RowConvert_PXY8_to_XYZ8_Simd_SrcUaDstAl",
     "RowConvert_PXY8_to_XYZ8_Simd_SrcUaDstNt", "RowConvert_PXY8_to_XYZ8_Simd_SrcUaDstUa"}};
// The 12 in both formats separates this from the XYZ8 row. A repacking keeps the depth the same on
// both sides of the name in all four Simd entries.
inline constexpr KernelNames kXYZ12_to_PXY12_Simd = {
    "RowConvert_XYZ12_to_PXY12_Simd",
    {"RowConvert_XYZ12_to_PXY12_Simd_SrcAlDstAl", "RowConvert_XYZ12_to_PXY12_Simd_SrcAlDstNt",
     "RowConvert_XYZ12_to_PXY12_Simd_SrcAlDstUa", "RowConvert_XYZ12_to_PXY12_Simd_SrcUaDstAl",
     "RowConvert_XYZ12_to_PXY12_Simd_SrcUaDstNt", "RowConvert_XYZ12_to_PXY12_Simd_SrcUaDstUa"}};
inline constexpr KernelNames kPXY12_to_XYZ12_Simd = {
    "RowConvert_PXY12_to_XYZ12_Simd",
    {"RowConvert_PXY12_to_XYZ12_Simd_SrcAlDstAl", "RowConvert_PXY12_to_XYZ12_Simd_SrcAlDstNt",
     "RowConvert_PXY12_to_XYZ12_Simd_SrcAlDstUa", "RowConvert_PXY12_to_XYZ12_Simd_SrcUaDstAl",
     "RowConvert_PXY12_to_XYZ12_Simd_SrcUaDstNt", "RowConvert_PXY12_to_XYZ12_Simd_SrcUaDstUa"}};
// This pair is named although no record holds it: the rows belong to the list returned by
// Sse2UnwiredXyzKernels. The names still have to be unique, as that rule covers all kernels and
// not just the installed ones.
inline constexpr KernelNames kDPX10_to_PXY10_Fixed = {
    "RowConvert_DPX10_to_PXY10_Fixed",
    {"RowConvert_DPX10_to_PXY10_Fixed_SrcAlDstAl", "RowConvert_DPX10_to_PXY10_Fixed_SrcAlDstNt",
     "RowConvert_DPX10_to_PXY10_Fixed_SrcAlDstUa", "RowConvert_DPX10_to_PXY10_Fixed_SrcUaDstAl",
     "RowConvert_DPX10_to_PXY10_Fixed_SrcUaDstNt", "RowConvert_DPX10_to_PXY10_Fixed_SrcUaDstUa"}};
inline constexpr KernelNames kDPX10_to_PXY10_Float = {
    "RowConvert_DPX10_to_PXY10_Float",
    {"RowConvert_DPX10_to_PXY10_Float_SrcAlDstAl", "RowConvert_DPX10_to_PXY10_Float_SrcAlDstNt",
     "RowConvert_DPX10_to_PXY10_Float_SrcAlDstUa", "RowConvert_DPX10_to_PXY10_Float_SrcUaDstAl",
     "RowConvert_DPX10_to_PXY10_Float_SrcUaDstNt", "RowConvert_DPX10_to_PXY10_Float_SrcUaDstUa"}};
// These rows go from W412 straight to packed XYZ12, using the block of the W412 to PXY12 stage.
// The string gives the true destination, so the block must not be looked up by the destination in
// the name. They too are kept out of the installed kernels, in the list from
// Sse2UnwiredXyz12Kernels.
inline constexpr KernelNames kW412_to_XYZ12_Fixed = {
    "RowConvert_W412_to_XYZ12_Fixed",
    {"RowConvert_W412_to_XYZ12_Fixed_SrcAlDstAl", "RowConvert_W412_to_XYZ12_Fixed_SrcAlDstNt",
     "RowConvert_W412_to_XYZ12_Fixed_SrcAlDstUa", "RowConvert_W412_to_XYZ12_Fixed_SrcUaDstAl",
     "RowConvert_W412_to_XYZ12_Fixed_SrcUaDstNt", "RowConvert_W412_to_XYZ12_Fixed_SrcUaDstUa"}};
// The Float form of the same direct row. A name in this header is no sign that a conversion can
// reach the kernel, which depends on the records and on the list that holds it.
inline constexpr KernelNames kW412_to_XYZ12_Float = {
    "RowConvert_W412_to_XYZ12_Float",
    {"RowConvert_W412_to_XYZ12_Float_SrcAlDstAl", "RowConvert_W412_to_XYZ12_Float_SrcAlDstNt",
     "RowConvert_W412_to_XYZ12_Float_SrcAlDstUa", "RowConvert_W412_to_XYZ12_Float_SrcUaDstAl",
     "RowConvert_W412_to_XYZ12_Float_SrcUaDstNt", "RowConvert_W412_to_XYZ12_Float_SrcUaDstUa"}};

}  // namespace tvh::colour::simd
