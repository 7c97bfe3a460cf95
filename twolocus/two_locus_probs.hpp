// C2LocusProbs: the two-locus likelihood table (log-probabilities of every
// configuration of the table's depth on a grid of rho, at the table's theta),
// loaded from a Hudson- or McVean-layout file, with the derived tables of
// smaller depths (down-sampling), theta rescaling, rho interpolation and the
// probability of partially observed configurations. Derived tables and
// per-observation vectors are cached for the whole run. Whatever builds a
// table or a cache is a non-const method; PrepareDepth builds one depth and
// returns a read-only view of it that threads may share.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <limits>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/indexed_cache.hpp"
#include "common/params.hpp"
#include "twolocus/two_locus_config.hpp"

class C2LocusProbs {
private:
    struct SRescale;

public:
    /// Table of one depth: canonical configuration -> K log-probabilities
    /// (one per grid rho), plus the normalisers used by theta rescaling.
    class TDepthProbs {
    public:
        typedef std::vector<double> TValues;
        typedef std::unordered_map<T2LocusConfig, TValues, S2LocusConfigHash> TMap;

        /// The vector stored under Canonical(cfg), inserted empty when absent.
        TValues& Entry(const T2LocusConfig& cfg);
        /// The vector stored under Canonical(cfg); throws CMissedCacheError
        /// "missed cache: <canonical cfg>" when absent. Does not allocate
        /// when the configuration is found.
        const TValues& Find(const T2LocusConfig& cfg) const;
        /// As Find, but nullptr when absent.
        const TValues* TryFind(const T2LocusConfig& cfg) const;
        /// Empties the map.
        void Clear();
        /// Prepares the map for about n configurations.
        void Reserve(size_t n) { m_Map.reserve(n); }
        /// The map itself (for iteration in tests and tools).
        const TMap& Map() const { return m_Map; }

        TValues
            m_LogMassOneAbsent;  ///< log total mass of configurations with exactly one monomorphic site
        TValues m_LogMassOther;  ///< log total mass of configurations with both sites segregating
        double m_Harmonic = 0;   ///< sum of 1/t for t = 1 .. d-1

    private:
        TMap m_Map;
    };

    /// Loads the table from `in` (Hudson layout first, then McVean, both read
    /// from the text that remains in `in`); throws std::runtime_error "Failed
    /// to load probs using any known format:\n<Hudson message>\n<McVean
    /// message>" when neither layout reads.
    explicit C2LocusProbs(std::istream& in);

    /// Natural-log probability of an observed configuration (complete or
    /// partial) at params.m_Theta and params.m_Rho, counting each
    /// distinct relabelling once. A partial observation's values at the grid
    /// rhos are computed on its first request and cached (keyed by the
    /// observation only: a run asks at one theta). Throws CRhoBeyondTableError
    /// for a rho beyond 1.5 times the last grid value, CDepthBeyondTableError
    /// for a depth above the table's, and the errors of GetPrComplete.
    double GetPrObs(const SParams& params, const T2LocusConfig& cfg);

    /// Natural-log probability of a complete configuration (Nmissing() == 0),
    /// rescaled from the table's theta to params.m_Theta (McVean tables only) and
    /// interpolated in params.m_Rho. Throws the errors of GetPrObs, and
    /// std::runtime_error when theta is so far from the table's that the
    /// rescaled probabilities leave nothing for the both-monomorphic
    /// configurations.
    double GetPrComplete(const SParams& params, const T2LocusConfig& cfg);

    /// The table of one depth at one theta in linear form, for filling many
    /// partial rows of that depth: per configuration its largest value over
    /// the grid and e^(value - largest) at each grid rho.
    struct SLinearDepth {
        unsigned int m_Depth = 0;
        double m_Theta = 0;
        std::vector<int32_t> m_Slot;     ///< by (e00, e01, e11): row, or -1 for none
        std::vector<double> m_Max;       ///< per row
        std::vector<double> m_Scaled;    ///< K per row
        std::vector<uint8_t> m_Missing;  ///< per row: 1 when the rescaling left a NaN
    };

    /// The completions of many partial observations, kept by their four
    /// partial counts (observations of every depth that share them share one
    /// list): per completion, in the order PartialRow sums them, the part of
    /// PrObsCondCmp that depends on what it adds to each complete category
    /// and on the partial counts alone (-inf when it cannot show as the
    /// observation). Built on one thread with Add, then only read by Find. Only
    /// counts that two observations share get a list, so that the many rare
    /// ones (often with long lists) take no memory.
    class CCompletions {
    public:
        /// Counts `obs` for its partial counts; makes their list when this is
        /// their second observation.
        void Add(const T2LocusConfig& obs);
        /// The list of the partial counts of `obs`; nullptr when they have
        /// none (added fewer than two times). Valid while the object lives.
        const double* Find(const T2LocusConfig& obs) const;

    private:
        std::unordered_map<uint32_t, uint32_t> m_Seen;        ///< observations added, by counts
        std::unordered_map<uint32_t, const double*> m_Lists;  ///< by counts
        /// The lists one after the other in large blocks (kBlock doubles, or
        /// one longer list), so that they neither move nor leave scattered
        /// holes in the heap once dropped.
        std::vector<std::unique_ptr<double[]>> m_Blocks;
        double* m_Next = nullptr;    ///< where the next list goes in the last block
        size_t m_Free = 0;           ///< doubles left there
        std::vector<double> m_List;  ///< the list being made
    };

    /// Read-only view of one depth's table rescaled to one theta (made by
    /// PrepareDepth): its methods only read, so that several threads may use
    /// one view at once. Valid while the table holds its depth: until a
    /// ReleaseDerived below its depth or a load.
    class CDepthView {
    public:
        /// The depth and theta of the view.
        unsigned int Depth() const { return m_Depth; }
        double Theta() const { return m_Theta; }
        /// Writes the K grid values (one per grid rho) of the complete
        /// configuration `cfg` of this depth to out[0 .. K-1]: the values
        /// GetPrComplete interpolates, NaN where the rescaling leaves nothing
        /// for a configuration with both sites monomorphic. Throws the
        /// lookup errors of GetPrComplete.
        void CompleteRow(const T2LocusConfig& cfg, double* out) const;
        /// Writes the K grid values of the partial observation `obs` of this
        /// depth to out[0 .. K-1]: the sum over the complete configurations
        /// it may come from of the probability of showing as `obs` times
        /// their probability (the values GetPrObs interpolates, without the
        /// relabelling term). `linear`, when given, must be this view's
        /// Linear(): the sum is then formed with one exponential per
        /// completion instead of one per completion and grid rho. `lists`,
        /// when given, must hold obs's list (CCompletions::Add), which is then
        /// not made again. Throws the errors of GetPrObs.
        void PartialRow(const T2LocusConfig& obs, double* out, const SLinearDepth* linear = nullptr,
                        const CCompletions* lists = nullptr) const;
        /// The linear form of the depth at the view's theta.
        SLinearDepth Linear() const;

    private:
        friend class C2LocusProbs;
        CDepthView(const C2LocusProbs& probs, unsigned int d, double theta,
                   const TDepthProbs& table, const SRescale* rescale)
            : m_Probs(probs),
              m_Depth(d),
              m_Theta(theta),
              m_Table(table),
              m_Rescale(rescale)
        {
        }
        /// Value of the stored vector v (a configuration of class `cls`) at
        /// grid index k, rescaled when the view rescales.
        double x_GridValue(const std::vector<double>& v, int cls, unsigned int k) const;

        const C2LocusProbs& m_Probs;
        unsigned int m_Depth;
        double m_Theta;
        const TDepthProbs& m_Table;
        const SRescale* m_Rescale;  ///< nullptr when the values are used as stored
    };

    /// Makes the table of depth d (derived from the depths above it when
    /// needed, on SetThreads threads) and its rescaling towards `theta`, and
    /// returns the read-only view of them. Throws CDepthBeyondTableError for a
    /// depth above the table's.
    CDepthView PrepareDepth(unsigned int d, double theta);
    /// Grid index p with rho in [grid[p], grid[p+1]); K-1 up to 1.5 times the
    /// last grid value; CRhoBeyondTableError "Rho value (<rho>) greater than
    /// tabulated range" beyond. Keeps no state.
    unsigned int RhoIndex(double rho) const;
    /// ln of each grid rho (-inf for 0).
    const std::vector<double>& GetLogRhoValues() const { return m_LogRhoValues; }

    /// Drops the tables of the depths above `above` and below the loaded one
    /// (made again on the next request): derived depths are large, and once
    /// the rows of the configurations in use are computed they are no longer
    /// needed.
    void ReleaseDerived(unsigned int above);

    /// Number of chromosomes the table was computed for.
    unsigned int GetMaxDepth() const { return m_MaxDepth; }
    /// The rho grid, ascending.
    const std::vector<double>& GetRhoValues() const { return m_RhoValues; }
    /// The theta the table was computed for (McVean layout, or a Hudson
    /// header line that ends in "theta <value>"); NaN for a Hudson table that
    /// records none (see HasTheta).
    double GetTheta() const { return m_Theta; }
    /// False for a Hudson-layout table that records no theta: such a table
    /// is taken as theta-free and never rescaled.
    bool HasTheta() const { return m_HasTheta; }

    /// The table of depth d (loaded, cached or down-sampled now).
    const TDepthProbs& DepthProbs(unsigned int d) { return x_DepthProbs(d); }
    /// The table of the loaded depth (GetMaxDepth); the object must hold a table.
    const TDepthProbs& LoadedDepthProbs() const { return m_DepthProbs.Get(m_MaxDepth); }
    /// Number of cached observation vectors (for tests).
    size_t ObsCacheSize() const { return m_ObsProbs.Map().size(); }

    // Loaders, public so that each layout can be tested on its own. Each
    // replaces whatever the object held and leaves it empty on failure.
    /// Reads the Hudson layout from the rest of `in`; throws std::runtime_error on failure.
    void LoadHudson(std::istream& in);
    /// Reads the McVean layout from the rest of `in`; throws std::runtime_error on failure.
    void LoadMcVean(std::istream& in);

    /// Log-probability that the complete configuration cmp shows as obs.
    double PrObsCondCmp(const T2LocusConfig& obs, const T2LocusConfig& cmp) const;
    /// RhoIndex, remembering the last rho asked for.
    unsigned int RhoIndexCached(double rho);
    /// Throws GetPrComplete's error for the complete configuration `cfg`
    /// rescaled to `theta` when CDepthView::CompleteRow gave it NaN: the rescaling error
    /// for a configuration with both sites monomorphic that is rescaled;
    /// returns otherwise. Reads only the table's theta.
    void CheckRescaled(const T2LocusConfig& cfg, double theta) const;

    /// Threads that derive a smaller depth's table (default 1); the values
    /// do not depend on it.
    void SetThreads(unsigned int threads) { m_Threads = threads; }

private:
    /// Theta rescaling terms of one depth at one requested theta.
    struct SRescale {
        double m_ForTheta = 0;           ///< requested theta these terms are for
        bool m_Valid = false;            ///< false until first computed
        double m_LogBothSeg = 0;         ///< ln(u^2 / s^2)
        double m_LogOneSeg = 0;          ///< ln(u(1-u) / (s(1-s)))
        std::vector<double> m_BothMono;  ///< per grid rho; NaN where nothing is left
    };

    const TDepthProbs& x_DepthProbs(unsigned int d);
    const TDepthProbs& x_Downsample(unsigned int n);
    void x_DownsampleStep(unsigned int n);
    void x_CalcNormalisers(unsigned int d);
    double x_PrObs(const SParams& params, const T2LocusConfig& obs);
    /// ln((1 - f) e^L + f e^H) with f = rho / grid[1], on the interval [0, grid[1]].
    double x_InterpolateFirst(double L, double H, double rho);

    /// Rescaling terms of depth d (table T) towards `theta`, cached per depth.
    const SRescale& x_Rescale(unsigned int d, const TDepthProbs& T, double theta);
    [[noreturn]] void x_ThrowRescaleFailure(unsigned int d, double theta) const;

    void x_Reset();
    void x_LoadHudson(std::string_view text);
    void x_LoadMcVean(std::string_view text);
    /// Checks made once a layout has been read: depth and grid usable.
    void x_CheckLoaded(const char* who) const;
    /// Puts a freshly read table into the slot of depth m_MaxDepth.
    TDepthProbs& x_Install(TDepthProbs&& table);
    /// Adds the four both-monomorphic configurations to a McVean table whose
    /// normalisers are computed.
    void x_CompleteMonomorphic(TDepthProbs& T) const;

    unsigned int m_MaxDepth = 0;
    std::vector<double> m_RhoValues;
    std::vector<double> m_LogRhoValues;  ///< ln of each grid value (-inf for 0)
    double m_Theta = 0;
    bool m_HasTheta = false;
    unsigned int m_Threads = 1;
    CIndexedCache<TDepthProbs> m_DepthProbs;
    TDepthProbs m_ObsProbs;
    std::vector<SRescale> m_Rescale;  ///< by depth
    // The last rho located on the grid and its index; the last rho whose
    // logarithm was taken and that logarithm.
    double m_LastRho = std::numeric_limits<double>::quiet_NaN();
    unsigned int m_LastRhoIndex = 0;
    double m_LogRhoFor = std::numeric_limits<double>::quiet_NaN();
    double m_LogRho = 0;
    // ln f and ln(1 - f) of the last rho interpolated on the interval that
    // starts at 0 (f = rho / first positive grid value): one evaluation asks
    // at one rho many times.
    double m_FirstFracFor = std::numeric_limits<double>::quiet_NaN();
    double m_LogFirstFrac = 0;
    double m_LogFirstFracRest = 0;
};

typedef C2LocusProbs::TDepthProbs TDepthProbs;
