// CNUVEXmodel: the composite-likelihood model. Owns the assembly, the
// two-locus table, the column iterator over the analysed window, the site
// pairs collected from it (CPairStore) and the table rows of the
// configurations they use (CCfgRows). LogLikelihood gives the composite
// log-likelihood over site pairs (rho); CSpectrumLikelihood gives the
// frequency-spectrum log-likelihood of its columns (theta).
// Pair collection (CPairCollector), the row fill and every evaluation
// (CGridPass) run on the configured number of threads over a fixed partition
// of the window's first sites, with partial sums combined in a fixed order:
// results do not depend on it.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/assembly.hpp"
#include "data/assm_ci.hpp"
#include "model/likelihood_model.hpp"
#include "model/model_settings.hpp"
#include "model/site_pair.hpp"
#include "twolocus/two_locus_probs.hpp"

class CCfgRows;
class CPairStore;
class CWalkLog;
struct SPairWalkParams;

class CNUVEXmodel : public CLikelihoodModel {
public:
    /// Reads the whole likelihood table from `lk`.
    CNUVEXmodel(std::istream& lk, ERecombModel recomb, uint32_t minDist);
    ~CNUVEXmodel() override;

    /// Composite log-likelihood over the collected site pairs (collected on
    /// the first call after SetCI; the spectrum log-likelihood of the
    /// window's columns is CSpectrumLikelihood's). Parameters asked for
    /// before give the remembered value. Throws CParamDomainError for a
    /// negative theta, rho or growth rate, theta above 1 or a rho beyond the
    /// table (CRhoBeyondTableError), and lets the table's
    /// CDepthBeyondTableError pass (the caller decides about a dump).
    double LogLikelihood(const SParams& params) override;
    /// Appends the 50 grid rows (rho = GridRho(i)) with their composite
    /// log-likelihoods, in one pass over the collected pairs; rows from the
    /// first rho that takes a pair beyond the table's range on are removed.
    void LikelihoodGrid(const SParams& params, std::vector<SGridRow>& rows) override;
    /// LikelihoodGrid, and in the same pass the curve of every block of
    /// `blocks.m_BlockLen` positions (by the pair's first site) that holds a
    /// pair, appended to `blocks.m_Blocks` in increasing block order, each
    /// with as many points as the grid keeps. The rows are those of
    /// LikelihoodGrid, summed in the same order.
    void LikelihoodGridBlocks(const SParams& params, std::vector<SGridRow>& rows,
                              SBlockCurves& blocks);

    /// The assembly, filled by the driver through LoadAssembly.
    CAssm& GetAssm() { return m_Assm; }
    /// The two-locus table.
    const C2LocusProbs& GetProbs() const { return m_Probs; }
    /// Takes ownership of a new column iterator; drops the old one and the collected pairs.
    void SetCI(std::unique_ptr<CAssm_CI> iter);
    /// The column iterator; throws std::runtime_error("No assembly loaded!") when none.
    CAssm_CI& GetCI();
    const CAssm_CI& GetCI() const;
    /// Replaces the settings; drops the collected pairs and remembered values.
    void SetSettings(const SModelSettings& settings);
    const SModelSettings& GetSettings() const { return m_Settings; }
    /// Only pairs whose first site is at most `pos` enter either pass (the
    /// second site may lie up to the window's stop); drops the collected pairs.
    void SetFirstStop(uint32_t pos);

    /// The depth drops of the pair collection (`surface` false) or of the
    /// last likelihood grid (`surface` true).
    const SDepthDrops& GetDepthDrops(bool surface) const
    {
        return surface ? m_SurfaceDrops : m_CacheDrops;
    }

    /// The most calls of one column of the window (or values of its loaded
    /// spectrum distribution), over-covered columns aside; found once per
    /// iterator, so spectrum distributions are loaded before the first call.
    unsigned int SpectrumDepth();

    /// The settings of the model's pair walks (also the data checks').
    SPairWalkParams WalkParams() const;

    /// The pair's parameters: `params` with rho turned into the pair's
    /// recombination parameter for distance `dist`.
    SParams PairParams(const SParams& params, uint32_t dist) const;

    /// Throws CParamDomainError for a negative theta, rho or growth rate or
    /// theta above 1.
    static void CheckParams(const SParams& params);

    /// Number of log-likelihoods computed so far (remembered ones not counted).
    uint64_t GetEvaluationCount() const { return m_Memo.Computed(); }

    /// Number of site pairs collected, collecting them first when needed.
    uint64_t GetPairCount();
    /// The collected pairs, collecting them first when needed.
    const CPairStore& GetPairStore();
    /// Adds one pair after the collected ones (collecting them first when
    /// needed), for tests and tools; forgets remembered values. Throws
    /// std::runtime_error for a distance of kMaxPairDistance or more or more
    /// than 65535 configurations.
    void AppendPair(const SSitePair& pair);

    /// The recombination parameter of a pair at distance `dist` for rho per
    /// position `rho` and mean tract length `tract`: rho * dist for crossover,
    /// 2 rho tract (1 - e^(-dist/tract)) for gene conversion.
    static double PairRho(ERecombModel recomb, double rho, double tract, uint32_t dist);
    /// Rho of grid point i (0 .. kGridSize-1): 0.5 e^-7 e^(i/7).
    static double GridRho(unsigned int i);
    /// Number of rho values of LikelihoodGrid.
    static constexpr unsigned int kGridSize = 50;

private:
    CPairStore& x_Store();
    double x_CompositeLogLikelihood(const SParams& params);
    void x_Grid(const SParams& params, std::vector<SGridRow>& rows, SBlockCurves* blocks);

    CAssm m_Assm;
    C2LocusProbs m_Probs;
    std::unique_ptr<CAssm_CI> m_Iter;
    std::unique_ptr<CCfgRows> m_Rows;
    std::unique_ptr<CPairStore> m_Store;
    ERecombModel m_RecombModel;
    uint32_t m_MinDist;
    SModelSettings m_Settings;
    uint32_t m_FirstStop = UINT32_MAX;
    std::optional<unsigned int> m_SpectrumDepth;  ///< SpectrumDepth, once found
    /// What the collection had to say on standard error, written once for the
    /// first evaluation of the pairs and again by each grid pass.
    std::unique_ptr<CWalkLog> m_StoreLog;
    bool m_StoreLogShown = false;
    CLogLikMemo m_Memo;  ///< log-likelihoods of the parameter sets evaluated
    /// Depth drops of the evaluation pass and of the surface pass; each
    /// writes the depth warning at most once per run.
    SDepthDrops m_CacheDrops;
    SDepthDrops m_SurfaceDrops;
};
