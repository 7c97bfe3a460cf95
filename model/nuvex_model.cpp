// The model's likelihood functions: the spectrum log-likelihood, and the
// composite log-likelihood and the one-pass grid over the pairs that
// CPairCollector keeps and CGridPass sums.
#include "model/nuvex_model.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>

#include "common/errors.hpp"
#include "common/nuvex_assert.hpp"
#include "model/cfg_rows.hpp"
#include "model/grid_pass.hpp"
#include "model/pair_collector.hpp"
#include "model/pair_store.hpp"
#include "model/pair_walk.hpp"

// The rows are built from m_Probs, so the table must be initialised before them. No assembly is
// loaded yet: GetCI throws until SetCI has supplied an iterator.
CNUVEXmodel::CNUVEXmodel(std::istream& lk, ERecombModel recomb, uint32_t minDist)
    : m_Probs(lk),
      m_Rows(std::make_unique<CCfgRows>(m_Probs)),
      m_RecombModel(recomb),
      m_MinDist(minDist)
{
}

// Members go in reverse order: log, store, rows, iterator, table, assembly.
CNUVEXmodel::~CNUVEXmodel() = default;

void CNUVEXmodel::SetCI(std::unique_ptr<CAssm_CI> iter)
{
    // The stored pairs, the spectrum depth and the remembered log-likelihoods all derive from the
    // old assembly, so none may outlive it.
    m_Store.reset();
    m_SpectrumDepth.reset();
    m_Memo.Clear();
    m_Iter = std::move(iter);
}

void CNUVEXmodel::SetFirstStop(uint32_t pos)
{
    // The first stop shapes the pair walk only; the spectrum depth visits the stored positions
    // without it and stays valid.
    m_Store.reset();
    m_Memo.Clear();
    m_FirstStop = pos;
}

CAssm_CI& CNUVEXmodel::GetCI()
{
    if (!m_Iter)
        throw std::runtime_error("No assembly loaded!");
    return *m_Iter;
}

const CAssm_CI& CNUVEXmodel::GetCI() const
{
    // The non-const overload changes no member, so the cast only serves to share its check for a
    // missing iterator.
    return const_cast<CNUVEXmodel*>(this)->GetCI();
}

void CNUVEXmodel::SetSettings(const SModelSettings& settings)
{
    NUVEX_ASSERT(settings.m_Threads >= 1);
    m_Settings = settings;
    m_Probs.SetThreads(settings.m_Threads);
    // The cut-offs and group sizes decide which pairs are collected, so the next evaluation has to
    // collect them again.
    m_Store.reset();
    m_Memo.Clear();
}

// Crossover grows linearly with distance, while gene conversion levels off at 2 * rho * tract.
// With rho 0.01, tract 100 and distance 100, crossover gives 1 and gene conversion 2 * (1 - 1/e),
// about 1.26.
double CNUVEXmodel::PairRho(ERecombModel recomb, double rho, double tract, uint32_t dist)
{
    const double d = dist;
    if (recomb == eCrossover)
        return rho * d;
    // 1 - e^(-d/tract), without the cancellation of short distances.
    return 2 * rho * tract * -std::expm1(-d / tract);
}

double CNUVEXmodel::GridRho(unsigned int i)
{
    // Each point is e^(1/7), about 1.15, times the one before: point 0 is about 0.00046 and point
    // 49 is 0.5. The grid pass relies on this increasing order when it cuts the grid at the end of
    // the table.
    return 0.5 * std::exp(-7.0) * std::exp(i / 7.0);
}

SParams CNUVEXmodel::PairParams(const SParams& params, uint32_t dist) const
{
    SParams pair = params;
    pair.m_Rho = PairRho(m_RecombModel, params.m_Rho, params.m_Tract, dist);
    return pair;
}

void CNUVEXmodel::CheckParams(const SParams& params)
{
    if (params.m_Rho < 0 || params.m_Theta < 0 || params.m_Growth < 0)
        throw CParamDomainError("Error: Negative parameters don't make any sense!");
    if (params.m_Theta > 1)
        throw CParamDomainError("Error: Implausibly high theta.");
}

SPairWalkParams CNUVEXmodel::WalkParams() const
{
    SPairWalkParams walk;
    walk.m_MinDist = m_MinDist;
    walk.m_TrustObs = m_Settings.m_TrustObs;
    walk.m_MaxDepth = m_Probs.GetMaxDepth();
    walk.m_SplitDeep = m_Settings.m_SplitDeep;
    // With a setting of 0 and a table of depth 50, a pair of depth 40 stays whole and only pairs
    // deeper than 50 call for groups, of at most 20.
    if (m_Settings.m_GroupSize != 0) {
        // Every pair deeper than the group size is split.
        walk.m_MaxDepth = std::min(walk.m_MaxDepth, m_Settings.m_GroupSize);
        // Taken after the clamp, so that a group never exceeds the table: at table depth 50, a
        // setting of 30 gives 30 for both limits and a setting of 80 gives 50.
        walk.m_GroupSize = walk.m_MaxDepth;
    } else {
        // Pairs within the table stay whole; deeper ones are split into
        // groups whose cost is that of an ordinary pair.
        walk.m_GroupSize = std::min(walk.m_MaxDepth, kDefaultGroupSize);
    }
    walk.m_SiteIncr = m_Settings.m_SiteIncr;
    walk.m_SmallProb = m_Settings.m_SmallProb;
    walk.m_MaxBad = m_Settings.m_MaxBad;
    walk.m_BadProbThreshold = m_Settings.m_BadProbThreshold;
    walk.m_FirstStop = m_FirstStop;
    return walk;
}

// Collects the pairs on the first call after a reset and returns the same store afterwards, so
// even GetPairCount may trigger the whole walk. The walk's messages go to a log that the
// evaluations replay.
CPairStore& CNUVEXmodel::x_Store()
{
    if (m_Store)
        return *m_Store;
    // Filled before it is kept, so that a failed pass leaves no partial store.
    auto log = std::make_unique<CWalkLog>();
    m_Store = CPairCollector(*m_Rows).Collect(GetCI(), WalkParams(), m_Settings, *log);
    m_StoreLog = std::move(log);
    m_StoreLogShown = false;
    return *m_Store;
}

uint64_t CNUVEXmodel::GetPairCount()
{
    return x_Store().PairCount();
}

const CPairStore& CNUVEXmodel::GetPairStore()
{
    return x_Store();
}

void CNUVEXmodel::AppendPair(const SSitePair& pair)
{
    // The pair joins the collected ones, and lasts only until a setter drops the store, since a
    // new collection starts from the assembly alone.
    CPairCollector(*m_Rows).Append(pair, x_Store());
    m_Memo.Clear();
}

double CNUVEXmodel::LogLikelihood(const SParams& params)
{
    // Checked before the memo is consulted. An evaluation that throws leaves nothing remembered,
    // so the same parameters throw again.
    CheckParams(params);
    return m_Memo.Get(params, [&] { return x_CompositeLogLikelihood(params); });
}

unsigned int CNUVEXmodel::SpectrumDepth()
{
    if (m_SpectrumDepth)
        return *m_SpectrumDepth;
    unsigned int deepest = 0;
    ForEachStoredPosition(GetCI(), [&deepest](CAssm_CI& it) {
        const CColumn& col = it.GetColumn();
        if (!col.m_OverCovered) {
            // A filled m_MinorLik has one entry more than the depth, so 11 entries count as depth
            // 10; otherwise the calls are counted.
            const size_t n =
                col.m_MinorLik.empty() ? col.m_Calls.size() : col.m_MinorLik.size() - 1;
            deepest = std::max(deepest, static_cast<unsigned int>(n));
        }
    });
    m_SpectrumDepth = deepest;
    return deepest;
}

double CNUVEXmodel::x_CompositeLogLikelihood(const SParams& params)
{
    CPairStore& store = x_Store();
    // Shown once per collected store, however many parameter sets are evaluated on it.
    if (!m_StoreLogShown) {
        m_StoreLog->Replay(std::cerr, m_CacheDrops);
        m_StoreLogShown = true;
    }
    const unsigned int threads = m_Settings.m_Threads;
    m_Rows->Fill(params.m_Theta, threads);
    // Where each distance's recombination parameter falls on the grid.
    const std::vector<uint32_t> dists = store.Distances();
    // points[i] belongs to dists[i], the same order from which DistSlots builds its index. A rho
    // beyond the table makes Locate throw, which ends this evaluation, whereas the grid just
    // becomes shorter.
    std::vector<SRhoPoint> points(dists.size());
    for (size_t i = 0; i < dists.size(); ++i)
        points[i] = m_Rows->Locate(PairRho(m_RecombModel, params.m_Rho, params.m_Tract, dists[i]));
    return CGridPass::SumAt(store, *m_Rows, points, CGridPass::DistSlots(dists), threads);
}

void CNUVEXmodel::LikelihoodGrid(const SParams& params, std::vector<SGridRow>& rows)
{
    x_Grid(params, rows, nullptr);
}

void CNUVEXmodel::LikelihoodGridBlocks(const SParams& params, std::vector<SGridRow>& rows,
                                       SBlockCurves& blocks)
{
    // CGridPass takes a block length of 0 to mean no block curves, so it is refused here, before
    // any row is added.
    if (blocks.m_BlockLen == 0)
        throw std::runtime_error("The block length must be at least 1");
    x_Grid(params, rows, &blocks);
}

void CNUVEXmodel::x_Grid(const SParams& params, std::vector<SGridRow>& rows, SBlockCurves* blocks)
{
    CheckParams(params);
    // Called only for its exception: with no assembly loaded, `rows` is left as it was.
    GetCI();
    // Rows already in the vector are kept; everything below works from this offset.
    const size_t first = rows.size();
    for (unsigned int i = 0; i < kGridSize; ++i) {
        SGridRow row;
        row.m_Params = params;
        row.m_Params.m_Rho = GridRho(i);
        rows.push_back(row);
    }

    CPairStore& store = x_Store();
    // Every grid replays the whole log, so it starts from a fresh record that carries over only
    // m_Warned.
    m_SurfaceDrops = SDepthDrops{m_SurfaceDrops.m_Warned};
    m_StoreLog->Replay(std::cerr, m_SurfaceDrops);
    const unsigned int threads = m_Settings.m_Threads;
    m_Rows->Fill(params.m_Theta, threads);

    const std::vector<uint32_t> dists = store.Distances();
    const std::vector<uint32_t> slots = CGridPass::DistSlots(dists);
    // Taken once all rows are pushed, since growth could move them; the lambda reads through it
    // only before the resize below.
    const SGridRow* grid = rows.data() + first;
    size_t alive = 0;
    const std::vector<SRhoPoint> points = CGridPass::GridPoints(
        *m_Rows, dists, kGridSize,
        [this, grid](size_t r, uint32_t dist) {
            return PairRho(m_RecombModel, grid[r].m_Params.m_Rho, grid[r].m_Params.m_Tract, dist);
        },
        alive);
    // Drops the points beyond the table: with 3 earlier rows and 40 live points, 43 rows remain. A
    // store without pairs keeps the full grid, with sums of 0.
    rows.resize(first + alive);

    CGridPass pass(*m_Rows, points, slots, alive, store.ChunkCount(),
                   blocks != nullptr ? blocks->m_BlockLen : 0);
    // Run fills the sums that the next two calls read. AppendBlocks moves the partial sums out of
    // the pass, so it can be called only once per Run.
    pass.Run(store, threads);
    pass.AddTotals(rows.data() + first);
    if (blocks != nullptr)
        pass.AppendBlocks(*blocks);
}
