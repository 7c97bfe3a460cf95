// Array exponentials and logarithms: libmvec's AVX2 variants where the
// processor has them, the scalar functions otherwise.
#include "common/vector_math.hpp"

#include <cmath>

namespace {

typedef double (*TScalar)(double);

double s_Exp(double v)
{
    return std::exp(v);
}

double s_Log(double v)
{
    return std::log(v);
}

void s_Scalar(double* x, size_t n, TScalar f)
{
    for (size_t i = 0; i < n; ++i)
        x[i] = f(x[i]);
}

}  // namespace

#if defined(__x86_64__) && defined(__GLIBC__) && !defined(NUVEX_NO_MVEC)
#include <immintrin.h>

#define NUVEX_AVX2 __attribute__((target("avx2,fma")))

// libmvec's four-lane AVX2 variants (the x86-64 vector function ABI names).
extern "C" NUVEX_AVX2 __m256d _ZGVdN4v_exp(__m256d);
extern "C" NUVEX_AVX2 __m256d _ZGVdN4v_log(__m256d);

namespace {

typedef __m256d (*TVector)(__m256d);

const bool s_HasAvx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");

// The last one to three values go through the vector function too, padded,
// so that a value's result does not depend on where it sits in the array.
NUVEX_AVX2 void s_Avx2(double* x, size_t n, TVector f)
{
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
        _mm256_storeu_pd(x + i, f(_mm256_loadu_pd(x + i)));
    if (i < n) {
        alignas(32) double lanes[4] = {1, 1, 1, 1};
        for (size_t k = i; k < n; ++k)
            lanes[k - i] = x[k];
        _mm256_store_pd(lanes, f(_mm256_load_pd(lanes)));
        for (size_t k = i; k < n; ++k)
            x[k] = lanes[k - i];
    }
}

}  // namespace

void ExpInPlace(double* x, size_t n)
{
    if (s_HasAvx2)
        s_Avx2(x, n, _ZGVdN4v_exp);
    else
        s_Scalar(x, n, s_Exp);
}

void LogInPlace(double* x, size_t n)
{
    if (s_HasAvx2)
        s_Avx2(x, n, _ZGVdN4v_log);
    else
        s_Scalar(x, n, s_Log);
}

bool HasVectorMath()
{
    return s_HasAvx2;
}

#else

bool HasVectorMath()
{
    return false;
}

void ExpInPlace(double* x, size_t n)
{
    s_Scalar(x, n, s_Exp);
}

void LogInPlace(double* x, size_t n)
{
    s_Scalar(x, n, s_Log);
}

#endif
