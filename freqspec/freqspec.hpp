// Frequency-spectrum models: the probability that k of n calls at a site
// carry the minor allele. CFreqSpectrum folds a model's unfolded
// probabilities and caches them by (n, k); CFSNeutral is the standard
// neutral model with one parameter, theta.
#pragma once

#include <string>
#include <vector>

#include "common/indexed_cache.hpp"

class CFreqSpectrum {
public:
    struct SParam {
        double m_Value = 0;
        bool m_Set = false;
    };

    virtual ~CFreqSpectrum() = default;
    /// The model's name.
    virtual std::string GetName() const = 0;
    /// A new copy (parameters and cache), owned by the caller.
    virtual CFreqSpectrum* Clone() const = 0;
    /// True when the parameters lie outside the model's valid range.
    virtual bool HasBadParams() const { return false; }
    /// Unfolded probability of k copies in a sample of n.
    virtual double RawProb(int k, int n) const = 0;

    /// Value of parameter i, set or not; asserts i < number of parameters.
    double GetParam(unsigned int n) const;
    /// Writable parameter i; grows the list, empties the cache, marks it set.
    double& SetParam(unsigned int i);

    /// Folded probability that k of n calls carry the minor allele (cached).
    double operator()(int k, int n) const;

protected:
    std::vector<SParam> m_Params;
    mutable CIndexedCache<CIndexedCache<double>> m_Cache;
};

class CFSNeutral : public CFreqSpectrum {
public:
    CFSNeutral();
    std::string GetName() const override { return "Neutral"; }
    CFreqSpectrum* Clone() const override { return new CFSNeutral(*this); }
    /// theta < 0, or theta times the harmonic number of max(30, n - 1) above
    /// 1 for the deepest sample size n the model is asked about (SetMaxDepth):
    /// beyond it the probability of no minor allele would be negative.
    bool HasBadParams() const override;
    /// The largest number of calls of a column the model will be asked about.
    void SetMaxDepth(unsigned int n) { m_MaxDepth = n; }
    /// The largest theta HasBadParams admits.
    double MaxTheta() const;
    /// 1 - theta * a_n for k = 0, theta / k otherwise.
    double RawProb(int k, int n) const override;

private:
    unsigned int m_MaxDepth = 0;
};
