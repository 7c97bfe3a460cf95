// CNUVEXmodel: the composite-likelihood model. Owns the assembly, the
// two-locus table, the column iterator over the analysed window and the
// cache of collected site pairs. LogLikelihood gives either the composite
// log-likelihood over site pairs (rho) or, with a spectrum model selected,
// the frequency-spectrum log-likelihood of the columns (theta).
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "data/assembly.hpp"
#include "data/assm_ci.hpp"
#include "model/likelihood_model.hpp"
#include "twolocus/two_locus_probs.hpp"

class CPairCache;

/// How a pair's recombination parameter is formed from rho per position.
enum ERecombModel { eGeneConversion = 0, eCrossover = 1 };

class CNUVEXmodel : public CLikelihoodModel {
public:
    /// One site pair: distance and the weighted complete configurations it
    /// may have come from (ascending byte order, natural-log weights).
    struct SSNPPair {
        uint32_t m_Dist = 0;
        std::vector<std::pair<T2LocusConfig, double>> m_Cfgs;
    };

    /// Reads the whole likelihood table from `lk`.
    CNUVEXmodel(std::istream& lk, ERecombModel recomb, uint32_t minDist);
    ~CNUVEXmodel() override;

    double LogLikelihood(const CParams& params) override;
    void LikelihoodGrid(const CParams& params, std::vector<SGridRow>& rows) override;

    /// The assembly, filled by the driver through LoadAssembly.
    CAssm& GetAssm() { return m_Assm; }
    /// The two-locus table.
    const C2LocusProbs& GetProbs() const { return m_Probs; }
    /// Takes ownership of a new column iterator; drops the old one and the pair cache.
    void SetCI(std::unique_ptr<CAssm_CI> iter);
    /// The column iterator; throws std::runtime_error("No assembly loaded!") when none.
    CAssm_CI& GetCI() const;
    /// "" selects the composite pair likelihood, "neutral" the spectrum likelihood.
    void SetFSModelName(const std::string& name) { m_FSModelName = name; }
    void SetTrustObs(bool trust) { m_TrustObs = trust; }

    /// Weighted complete configurations of the pair at it1 < it2 (empty when
    /// the bad-base filter rejects it).
    static void x_CalcObsProbCfgs(const CAssm_CI& it1, const CAssm_CI& it2, SSNPPair& pair);

    /// The pair's parameter vector: `params` with rho turned into the pair's
    /// recombination parameter for distance `dist`.
    CParams PairParams(const CParams& params, uint32_t dist) const;

private:
    CPairCache& x_GetPairCache();

    CAssm m_Assm;
    C2LocusProbs m_Probs;
    std::unique_ptr<CAssm_CI> m_Iter;
    std::unique_ptr<CPairCache> m_PairCache;
    std::string m_FSModelName;
    ERecombModel m_RecombModel;
    uint32_t m_MinDist;
    bool m_TrustObs = false;
};
