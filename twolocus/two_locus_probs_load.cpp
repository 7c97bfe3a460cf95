// Loading of the two-locus table: the Hudson layout (plain probabilities in
// blocks by allele counts) and the McVean layout (log-likelihoods, one line
// per configuration), tried in that order. The whole text is read once and
// scanned in memory; numbers follow the reading rules of formatted stream
// input (whitespace skipped first, the longest number prefix taken, a read
// failing when no number starts there) but are parsed with from_chars.
#include "twolocus/two_locus_probs.hpp"

#include <fast_float/fast_float.h>
#include <gsl/gsl_sf_gamma.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <istream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "common/errors.hpp"
#include "common/params.hpp"

namespace {

bool s_IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool s_IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

/// Cursor over in-memory text with the semantics of formatted stream reads.
class CTextCursor {
public:
    explicit CTextCursor(std::string_view text) : m_P(text.data()), m_End(text.data() + text.size())
    {
    }

    bool AtEnd() const { return m_P == m_End; }

    void SkipWs()
    {
        while (m_P != m_End && s_IsSpace(*m_P))
            ++m_P;
    }

    /// A decimal integer of type T (int or unsigned), optionally with '+'.
    template <typename T>
    bool ReadInteger(T& value)
    {
        SkipWs();
        const char* p = m_P;
        if (p != m_End && *p == '+' && p + 1 != m_End && s_IsDigit(p[1]))
            ++p;
        auto res = std::from_chars(p, m_End, value);
        if (res.ec != std::errc())
            return false;
        m_P = res.ptr;
        return true;
    }

    bool ReadUnsigned(unsigned& value) { return ReadInteger(value); }
    bool ReadInt(int& value) { return ReadInteger(value); }

    /// A finite decimal real (no "inf", "nan" or hexadecimal forms).
    bool ReadDouble(double& value)
    {
        SkipWs();
        const char* p = m_P;
        if (p != m_End && *p == '+')
            ++p;
        const char* digits = p;
        if (digits != m_End && *digits == '-' && p == m_P)
            ++digits;
        if (digits == m_End || !(s_IsDigit(*digits) || *digits == '.'))
            return false;
        auto res = fast_float::from_chars(p, m_End, value);
        if (res.ec != std::errc() || !std::isfinite(value))
            return false;
        m_P = res.ptr;
        return true;
    }

    /// A run of non-whitespace characters.
    bool ReadWord(std::string_view& word)
    {
        SkipWs();
        const char* start = m_P;
        while (m_P != m_End && !s_IsSpace(*m_P))
            ++m_P;
        word = std::string_view(start, size_t(m_P - start));
        return m_P != start;
    }

    /// The text up to the next line break (which is consumed); false at the end.
    bool ReadLine(std::string_view& line)
    {
        if (m_P == m_End)
            return false;
        const void* nl = std::memchr(m_P, '\n', size_t(m_End - m_P));
        const char* stop = nl ? static_cast<const char*>(nl) : m_End;
        line = std::string_view(m_P, size_t(stop - m_P));
        m_P = nl ? stop + 1 : m_End;
        return true;
    }

    /// Discards the rest of the current line, line break included.
    void SkipLine()
    {
        std::string_view ignored;
        ReadLine(ignored);
    }

private:
    const char* m_P;
    const char* m_End;
};

bool s_StartsWith(std::string_view line, std::string_view prefix)
{
    return line.substr(0, prefix.size()) == prefix;
}

bool s_IsBlank(std::string_view line)
{
    return std::all_of(line.begin(), line.end(), s_IsSpace);
}

/// 1-based number of the line of `text` that starts at `line`.
size_t s_LineNumber(std::string_view text, std::string_view line)
{
    return size_t(std::count(text.data(), line.data(), '\n')) + 1;
}

std::string s_ReadRest(std::istream& in)
{
    std::string text;
    // A seekable stream is read in one piece, straight into the text.
    const std::streampos here = in.tellg();
    if (here != std::streampos(-1) && in.seekg(0, std::ios::end)) {
        const std::streamoff size = std::streamoff(in.tellg()) - std::streamoff(here);
        in.seekg(here);
        if (in && size > 0) {
            text.resize(size_t(size));
            in.read(&text[0], size);
            text.resize(size_t(in.gcount()));
        }
    }
    in.clear();
    std::vector<char> buf(1 << 16);
    for (;;) {
        in.read(buf.data(), std::streamsize(buf.size()));
        const std::streamsize got = in.gcount();
        if (got <= 0)
            break;
        text.append(buf.data(), size_t(got));
    }
    return text;
}

/// True when the missing entry is a configuration (counts of 00 01 10 11
/// first) in which one of the two sites is monomorphic.
bool s_MissesMonomorphicSite(const CMissedCacheError& error)
{
    const std::vector<unsigned int>& c = error.GetKey();
    if (c.size() < 4)
        return false;
    return c[0] + c[1] == 0 || c[2] + c[3] == 0 || c[0] + c[2] == 0 || c[1] + c[3] == 0;
}

/// Expected number of canonical complete configurations of depth n, for
/// reserving map buckets (0 for a depth that will be rejected).
size_t s_MapSizeHint(unsigned n)
{
    if (n > 255)
        return 0;
    const size_t m = n;
    return (m + 1) * (m + 2) * (m + 3) / 12 + m + 1;
}

}  // namespace

// ---------------------------------------------------------------------------

C2LocusProbs::C2LocusProbs(std::istream& in)
{
    const std::string text = s_ReadRest(in);
    std::string hudsonMessage;
    try {
        x_LoadHudson(text);
        return;
    } catch (const std::exception& e) {
        hudsonMessage = e.what();
    }
    // Nothing of the failed attempt is kept.
    x_Reset();
    try {
        x_LoadMcVean(text);
    } catch (const std::exception& e) {
        x_Reset();
        throw std::runtime_error("Failed to load probs using any known format:\n" + hudsonMessage +
                                 "\n" + e.what());
    }
}

void C2LocusProbs::LoadHudson(std::istream& in)
{
    x_Reset();
    try {
        x_LoadHudson(s_ReadRest(in));
    } catch (...) {
        x_Reset();
        throw;
    }
}

void C2LocusProbs::LoadMcVean(std::istream& in)
{
    x_Reset();
    try {
        x_LoadMcVean(s_ReadRest(in));
    } catch (...) {
        x_Reset();
        throw;
    }
}

void C2LocusProbs::x_Reset()
{
    m_MaxDepth = 0;
    m_RhoValues.clear();
    m_LogRhoValues.clear();
    m_Theta = std::numeric_limits<double>::quiet_NaN();
    m_HasTheta = false;
    m_DepthProbs.Clear();
    m_ObsProbs.Clear();
    m_Rescale.clear();
    m_LastRho = std::numeric_limits<double>::quiet_NaN();
    m_FirstFracFor = std::numeric_limits<double>::quiet_NaN();
}

void C2LocusProbs::x_CheckLoaded(const char* who) const
{
    const std::string prefix = std::string(who) + ": ";
    if (m_MaxDepth < 2 || m_MaxDepth > 255)
        throw std::runtime_error(prefix + "the table's number of chromosomes, " +
                                 std::to_string(m_MaxDepth) + ", is not between 2 and 255.");
    if (m_RhoValues.size() < 2)
        throw std::runtime_error(prefix +
                                 "the rho grid needs at least 2 values; the header gives " +
                                 std::to_string(m_RhoValues.size()) + ".");
    if (!(m_RhoValues[0] >= 0))
        throw std::runtime_error(prefix + "rho grid value " + FormatNumber(m_RhoValues[0]) +
                                 " is negative.");
    for (size_t k = 1; k < m_RhoValues.size(); ++k) {
        if (!(m_RhoValues[k] > m_RhoValues[k - 1]))
            throw std::runtime_error(prefix + "rho grid value " + FormatNumber(m_RhoValues[k]) +
                                     " does not follow " + FormatNumber(m_RhoValues[k - 1]) +
                                     " in ascending order.");
    }
}

C2LocusProbs::TDepthProbs& C2LocusProbs::x_Install(TDepthProbs&& table)
{
    m_LastRho = std::numeric_limits<double>::quiet_NaN();
    m_FirstFracFor = std::numeric_limits<double>::quiet_NaN();
    m_LogRhoValues.resize(m_RhoValues.size());
    for (size_t k = 0; k < m_RhoValues.size(); ++k)
        m_LogRhoValues[k] = std::log(m_RhoValues[k]);
    TDepthProbs& T = m_DepthProbs.Slot(m_MaxDepth);
    T = std::move(table);
    return T;
}

// ---------------------------------------------------------------------------
// Hudson layout

void C2LocusProbs::x_LoadHudson(std::string_view text)
{
    CTextCursor cur(text);
    unsigned unused = 0, n = 0, K = 0;
    if (!(cur.ReadUnsigned(unused) && cur.ReadUnsigned(n) && cur.ReadUnsigned(K)) || cur.AtEnd())
        throw std::runtime_error("LoadHudson: error loading 2-locus probabilities");
    m_MaxDepth = n;
    m_Theta = std::numeric_limits<double>::quiet_NaN();
    m_HasTheta = false;

    m_RhoValues.clear();
    std::string_view header;
    cur.ReadLine(header);
    CTextCursor headerCur(header);
    for (unsigned k = 0; k < K; ++k) {
        double rho = 0;
        if (!headerCur.ReadDouble(rho))
            throw std::runtime_error("LoadHudson: error reading rho values.");
        m_RhoValues.push_back(rho);
    }
    // The table's theta may follow the grid as "theta <value>", where other
    // readers of the layout stop reading.
    std::string_view tag;
    if (headerCur.ReadWord(tag) && tag == "theta") {
        double theta = 0;
        if (!headerCur.ReadDouble(theta) || !(theta > 0))
            throw std::runtime_error(
                "LoadHudson: the theta after the rho grid is not a number "
                "above 0.");
        m_Theta = theta;
        m_HasTheta = true;
    }

    TDepthProbs table;
    unsigned f1 = 0, f2 = 0;
    std::string_view line, word;
    cur.SkipWs();
    while (cur.ReadLine(line)) {
        // Leading whitespace (empty lines included) was skipped before the line.
        if (s_StartsWith(line, "freq:")) {
            CTextCursor lc(line);
            if (!(lc.ReadWord(word) && lc.ReadUnsigned(f1) && lc.ReadUnsigned(f2)))
                throw std::runtime_error(
                    "LoadHudson: likelihood file does not conform to Hudson format.");
        } else if (s_StartsWith(line, "rho:")) {
            const long long lo = std::max(0LL, (long long)f1 + f2 - (long long)n);
            CTextCursor lc(line);
            double rho = 0, p = 0;
            if (lc.ReadWord(word) && lc.ReadDouble(rho) && lc.ReadDouble(p)) {
                long long i = 0;
                do {
                    if (p < 0)
                        throw std::runtime_error("LoadHudson: negative probability " +
                                                 FormatNumber(p) + " on line " +
                                                 std::to_string(s_LineNumber(text, line)) + ".");
                    // Counts are formed in 8-bit cells.
                    T2LocusConfig cfg;
                    cfg[e11] = uint8_t(lo + i);
                    cfg[e10] = uint8_t(f1 - cfg[e11]);
                    cfg[e01] = uint8_t(f2 - cfg[e11]);
                    cfg[e00] = uint8_t(n - cfg[e10] - cfg[e01] - cfg[e11]);
                    table.Entry(cfg).push_back(std::log(p));
                    ++i;
                } while (lc.ReadDouble(p));
            }
        } else {
            throw std::runtime_error(
                "LoadHudson: likelihood file does not conform to Hudson format.");
        }
        cur.SkipWs();
    }

    x_CheckLoaded("LoadHudson");
    const size_t G = m_RhoValues.size();
    for (const auto& entry : table.Map()) {
        if (entry.second.size() < G) {
            std::ostringstream msg;
            msg << "LoadHudson: configuration " << entry.first << " has " << entry.second.size()
                << " of the " << G << " values of the rho grid.";
            throw std::runtime_error(msg.str());
        }
    }
    x_Install(std::move(table));
    x_CalcNormalisers(m_MaxDepth);
}

// ---------------------------------------------------------------------------
// McVean layout

void C2LocusProbs::x_LoadMcVean(std::string_view text)
{
    CTextCursor cur(text);
    unsigned n = 0;
    int unused = 0;
    double theta = 0;
    bool ok = cur.ReadUnsigned(n);
    if (ok)
        cur.SkipLine();
    ok = ok && cur.ReadInt(unused) && cur.ReadDouble(theta);
    if (!ok)
        throw std::runtime_error("LoadMcVean: could not find theta in header.");
    m_MaxDepth = n;
    m_Theta = theta;
    m_HasTheta = true;
    m_RhoValues.clear();

    unsigned K = 0;
    double R = 0;
    if (!(cur.ReadUnsigned(K) && cur.ReadDouble(R)) || cur.AtEnd())
        throw std::runtime_error("Failed to load 2-locus probabilities.");
    if (K == 0)
        throw std::runtime_error(
            "LoadMcVean: the header gives 0 rho grid values; at least 1 is needed.");
    // Each data line holds K values: a K beyond the size of the text is a
    // damaged header, not a grid to build.
    if (K > text.size())
        throw std::runtime_error("LoadMcVean: the header gives " + std::to_string(K) +
                                 " rho grid values, more than the file can hold.");
    m_RhoValues.reserve(K + 1);
    m_RhoValues.push_back(0);
    for (unsigned i = 1; i + 1 < K; ++i)
        m_RhoValues.push_back(double(i) * R / double(K - 1));
    m_RhoValues.push_back(R);
    const size_t G = m_RhoValues.size();

    // Lines are parsed first into flat staging arrays (four keys and G values
    // per line); the map is built afterwards, so that its nodes lie close
    // together instead of between the value vectors.
    std::vector<T2LocusConfig> keys;
    std::vector<double> staged;
    staged.reserve(text.size() / 8);
    const double lnFactN = gsl_sf_lnfact(n);
    std::string_view line;
    while (cur.ReadLine(line)) {
        if (s_IsBlank(line) || line.find("Type") != std::string_view::npos)
            continue;
        const size_t hash = line.find('#');
        CTextCursor countCur(line.substr(hash == std::string_view::npos ? 0 : hash + 1));
        int c[4] = {0, 0, 0, 0};
        if (!(countCur.ReadInt(c[0]) && countCur.ReadInt(c[1]) && countCur.ReadInt(c[2]) &&
              countCur.ReadInt(c[3])))
            throw std::runtime_error(
                "LoadMcVean: cannot read the four configuration counts on line " +
                std::to_string(s_LineNumber(text, line)) + ".");
        if (c[0] < 0 || c[1] < 0 || c[2] < 0 || c[3] < 0 ||
            (long long)c[0] + c[1] + c[2] + c[3] != (long long)n)
            throw std::runtime_error("LoadMcVean: the configuration counts on line " +
                                     std::to_string(s_LineNumber(text, line)) + " are not " +
                                     std::to_string(n) + " chromosomes, as the header gives.");

        const size_t colon = line.find(':');
        CTextCursor valueCur(line.substr(colon == std::string_view::npos ? 0 : colon + 1));
        const size_t first = staged.size();
        double x = 0;
        while (valueCur.ReadDouble(x))
            staged.push_back(x);
        if (staged.size() - first != G)
            throw std::runtime_error(
                "LoadMcVean: line " + std::to_string(s_LineNumber(text, line)) + " holds " +
                std::to_string(staged.size() - first) +
                " likelihood values where the rho grid has " + std::to_string(G) + ".");
        const double shift = lnFactN - gsl_sf_lnfact(unsigned(c[0])) -
                             gsl_sf_lnfact(unsigned(c[1])) - gsl_sf_lnfact(unsigned(c[2])) -
                             gsl_sf_lnfact(unsigned(c[3]));
        for (size_t k = first; k < staged.size(); ++k)
            staged[k] += shift;
        // The configuration and its three relabellings have the same probability.
        keys.push_back(Make2LocusConfig(c[0], c[1], c[2], c[3]));
        keys.push_back(Make2LocusConfig(c[2], c[3], c[0], c[1]));
        keys.push_back(Make2LocusConfig(c[1], c[0], c[3], c[2]));
        keys.push_back(Make2LocusConfig(c[3], c[2], c[1], c[0]));
    }

    TDepthProbs table;
    table.Reserve(std::min(s_MapSizeHint(n), keys.size()));
    std::vector<TDepthProbs::TValues*> targets(keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
        targets[i] = &table.Entry(keys[i]);
    // In line order, so that a later line naming the same configuration wins.
    for (size_t i = 0; i < keys.size(); ++i) {
        const double* from = staged.data() + (i / 4) * G;
        targets[i]->assign(from, from + G);
    }
    std::vector<double>().swap(staged);

    x_CheckLoaded("LoadMcVean");
    if (!(m_Theta > 0))
        throw std::runtime_error("LoadMcVean: the table's theta " + FormatNumber(m_Theta) +
                                 " is not above 0.");
    TDepthProbs& T = x_Install(std::move(table));
    // The normalisers fail on the first missing configuration; a complete
    // table then gets its four both-monomorphic configurations.
    try {
        x_CalcNormalisers(m_MaxDepth);
    } catch (const CMissedCacheError& e) {
        if (!s_MissesMonomorphicSite(e))
            throw;
        throw std::runtime_error(std::string(e.what()) +
                                 "\nThe table lacks the configurations in which one site is "
                                 "monomorphic; make a complete table with nuvex-lktable, "
                                 "e.g. nuvex-lktable -n " +
                                 std::to_string(n) + " -theta " + FormatNumber(m_Theta) +
                                 " -o lk_n" + std::to_string(n) + "_t" + FormatNumber(m_Theta) +
                                 ".txt");
    }
    x_CompleteMonomorphic(T);
}
