// The abstract likelihood model that the estimation maximises and the grid
// scans, one row of the likelihood grid, and the grid curves of blocks of
// positions that the bootstrap and the region jobs build on.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "common/params.hpp"

/// One grid point: the parameters and their log-likelihood.
struct SGridRow {
    SParams m_Params;
    double m_LogLik = 0;
};

/// The grid curve of one block of positions: the pairs whose first site lies
/// in it and their summed log-likelihood at each grid rho.
struct SBlockCurve {
    uint32_t m_Index = 0;          ///< block k covers positions k*len+1 .. (k+1)*len
    uint64_t m_Pairs = 0;          ///< pairs summed into the curve
    std::vector<double> m_LogLik;  ///< one value per grid point, increasing rho
};

/// Block curves of one surface pass, in increasing block order. Blocks are
/// aligned on absolute positions so that curves of different runs line up.
struct SBlockCurves {
    uint32_t m_BlockLen = 5000;  ///< positions per block, at least 1
    std::vector<SBlockCurve> m_Blocks;
};

/// Index of the block of `len` positions that holds position `pos`: block k
/// covers k*len+1 .. (k+1)*len; a position 0 counts in block 0.
inline uint32_t BlockIndex(uint32_t pos, uint32_t len)
{
    return pos == 0 ? 0 : (pos - 1) / len;
}

/// Log-likelihoods remembered by parameter set, and how many were computed.
class CLogLikMemo {
public:
    /// The value remembered for `params`, else compute() (remembered).
    template <class TCompute>
    double Get(const SParams& params, TCompute compute)
    {
        auto found = m_Values.find(params);
        if (found != m_Values.end())
            return found->second;
        const double value = compute();
        ++m_Computed;
        m_Values.emplace(params, value);
        return value;
    }
    /// Forgets the values (the count stays).
    void Clear() { m_Values.clear(); }
    uint64_t Computed() const { return m_Computed; }

private:
    std::map<SParams, double> m_Values;
    uint64_t m_Computed = 0;
};

class CLikelihoodModel {
public:
    virtual ~CLikelihoodModel() = default;
    /// Log-likelihood at `params`; throws CParamDomainError (common/errors.hpp)
    /// for parameters outside the model's domain.
    virtual double LogLikelihood(const SParams& params) = 0;
    /// Appends the model's grid rows (increasing rho) for `params` to `rows`.
    virtual void LikelihoodGrid(const SParams& params, std::vector<SGridRow>& rows) = 0;
};
