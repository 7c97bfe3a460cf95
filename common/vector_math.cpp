// Array exponentials and logarithms: libmvec's AVX2 variants where the
// processor has them, the scalar functions otherwise.
#include "common/vector_math.hpp"

#include <cmath>

#if defined(__x86_64__) && defined(__GLIBC__) && !defined(NUVEX_NO_MVEC)
#include <immintrin.h>

#define NUVEX_AVX2 __attribute__((target("avx2,fma")))

// libmvec's four-lane AVX2 variants (the x86-64 vector function ABI names).
extern "C" NUVEX_AVX2 __m256d _ZGVdN4v_exp(__m256d);
extern "C" NUVEX_AVX2 __m256d _ZGVdN4v_log(__m256d);

namespace {

const bool s_HasAvx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");

NUVEX_AVX2 void s_ExpAvx2(double* x, size_t n)
{
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
        _mm256_storeu_pd(x + i, _ZGVdN4v_exp(_mm256_loadu_pd(x + i)));
    for (; i < n; ++i)
        x[i] = std::exp(x[i]);
}

NUVEX_AVX2 void s_LogAvx2(double* x, size_t n)
{
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
        _mm256_storeu_pd(x + i, _ZGVdN4v_log(_mm256_loadu_pd(x + i)));
    for (; i < n; ++i)
        x[i] = std::log(x[i]);
}

}  // namespace

void ExpInPlace(double* x, size_t n)
{
    if (s_HasAvx2) {
        s_ExpAvx2(x, n);
        return;
    }
    for (size_t i = 0; i < n; ++i)
        x[i] = std::exp(x[i]);
}

void LogInPlace(double* x, size_t n)
{
    if (s_HasAvx2) {
        s_LogAvx2(x, n);
        return;
    }
    for (size_t i = 0; i < n; ++i)
        x[i] = std::log(x[i]);
}

#else

void ExpInPlace(double* x, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        x[i] = std::exp(x[i]);
}

void LogInPlace(double* x, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        x[i] = std::log(x[i]);
}

#endif
