// Exponentials and logarithms of whole arrays. On x86-64 processors with
// AVX2 and FMA they go through glibc's vector math library (libmvec), four
// values per call, about four times faster than one std::exp at a time;
// results differ from std::exp and std::log by at most one unit in the last
// place and do not depend on anything but the value and its position in the
// array. Elsewhere they are std::exp and std::log.
#pragma once

#include <cstddef>

/// x[i] = e^x[i] for i < n.
void ExpInPlace(double* x, size_t n);
/// x[i] = ln x[i] for i < n.
void LogInPlace(double* x, size_t n);
/// True when the two go through libmvec's AVX2 variants: the processor has
/// AVX2 and FMA, which code calling those variants itself may then use.
bool HasVectorMath();
