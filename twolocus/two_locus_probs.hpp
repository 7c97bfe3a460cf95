// C2LocusProbs: the two-locus likelihood table (log-probabilities of every
// configuration of the table's depth on a grid of rho, at the table's theta),
// loaded from a Hudson- or McVean-layout file, with the derived tables of
// smaller depths (down-sampling), theta rescaling, rho interpolation and the
// probability of partially observed configurations. Derived tables and
// per-observation vectors are cached for the whole run.
#pragma once

#include <iosfwd>
#include <unordered_map>
#include <vector>

#include "common/params.hpp"
#include "twolocus/indexed_cache.hpp"
#include "twolocus/two_locus_config.hpp"

class C2LocusProbs {
public:
    /// Table of one depth: canonical configuration -> K log-probabilities
    /// (one per grid rho), plus the normalisers used by theta rescaling.
    class TDepthProbs {
    public:
        typedef std::vector<double> TValues;
        typedef std::unordered_map<T2LocusConfig, TValues, S2LocusConfigHash> TMap;

        /// The vector stored under Canonical(cfg), inserted empty when absent.
        TValues& Entry(const T2LocusConfig& cfg);
        /// The vector stored under Canonical(cfg); throws std::runtime_error
        /// "missed cache: <canonical cfg>" when absent. Does not allocate.
        const TValues& Find(const T2LocusConfig& cfg) const;
        /// As Find, but nullptr when absent.
        const TValues* TryFind(const T2LocusConfig& cfg) const;
        /// Empties the map.
        void Clear();
        /// The map itself (for iteration in tests and tools).
        const TMap& Map() const { return m_Map; }

        TValues m_LogMassOneAbsent;  ///< log total mass of configurations with exactly one monomorphic site
        TValues m_LogMassOther;      ///< log total mass of configurations with both sites segregating
        double m_Harmonic = 0;       ///< sum of 1/t for t = 1 .. d-1

    private:
        TMap m_Map;
    };

    /// Loads the table from `in` (Hudson layout first, then McVean); throws
    /// std::runtime_error "Failed to load probs using any known format:\n..."
    /// when neither layout reads.
    explicit C2LocusProbs(std::istream& in);

    /// Natural-log probability of an observed configuration (complete or
    /// partial) at params[0] = theta and params[1] = rho, counting each
    /// distinct relabelling once. Throws std::range_error for a rho beyond
    /// the table, std::overflow_error for a depth above the table's.
    double GetPrObs(const CParams& params, const T2LocusConfig& cfg) const;

    /// Natural-log probability of a complete configuration (Nmissing() == 0).
    double GetPrComplete(const CParams& params, const T2LocusConfig& cfg) const;

    /// Number of chromosomes the table was computed for.
    unsigned int GetMaxDepth() const { return m_MaxDepth; }
    /// The rho grid, ascending.
    const std::vector<double>& GetRhoValues() const { return m_RhoValues; }
    /// The theta the table was computed for (McVean layout).
    double GetTheta() const { return m_Theta; }
    /// False for a Hudson-layout table, which records no theta.
    bool HasTheta() const { return m_HasTheta; }

    /// The table of depth d (loaded, cached or down-sampled now).
    const TDepthProbs& DepthProbs(unsigned int d) const { return x_DepthProbs(d); }
    /// Number of cached observation vectors (for tests).
    size_t ObsCacheSize() const { return m_ObsProbs.Map().size(); }

    // Loaders, public so that each layout can be tested on its own.
    /// Reads the Hudson layout; throws std::runtime_error on failure.
    void LoadHudson(std::istream& in);
    /// Reads the McVean layout; throws std::runtime_error on failure.
    void LoadMcVean(std::istream& in);

    /// Log-probability that the complete configuration cmp shows as obs.
    double x_PrObsCondCmp(const T2LocusConfig& obs, const T2LocusConfig& cmp) const;
    /// Grid index p with rho in [grid[p], grid[p+1]); K-1 up to 1.5 times the
    /// last grid value; std::range_error beyond.
    unsigned int x_RhoIndex(double rho) const;

private:
    const TDepthProbs& x_DepthProbs(unsigned int d) const;
    const TDepthProbs& x_Downsample(unsigned int n) const;
    void x_CalcNormalisers(unsigned int d) const;
    double x_PrObs(const CParams& params, const T2LocusConfig& obs) const;
    void x_PrObsGrid(CParams params, const T2LocusConfig& obs, std::vector<double>& grid) const;

    unsigned int m_MaxDepth = 0;
    std::vector<double> m_RhoValues;
    double m_Theta = 0;
    bool m_HasTheta = false;
    mutable CIndexedCache<TDepthProbs> m_DepthProbs;
    mutable TDepthProbs m_ObsProbs;
};

typedef C2LocusProbs::TDepthProbs TDepthProbs;
