// The model's likelihood functions: the spectrum log-likelihood, the
// composite log-likelihood over the pair cache and the one-pass grid.
#include "model/nuvex_model.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <stdexcept>

#include "common/nuvex_assert.hpp"
#include "common/settings.hpp"
#include "data/assembly_xml.hpp"
#include "freqspec/freqspec.hpp"
#include "model/error_patterns.hpp"
#include "model/pair_cache.hpp"
#include "model/pair_walk.hpp"
#include "model/qual_cfg.hpp"
#include "twolocus/log_math.hpp"

CNUVEXmodel::CNUVEXmodel(std::istream& lk, ERecombModel recomb, uint32_t minDist)
    : m_Probs(lk), m_RecombModel(recomb), m_MinDist(minDist), m_CacheCapacity(kPairCacheCapacity)
{
}

// Members go in reverse order: pair cache, iterator, table, assembly.
CNUVEXmodel::~CNUVEXmodel() = default;

void CNUVEXmodel::SetCI(std::unique_ptr<CAssm_CI> iter)
{
    m_PairCache.reset();
    m_Iter = std::move(iter);
}

void CNUVEXmodel::SetFirstStop(uint32_t pos)
{
    m_PairCache.reset();
    m_FirstStop = pos;
}

SPairWalkParams CNUVEXmodel::x_WalkParams() const
{
    SPairWalkParams walk;
    walk.m_MinDist = m_MinDist;
    walk.m_TrustObs = m_TrustObs;
    walk.m_MaxDepth = m_Probs.GetMaxDepth();
    walk.m_SiteIncr = g_SiteIncr;
    walk.m_FirstStop = m_FirstStop;
    return walk;
}

CAssm_CI& CNUVEXmodel::GetCI() const
{
    if (!m_Iter)
        throw std::runtime_error("No assembly loaded!");
    return *m_Iter;
}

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
    return 0.5 * std::exp(-7.0) * std::exp(i / 7.0);
}

CParams CNUVEXmodel::PairParams(const CParams& params, uint32_t dist) const
{
    CParams pair = params;
    pair[1] = PairRho(m_RecombModel, params[1], params[3], dist);
    return pair;
}

void CNUVEXmodel::x_CheckParams(const CParams& params) const
{
    NUVEX_ASSERT(params.size() >= 4, "nuvex_r");
    if (params[1] < 0 || params[0] < 0 || params[2] < 0)
        throw std::range_error("Error: Negative parameters don't make any sense!");
    if (params[0] > 1)
        throw std::range_error("Error: Implausibly high theta.");
}

CPairCache& CNUVEXmodel::x_GetPairCache()
{
    if (!m_PairCache) {
        const CAssm_CI& iter = GetCI();
        // Filled before it is kept, so that a failed pass leaves no partial cache.
        auto cache = std::make_unique<CPairCache>(m_CacheCapacity);
        CPairCache& fill = *cache;
        WalkSitePairs(iter, x_WalkParams(), m_CacheDrops,
                      [&fill](const SSNPPair& pair) { fill.Append(pair); });
        m_PairCache = std::move(cache);
    }
    return *m_PairCache;
}

uint32_t CNUVEXmodel::GetPairCount()
{
    return x_GetPairCache().GetRecordCount();
}

double CNUVEXmodel::LogLikelihood(const CParams& params)
{
    x_CheckParams(params);
    if (!m_FSModelName.empty())
        return x_SpectrumLogLikelihood(params);
    return x_CompositeLogLikelihood(params);
}

double CNUVEXmodel::x_SpectrumLogLikelihood(const CParams& params)
{
    CFSNeutral spectrum;
    spectrum.SetParam(0) = params[0];
    if (spectrum.HasBadParams())
        throw std::range_error("");
    CAssm_CI it(GetCI());
    // Positions no read covers have no calls: each adds the same term, so a
    // gap between reads costs one multiplication, not one step per position.
    CColumn empty;
    const double gapTerm = std::log(empty.GetSiteLik(spectrum, m_TrustObs));
    double sum = 0;
    while (it.good()) {
        const uint64_t next = it.NextStoredPos();
        if (next > it.GetPos()) {
            sum += double(next - it.GetPos()) * gapTerm;
            if (next > it.GetStop())
                break;
            it.AdvancePast(static_cast<uint32_t>(next));
        }
        sum += std::log(it.GetColumn().GetSiteLik(spectrum, m_TrustObs));
        if (it.GetPos() == it.GetStop())
            break;
        ++it;
    }
    return sum;
}

double CNUVEXmodel::x_CompositeLogLikelihood(const CParams& params)
{
    CPairCache& cache = x_GetPairCache();
    cache.StartReading();
    CParams pairParams = params;
    double total = 0;
    try {
        while (const SSNPPair* pair = cache.Next()) {
            pairParams[1] = PairRho(m_RecombModel, params[1], params[3], pair->m_Dist);
            total += x_PairLogLik(pairParams, *pair);
        }
    } catch (const std::overflow_error&) {
        // Leave the data behind for a look at the pair the table could not serve.
        std::ofstream dump("dump.xml", std::ios::out | std::ios::trunc);
        if (dump) {
            try {
                DumpAssembly(m_Assm, dump);
            } catch (const std::exception& e) {
                std::cerr << "Error: writing dump.xml failed: " << e.what() << std::endl;
            }
        } else {
            std::cerr << "Error: cannot create dump.xml" << std::endl;
        }
        throw;
    }
    return total;
}

void CNUVEXmodel::LikelihoodGrid(const CParams& params, std::vector<SGridRow>& rows)
{
    x_Grid(params, rows, nullptr);
}

void CNUVEXmodel::LikelihoodGridBlocks(const CParams& params, std::vector<SGridRow>& rows,
                                       SBlockCurves& blocks)
{
    if (blocks.m_BlockLen == 0)
        throw std::runtime_error("The block length must be at least 1");
    x_Grid(params, rows, &blocks);
}

void CNUVEXmodel::x_Grid(const CParams& params, std::vector<SGridRow>& rows,
                         SBlockCurves* blocks)
{
    x_CheckParams(params);
    const CAssm_CI& iter = GetCI();
    const size_t first = rows.size();
    for (unsigned int i = 0; i < kGridSize; ++i) {
        SGridRow row;
        row.m_Params = params;
        row.m_Params[1] = GridRho(i);
        rows.push_back(row);
    }
    size_t alive = kGridSize;
    const size_t firstBlock = blocks ? blocks->m_Blocks.size() : 0;

    CParams pairParams = params;
    m_SurfaceDrops = SDepthDrops{m_SurfaceDrops.m_Warned};
    WalkSitePairs(iter, x_WalkParams(), m_SurfaceDrops, [&](const SSNPPair& pair) {
        // Pairs come in increasing order of their first site, so a pair's
        // block is the last one or a new one.
        SBlockCurve* block = nullptr;
        if (blocks) {
            const uint32_t index = BlockIndex(pair.m_Pos, blocks->m_BlockLen);
            if (blocks->m_Blocks.size() == firstBlock || blocks->m_Blocks.back().m_Index != index) {
                blocks->m_Blocks.emplace_back();
                blocks->m_Blocks.back().m_Index = index;
                blocks->m_Blocks.back().m_LogLik.assign(kGridSize, 0.0);
            }
            block = &blocks->m_Blocks.back();
            ++block->m_Pairs;
        }
        for (size_t r = 0; r < alive; ++r) {
            SGridRow& row = rows[first + r];
            pairParams[1] = PairRho(m_RecombModel, row.m_Params[1], row.m_Params[3], pair.m_Dist);
            double acc;
            try {
                acc = x_PairLogLik(pairParams, pair);
            } catch (const std::range_error&) {
                // This rho and every larger one lie beyond the table.
                rows.resize(first + r);
                alive = r;
                return;
            }
            row.m_LogLik += acc;
            if (block)
                block->m_LogLik[r] += acc;
        }
    });
    if (blocks) {
        for (size_t b = firstBlock; b < blocks->m_Blocks.size(); ++b)
            blocks->m_Blocks[b].m_LogLik.resize(alive);
    }
}

double CNUVEXmodel::x_PairLogLik(const CParams& pairParams, const SSNPPair& pair)
{
    // ln of the sum over the configurations of weight x table probability.
    // Shifting by the largest term needs one logarithm per pair instead of one
    // per configuration; the value is that of folding LogAdd, up to rounding.
    std::vector<double>& terms = m_PairTerms;
    terms.resize(pair.m_Cfgs.size());
    double top = -std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < terms.size(); ++i) {
        const auto& entry = pair.m_Cfgs[i];
        terms[i] = entry.second + m_Probs.GetPrObs(pairParams, entry.first);
        top = std::max(top, terms[i]);
    }
    if (!std::isfinite(top))
        return top;
    double sum = 0;
    for (double t : terms)
        sum += std::exp(t - top);
    return top + std::log(sum);
}

void CNUVEXmodel::x_CalcObsProbCfgs(const CAssm_CI& it1, const CAssm_CI& it2, SSNPPair& pair)
{
    NUVEX_ASSERT(it1.good() && it2.good() && it2.GetPos() > it1.GetPos(), "nuvex_r");
    pair.m_Dist = it2.GetPos() - it1.GetPos();
    const std::vector<SBaseCall>& calls1 = it1.GetColumn().m_Calls;
    const std::vector<SBaseCall>& calls2 = it2.GetColumn().m_Calls;
    if (calls1.empty() || calls2.empty())
        return;  // a site without calls has nothing to pair
    CQualCfg qc(calls1, calls2);
    // Too deep for 8-bit counts: no configuration, the caller drops the pair.
    if (!qc.ApplyFilters() || qc.IsOverfull())
        return;
    EnumerateErrorPatterns(qc, g_SmallProb, pair.m_Cfgs);
}
