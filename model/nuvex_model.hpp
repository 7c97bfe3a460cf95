// CNUVEXmodel: the composite-likelihood model. Owns the assembly, the
// two-locus table, the column iterator over the analysed window and the
// cache of collected site pairs. LogLikelihood gives either the composite
// log-likelihood over site pairs (rho) or, with a spectrum model selected,
// the frequency-spectrum log-likelihood of the columns (theta).
#pragma once

#include <cstdint>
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
struct SPairWalkParams;

/// How a pair's recombination parameter is formed from rho per position.
enum ERecombModel { eGeneConversion = 0, eCrossover = 1 };

class CNUVEXmodel : public CLikelihoodModel {
public:
    /// One site pair: distance and the weighted complete configurations it
    /// may have come from (ascending byte order, natural-log weights).
    struct SSNPPair {
        uint32_t m_Pos = 0;   ///< first site; set by the walk, not kept by the pair cache
        uint32_t m_Dist = 0;
        std::vector<std::pair<T2LocusConfig, double>> m_Cfgs;
    };

    /// What a walk over the site pairs dropped for depth.
    struct SDepthDrops {
        bool m_Warned = false;   ///< the depth warning has been written
        uint64_t m_Pairs = 0;    ///< pairs kept or dropped for depth
        uint64_t m_TooDeep = 0;  ///< pairs dropped: more chromosomes than the table's depth
        unsigned m_Deepest = 0;  ///< most chromosomes seen in one of those pairs
    };

    /// Reads the whole likelihood table from `lk`.
    CNUVEXmodel(std::istream& lk, ERecombModel recomb, uint32_t minDist);
    ~CNUVEXmodel() override;

    /// Composite log-likelihood over the cached site pairs (collected on the
    /// first call after SetCI), or with a spectrum model name set the
    /// spectrum log-likelihood of the window's columns. Throws
    /// std::range_error for negative entries 0-2, theta above 1, a spectrum
    /// with bad parameters (empty message) or a rho beyond the table;
    /// writes "dump.xml" before letting the table's std::overflow_error pass.
    double LogLikelihood(const CParams& params) override;
    /// Appends the 50 grid rows (rho = GridRho(i)) with their composite
    /// log-likelihoods, collected in one fresh walk over the pairs; rows from
    /// the first rho beyond the table's range on are removed.
    void LikelihoodGrid(const CParams& params, std::vector<SGridRow>& rows) override;
    /// LikelihoodGrid, and in the same pass the curve of every block of
    /// `blocks.m_BlockLen` positions (by the pair's first site) that holds a
    /// pair, appended to `blocks.m_Blocks` in increasing block order, each
    /// with as many points as the grid keeps. The rows are those of
    /// LikelihoodGrid, summed in the same order.
    void LikelihoodGridBlocks(const CParams& params, std::vector<SGridRow>& rows,
                              SBlockCurves& blocks);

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
    /// Only pairs whose first site is at most `pos` enter either pass (the
    /// second site may lie up to the window's stop); drops the pair cache.
    void SetFirstStop(uint32_t pos);

    /// The depth drops of the pair collection (`surface` false) or of the
    /// last likelihood grid (`surface` true).
    const SDepthDrops& GetDepthDrops(bool surface) const
    {
        return surface ? m_SurfaceDrops : m_CacheDrops;
    }

    /// Weighted complete configurations of the pair at it1 < it2 (empty when
    /// the bad-base filter rejects it).
    static void x_CalcObsProbCfgs(const CAssm_CI& it1, const CAssm_CI& it2, SSNPPair& pair);

    /// The pair's parameter vector: `params` with rho turned into the pair's
    /// recombination parameter for distance `dist`.
    CParams PairParams(const CParams& params, uint32_t dist) const;

    /// Number of site pairs in the pair cache, collecting them first when the
    /// cache is not filled yet.
    uint32_t GetPairCount();
    /// The pair cache, collecting the pairs first when it is not filled yet
    /// (for tests and tools that inspect or extend it before an evaluation).
    CPairCache& GetPairCache() { return x_GetPairCache(); }
    /// Buffer size of pair caches created from now on (tests use small ones).
    void SetPairCacheCapacity(uint64_t capacity) { m_CacheCapacity = capacity; }

    /// The recombination parameter of a pair at distance `dist` for rho per
    /// position `rho` and mean tract length `tract`: rho * dist for crossover,
    /// 2 rho tract (1 - e^(-dist/tract)) for gene conversion.
    static double PairRho(ERecombModel recomb, double rho, double tract, uint32_t dist);
    /// Rho of grid point i (0 .. kGridSize-1): 0.5 e^-7 e^(i/7).
    static double GridRho(unsigned int i);
    /// Number of rho values of LikelihoodGrid.
    static constexpr unsigned int kGridSize = 50;

private:
    CPairCache& x_GetPairCache();
    /// Log-likelihood of one pair at its parameter vector.
    double x_PairLogLik(const CParams& pairParams, const SSNPPair& pair);
    void x_CheckParams(const CParams& params) const;
    double x_SpectrumLogLikelihood(const CParams& params);
    double x_CompositeLogLikelihood(const CParams& params);
    void x_Grid(const CParams& params, std::vector<SGridRow>& rows, SBlockCurves* blocks);
    SPairWalkParams x_WalkParams() const;

    CAssm m_Assm;
    C2LocusProbs m_Probs;
    std::unique_ptr<CAssm_CI> m_Iter;
    std::unique_ptr<CPairCache> m_PairCache;
    std::string m_FSModelName;
    ERecombModel m_RecombModel;
    uint32_t m_MinDist;
    bool m_TrustObs = false;
    uint32_t m_FirstStop = UINT32_MAX;
    std::vector<double> m_PairTerms;  ///< scratch of x_PairLogLik
    uint64_t m_CacheCapacity;
    /// Depth drops of the cache-filling pass and of the surface pass; each
    /// writes the depth warning at most once per run.
    SDepthDrops m_CacheDrops;
    SDepthDrops m_SurfaceDrops;
};
