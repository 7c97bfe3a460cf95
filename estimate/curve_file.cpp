// Writing and reading block-curve files.
#include "estimate/curve_file.hpp"

#include "estimate/curve_line.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <map>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

const char* const kMagic = "# nuvex block curves";
// The log-likelihood of grid point i sits in field kBlockFields + i of a block line, so a new
// leading column must be counted here.
const size_t kBlockFields = 3;  // block_start, block_end, pairs

}  // namespace

// Emits the "# key" lines that s_SetFromHeader looks up by name, then one row per block in the
// order stored. Renaming a key here means renaming it there too, and s_AddBlock accepts the rows
// only if their indices increase.
void WriteCurveFile(std::ostream& out, const SCurveSet& set, bool hasSites, uint32_t firstSite,
                    uint32_t lastSite)
{
    out << kMagic << '\n'
        << "# format\t" << kCurveFileFormat << '\n'
        << "# model\t" << set.m_Model << '\n'
        << "# theta\t" << FullPrecision(set.m_Theta) << '\n'
        << "# tract_length\t" << FullPrecision(set.m_Tract) << '\n'
        << "# pair_settings\t" << set.m_PairSettings << '\n'
        << "# table\t" << set.m_Table << '\n'
        << "# block_length\t" << set.m_Curves.m_BlockLen << '\n';
    // A span of 0 means not recorded, so the line is left out; the reader then keeps its default
    // of 0.
    if (set.m_ReadSpan > 0)
        out << "# read_span\t" << set.m_ReadSpan << '\n';
    if (hasSites)
        out << "# first_sites\t" << firstSite << '\t' << lastSite << '\n';
    else
        out << "# first_sites\tnone\n";
    out << "# grid_points\t" << set.m_GridPoints << '\n' << "# grid_rho";
    for (double rho : set.m_GridRho)
        out << '\t' << FullPrecision(rho);
    out << "\n# block_start\tblock_end\tpairs";
    for (size_t i = 1; i <= set.m_GridRho.size(); ++i)
        out << "\tll_" << i;
    out << '\n';
    // The 64-bit length makes the products below 64-bit as well, because the last position of a
    // high block can pass the 32-bit range. With length 500, index 2 is written as 1001 to 1500.
    const uint64_t len = set.m_Curves.m_BlockLen;
    for (const SBlockCurve& block : set.m_Curves.m_Blocks) {
        out << block.m_Index * len + 1 << '\t' << (block.m_Index + 1) * len << '\t'
            << block.m_Pairs;
        // Each row gets one column per grid rho, since s_AddBlock checks the field count against
        // the whole grid. Points that were not kept, or that the curve lacks, are padded with
        // -inf.
        for (size_t i = 0; i < set.m_GridRho.size(); ++i)
            out << '\t'
                << (i < block.m_LogLik.size() && i < set.m_GridPoints
                        ? FullPrecision(block.m_LogLik[i])
                        : std::string("-inf"));
        out << '\n';
    }
}

namespace {

// Header values by key, already split at white space; a key without a value maps to an empty
// vector.
typedef std::map<std::string, std::vector<std::string>> THeader;

/// The values of header line `key` (`count` of them; 0: any number).
const std::vector<std::string>& s_Need(const THeader& header, const std::string& name,
                                       const std::string& key, size_t count)
{
    // The reference returned points into `header`, so it stays valid only while that map does.
    auto found = header.find(key);
    if (found == header.end())
        throw std::runtime_error(name + ": missing header line '# " + key + "'");
    if (found->second.size() != count && count != 0)
        throw std::runtime_error(name + ": header line '# " + key + "' needs " +
                                 std::to_string(count) + " values");
    return found->second;
}

/// The set the header describes, without blocks; `at` is the line that ends it.
SCurveSet s_SetFromHeader(const THeader& header, const std::string& name, size_t at)
{
    // Binds the header and file name, so that each lookup below states just its key and the number
    // of values it needs.
    const auto need = [&](const std::string& key, size_t count) -> const std::vector<std::string>& {
        return s_Need(header, name, key, count);
    };
    SCurveSet set;
    // Bad header values are reported at the line where the header ended, because THeader does not
    // keep the line each key came from.
    const CCurveLine err(name, at);
    // The version is checked before any other key is looked up, so a file of another format gets
    // this message and not one about a missing key.
    const std::string format = need("format", 1)[0];
    if (format != std::to_string(kCurveFileFormat))
        throw std::runtime_error(name + ": curve file format " + format +
                                 " is not supported (this program reads format " +
                                 std::to_string(kCurveFileFormat) + ")");
    // Exactly one field is accepted, so a model name containing white space could not be read
    // back.
    set.m_Model = need("model", 1)[0];
    set.m_Theta = err.Real(need("theta", 1)[0]);
    set.m_Tract = err.Real(need("tract_length", 1)[0]);
    // SplitFields has cut the text at its white space, so it is joined again with single spaces.
    // CombineCurveSets compares this string between files.
    const std::vector<std::string>& pairSettings = need("pair_settings", 0);
    for (size_t i = 0; i < pairSettings.size(); ++i)
        set.m_PairSettings += (i ? " " : "") + pairSettings[i];
    // The table name is information only, so a missing or empty line is accepted and leaves it
    // empty.
    auto table = header.find("table");
    if (table != header.end() && !table->second.empty())
        set.m_Table = table->second[0];
    set.m_Curves.m_BlockLen =
        static_cast<uint32_t>(err.Count(need("block_length", 1)[0], UINT32_MAX));
    // s_AddBlock takes remainders and quotients by this length, so zero has to be stopped here.
    if (set.m_Curves.m_BlockLen == 0)
        err.Fail("the block length must be at least 1");
    auto span = header.find("read_span");  // absent from older files
    if (span != header.end())
        set.m_ReadSpan = static_cast<uint32_t>(err.Count(need("read_span", 1)[0], UINT32_MAX));
    for (const std::string& rho : need("grid_rho", 0))
        set.m_GridRho.push_back(err.Real(rho));
    if (set.m_GridRho.empty())
        err.Fail("no grid rhos");
    // The grid must be read first, because its size is the upper limit for the kept points. That
    // limit keeps s_AddBlock from reading past the end of a row.
    set.m_GridPoints = err.Count(need("grid_points", 1)[0], set.m_GridRho.size());
    const std::vector<std::string>& sites = need("first_sites", 0);
    // "none" leaves m_Covered empty, and s_AddBlock then rejects every block line.
    if (!(sites.size() == 1 && sites[0] == "none")) {
        if (sites.size() != 2)
            throw std::runtime_error(name +
                                     ": header line '# first_sites' needs two "
                                     "positions or 'none'");
        const uint32_t first = static_cast<uint32_t>(err.Count(sites[0], UINT32_MAX));
        const uint32_t last = static_cast<uint32_t>(err.Count(sites[1], UINT32_MAX));
        if (last < first)
            err.Fail("the first sites end before they start");
        set.m_Covered.emplace_back(BlockIndex(first, set.m_Curves.m_BlockLen),
                                   BlockIndex(last, set.m_Curves.m_BlockLen));
    }
    return set;
}

/// Adds the block of line `err` (its fields) to `set`.
void s_AddBlock(const std::vector<std::string>& fields, const CCurveLine& err, SCurveSet& set)
{
    // Every grid column must be present, including those past grid_points whose values are not
    // used.
    if (fields.size() != kBlockFields + set.m_GridRho.size())
        err.Fail("expected " + std::to_string(kBlockFields + set.m_GridRho.size()) +
                 " fields, found " + std::to_string(fields.size()));
    const uint64_t len = set.m_Curves.m_BlockLen;
    const uint64_t start = err.Count(fields[0], UINT32_MAX);
    // The last block may end beyond the largest 32-bit position, hence the extra block length in
    // the limit.
    const uint64_t end = err.Count(fields[1], uint64_t(UINT32_MAX) + len);
    // Zero is tested first because start - 1 would wrap around. With length 500, 1001-1500 passes
    // (1000 is a multiple of 500 and 1001 + 499 = 1500), while 1002-1501 fails.
    if (start == 0 || (start - 1) % len != 0 || end != start + len - 1)
        err.Fail("block " + fields[0] + "-" + fields[1] + " is not a block of " +
                 std::to_string(len) + " positions starting after a multiple of " +
                 std::to_string(len));
    SBlockCurve block;
    block.m_Index = static_cast<uint32_t>((start - 1) / len);
    // The header yields at most one covered range, so comparing with entry 0 is enough.
    if (set.m_Covered.empty() || block.m_Index < set.m_Covered[0].first ||
        block.m_Index > set.m_Covered[0].second)
        err.Fail("block " + fields[0] + "-" + fields[1] + " lies outside the first sites");
    // Indices must increase strictly, which also catches repeats; the lookups by block range in
    // curve sets are binary searches and depend on this order.
    if (!set.m_Curves.m_Blocks.empty() && set.m_Curves.m_Blocks.back().m_Index >= block.m_Index)
        err.Fail("block " + fields[0] + "-" + fields[1] + " is out of order or repeated");
    block.m_Pairs = err.Count(fields[2], UINT64_MAX);
    // Only the kept prefix is stored, so the curve has exactly m_GridPoints values and the -inf
    // padding is dropped.
    for (size_t i = 0; i < set.m_GridPoints; ++i)
        block.m_LogLik.push_back(err.Real(fields[kBlockFields + i]));
    set.m_Curves.m_Blocks.push_back(std::move(block));
}

}  // namespace

SCurveSet ReadCurveFile(std::istream& in, const std::string& name)
{
    SCurveSet set;
    THeader header;
    std::string text;
    size_t lineNo = 0;
    bool headerDone = false;
    while (std::getline(in, text)) {
        ++lineNo;
        if (lineNo == 1) {
            if (text != kMagic)
                throw std::runtime_error(name +
                                         ": not a block curve file (the first line is "
                                         "not '" +
                                         std::string(kMagic) + "')");
            continue;
        }
        if (!text.empty() && text[0] == '#') {
            std::vector<std::string> fields = SplitFields(text.substr(1));
            // Once a block line has been seen, '#' lines are plain comments. Before that, a
            // repeated key keeps its last value, and the column-name line is stored under a key
            // that is not looked up.
            if (!fields.empty() && !headerDone) {
                const std::string key = fields[0];
                fields.erase(fields.begin());
                header[key] = fields;
            }
            continue;
        }
        const std::vector<std::string> fields = SplitFields(text);
        if (fields.empty())
            continue;
        if (!headerDone) {
            // The header ends at the first block line.
            set = s_SetFromHeader(header, name, lineNo);
            headerDone = true;
        }
        s_AddBlock(fields, CCurveLine(name, lineNo), set);
    }
    // The loop ends both at the end of the file and on a failed read; this test keeps a partly
    // read file from passing as a complete one.
    if (in.bad())
        throw std::runtime_error(name + ": read error");
    if (lineNo == 0)
        throw std::runtime_error(name + ": empty file, not a block curve file");
    // A file without block lines is valid: its header still tells which blocks were covered,
    // though none held pairs.
    if (!headerDone)
        set = s_SetFromHeader(header, name, lineNo);
    return set;
}
