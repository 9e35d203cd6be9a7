// Installs one metric's shapes compiled for the including file's instruction set.
#pragma once

// Prefix is pasted into the slot names, so Prefix Sad with width 4 sets s.SadPacked4x4. The last
// assignment has no semicolon, so the caller writes it. It expands to several statements, so it
// needs braces under an if.
#define TV_SET_PACKED(s, Prefix, Kind, V, P)                \
  s.Prefix##Packed4x4 = &Packed<MetricKind::Kind, V, 4, P>; \
  s.Prefix##Packed8x8 = &Packed<MetricKind::Kind, V, 8, P>; \
  s.Prefix##Packed16x16 = &Packed<MetricKind::Kind, V, 16, P>
#define TV_SET_STRIDED(s, Prefix, Kind, V, P)           \
  s.Prefix##W4 = &Strided<MetricKind::Kind, V, 4, P>;   \
  s.Prefix##W8 = &Strided<MetricKind::Kind, V, 8, P>;   \
  s.Prefix##W16 = &Strided<MetricKind::Kind, V, 16, P>; \
  s.Prefix##BiW4 = &Bi<MetricKind::Kind, V, 4, P>;      \
  s.Prefix##BiW8 = &Bi<MetricKind::Kind, V, 8, P>;      \
  s.Prefix##BiW16 = &Bi<MetricKind::Kind, V, 16, P>
// Sets all nine shapes of one metric: three packed, three strided, three Bi.
#define TV_SET_METRIC(s, Prefix, Kind, V, P) \
  TV_SET_PACKED(s, Prefix, Kind, V, P);      \
  TV_SET_STRIDED(s, Prefix, Kind, V, P)
#define TV_SET_PACKED_REF(s, V, P)                 \
  s.SadPackedRef8x8 = &SadPackedRef<V, 8, 8, P>;   \
  s.SadPackedRef8x16 = &SadPackedRef<V, 8, 16, P>; \
  s.SadPackedRef16x8 = &SadPackedRef<V, 16, 8, P>; \
  s.SadPackedRef16x16Quad = &SadPackedRefQuad<V, P>
// kMax is a template argument and must be a compile-time constant; the 16x16 slot takes the Quad
// kernel, which has no size arguments.
#define TV_SET_WEIGHTED_REF(s, V, kMax, P)                   \
  s.SadWeightedRef8x8 = &SadWeightedRef<V, 8, 8, kMax, P>;   \
  s.SadWeightedRef8x16 = &SadWeightedRef<V, 8, 16, kMax, P>; \
  s.SadWeightedRef16x8 = &SadWeightedRef<V, 16, 8, kMax, P>; \
  s.SadWeightedRef16x16Quad = &SadWeightedRefQuad<V, kMax, P>
