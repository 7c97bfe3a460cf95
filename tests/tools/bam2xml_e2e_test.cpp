// End-to-end test of nuvex-bam2xml: the simulated tiny data set, written as
// SAM (one read pair per sampled chromosome), converted back and estimated by
// the real nuvex binary through a pipe, as a user would run it.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "data/assembly_xml.hpp"
#include "test_util.hpp"

namespace {

const char* const kReads = "tiny/reads.xml";
const char* const kTable = "tables/lk_n20_t0.01.txt";

/// Loads `path` with the DTD of the source tree, from inside `dir`.
void s_LoadFile(const std::string& path, const testutil::CTempDir& dir, CAssm& assm)
{
    testutil::CWorkingDir cwd(dir.Path());
    ASSERT_TRUE(cwd.Entered());
    std::ifstream in(path);
    try {
        LoadAssembly(assm, in);
    } catch (const std::exception& e) {
        ADD_FAILURE() << path << " does not load: " << e.what();
    }
}

/// The SAM record of one read: CIGAR from its gap runs, q-scores as text.
std::string s_SamRecord(const std::string& name, int flag, const CRead& read, uint32_t matePos,
                        int64_t tlen)
{
    std::string cigar;
    std::string seq;
    std::string qual;
    size_t i = 0;
    while (i < read.m_Bases.size()) {
        const bool gap = read.m_Bases[i] == eGap;
        size_t j = i;
        while (j < read.m_Bases.size() && (read.m_Bases[j] == eGap) == gap) {
            if (!gap) {
                seq += Enum2Ch(read.m_Bases[j]);
                qual += static_cast<char>(std::min<int>(read.m_Quals[j], 93) + 33);
            }
            ++j;
        }
        cigar += std::to_string(j - i) + (gap ? "D" : "M");
        i = j;
    }
    std::ostringstream line;
    line << name << '\t' << flag << "\tcontig1\t" << read.m_Start << "\t60\t" << cigar << "\t=\t"
         << matePos << '\t' << tlen << '\t' << seq << '\t' << qual << '\n';
    return line.str();
}

/// Each chromosome of two reads as a read pair named after the chromosome.
std::string s_ToSam(const CAssm& assm, uint32_t length)
{
    std::vector<std::pair<uint32_t, std::string>> records;
    for (size_t k = 0; k < assm.m_Chrs.size(); ++k) {
        const auto& reads = assm.m_Chrs[k]->m_Reads;
        EXPECT_EQ(2u, reads.size()) << "chromosome " << k;
        if (reads.size() != 2)
            continue;
        const std::string name = "chr" + std::to_string(k);
        const int64_t tlen = int64_t(reads[1].GetLast()) - reads[0].m_Start + 1;
        records.emplace_back(reads[0].m_Start,
                             s_SamRecord(name, 99, reads[0], reads[1].m_Start, tlen));
        records.emplace_back(reads[1].m_Start,
                             s_SamRecord(name, 147, reads[1], reads[0].m_Start, -tlen));
    }
    std::stable_sort(records.begin(), records.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string sam =
        "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:contig1\tLN:" + std::to_string(length) + "\n";
    for (const auto& r : records)
        sam += r.second;
    return sam;
}

/// Each chromosome as the text of its reads, the list sorted: the same data
/// in whatever order chromosomes with equal starts were loaded.
std::vector<std::string> s_Content(const CAssm& assm)
{
    std::vector<std::string> chrs;
    for (const auto& chr : assm.m_Chrs) {
        std::string text;
        for (const CRead& read : chr->m_Reads) {
            text += std::to_string(read.m_Start) + ":";
            for (size_t i = 0; i < read.m_Bases.size(); ++i)
                text += Enum2Ch(read.m_Bases[i]) + std::to_string(read.m_Quals[i]) + " ";
            text += "| ";
        }
        chrs.push_back(text);
    }
    std::sort(chrs.begin(), chrs.end());
    return chrs;
}

std::vector<double> s_Numbers(const std::string& line)
{
    std::istringstream in(line);
    std::vector<double> values;
    double v = 0;
    while (in >> v)
        values.push_back(v);
    return values;
}

}  // namespace

TEST(Bam2XmlEndToEnd, SimulatedPairsEstimateAsTheirXml)
{
    testutil::CTempDir dir;
    dir.CopyDtd();
    CAssm original;
    s_LoadFile(testutil::FixturePath(kReads), dir, original);
    ASSERT_FALSE(original.m_Chrs.empty());
    dir.Write("reads.sam", s_ToSam(original, original.GetStop() + 100));

    const std::string table = testutil::FixturePath(kTable);
    const testutil::SRunResult conv = testutil::RunCommand(
        std::string("'") + NUVEX_BAM2XML + "' -o converted.xml reads.sam", dir.Path());
    ASSERT_EQ(0, conv.status) << conv.err;
    CAssm converted;
    s_LoadFile(dir.Path() + "/converted.xml", dir, converted);
    EXPECT_EQ(s_Content(original), s_Content(converted));

    // The usual pipe: converter into the estimator on standard input.
    // In parentheses, so that the runner's own redirections apply to the
    // whole pipe.
    const testutil::SRunResult piped =
        testutil::RunCommand(std::string("('") + NUVEX_BAM2XML + "' reads.sam | '" + NUVEX_BINARY +
                                 "' -i - -lk '" + table + "')",
                             dir.Path());
    ASSERT_EQ(0, piped.status) << piped.err;
    const testutil::SRunResult direct = testutil::RunNuvex(
        "-i '" + testutil::FixturePath(kReads) + "' -lk '" + table + "'", dir.Path());
    ASSERT_EQ(0, direct.status) << direct.err;

    const std::vector<double> got = s_Numbers(piped.out);
    const std::vector<double> want = s_Numbers(direct.out);
    ASSERT_EQ(4u, want.size()) << direct.out;
    ASSERT_EQ(want.size(), got.size()) << piped.out;
    // Chromosomes with equal starts may load in another order, which changes
    // the order of floating-point sums and so the simplex's last digits.
    const double kRelTol = 1e-4;
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(want[i], got[i], kRelTol * std::max(1.0, std::fabs(want[i])))
            << "value " << i << ": direct " << direct.out << "piped " << piped.out;
}
