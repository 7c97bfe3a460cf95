// Throughput of the converter: a synthetic, sorted and indexed BAM file of a
// million 100-base reads (500,000 pairs, fragment 400, one pair every 10
// positions, so about 40 templates overlap), converted to XML that is thrown
// away. Reports reads per second and the most templates held at once.
#include <benchmark/benchmark.h>
#include <htslib/sam.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "tools/bam2xml/bam_to_xml.hpp"

namespace {

// Times ConvertBam on a BAM file built once per process in a temporary folder, first over the
// whole file and then through a region query on its single contig. s_BamPath sorts, writes, closes
// and indexes the records before the timed loop starts, so building the file costs the result
// nothing. The XML goes to a stream buffer that accepts everything and keeps nothing. A fixed
// generator seed gives the same bases in each run.
const int kPairs = 500000;
const int kReadLen = 100;
const int kFragment = 400;
const int kStep = 10;

/// Discards everything written to it.
class CNullBuf : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
    // Must report all n characters as taken: a smaller count would set badbit on the stream, and
    // the output after it would be skipped.
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

/// Writes the synthetic BAM once per process; removed at exit.
const std::string& s_BamPath()
{
    static std::string path;
    if (!path.empty())
        return path;
    char templ[] = "/tmp/nuvex-bam2xml-bench-XXXXXX";
    if (mkdtemp(templ) == nullptr)
        throw std::runtime_error("cannot create a temporary folder");
    path = std::string(templ) + "/reads.bam";

    // The last pair starts at 499,999 * 10 = 4,999,990 and its fragment ends before 5,000,390, so
    // both mates fit in the 5,000,401 bases declared here.
    const int contigLen = kPairs * kStep + kFragment + 1;
    samFile* out = sam_open(path.c_str(), "wb");
    sam_hdr_t* hdr = sam_hdr_init();
    if (out == nullptr || hdr == nullptr ||
        sam_hdr_add_line(hdr, "HD", "VN", "1.6", "SO", "coordinate", NULL) != 0 ||
        sam_hdr_add_line(hdr, "SQ", "SN", "contig1", "LN", std::to_string(contigLen).c_str(),
                         NULL) != 0 ||
        sam_hdr_write(out, hdr) != 0)
        throw std::runtime_error("cannot write " + path);

    const char kBases[] = "ACGT";
    std::string seq(kReadLen, 'A');
    // Raw quality value 30, not a printable character: bam_set1 takes qualities without the offset
    // of 33 used in SAM text.
    std::string qual(kReadLen, 30);
    const uint32_t cigar = bam_cigar_gen(kReadLen, BAM_CMATCH);
    bam1_t* rec = bam_init1();
    unsigned rng = 12345;
    struct SRec {
        hts_pos_t pos;
        int pair;
        bool second;
    };
    std::vector<SRec> recs;
    recs.reserve(2 * kPairs);
    for (int p = 0; p < kPairs; ++p) {
        recs.push_back({static_cast<hts_pos_t>(p) * kStep, p, false});
        recs.push_back({static_cast<hts_pos_t>(p) * kStep + kFragment - kReadLen, p, true});
    }
    // Pair 0's second read and pair 30's first read both start at 300, so the list is out of order
    // as built. The index needs position order.
    std::stable_sort(recs.begin(), recs.end(),
                     [](const SRec& a, const SRec& b) { return a.pos < b.pos; });
    for (const SRec& r : recs) {
        for (char& b : seq) {
            rng = rng * 1103515245u + 12345u;
            // Takes bits 16 and 17, because the low bits of such a generator repeat with a very
            // short period.
            b = kBases[(rng >> 16) & 3];
        }
        const bool second = r.second;
        const hts_pos_t pos = r.pos;
        const hts_pos_t mpos = second ? pos - (kFragment - kReadLen) : pos + (kFragment - kReadLen);
        const std::string name = "r" + std::to_string(r.pair);
        const uint16_t flag = BAM_FPAIRED | BAM_FPROPER_PAIR | (second ? BAM_FREAD2 : BAM_FREAD1);
        if (bam_set1(rec, name.size(), name.c_str(), flag, 0, pos, 60, 1, &cigar, 0, mpos,
                     second ? -kFragment : kFragment, seq.size(), seq.c_str(), qual.c_str(),
                     0) < 0 ||
            sam_write1(out, hdr, rec) < 0)
            throw std::runtime_error("cannot write " + path);
    }
    bam_destroy1(rec);
    sam_hdr_destroy(hdr);
    // Closing comes first, since it writes out the last compressed block; a min_shift of 0 then
    // selects the BAI format.
    if (sam_close(out) != 0 || sam_index_build(path.c_str(), 0) != 0)
        throw std::runtime_error("cannot index " + path);
    // Registered after the static path was constructed, so it runs before that string is
    // destroyed. The folder goes last because rmdir removes only an empty one.
    std::atexit([] {
        std::remove(path.c_str());
        std::remove((path + ".bai").c_str());
        rmdir(path.substr(0, path.rfind('/')).c_str());
    });
    return path;
}

void BM_ConvertBam(benchmark::State& state)
{
    SBam2XmlOptions opts;
    opts.m_Path = s_BamPath();
    if (state.range(0) == 1)
        opts.m_Region = "contig1";  // through the index
    CNullBuf buf;
    std::ostream out(&buf);
    SBam2XmlStats stats;
    for (auto _ : state)
        stats = ConvertBam(opts, out);
    // Reads per second; times 60 for reads per minute.
    state.counters["reads"] = benchmark::Counter(static_cast<double>(stats.m_Reads),
                                                 benchmark::Counter::kIsIterationInvariantRate);
    state.counters["max_templates_held"] = static_cast<double>(stats.m_MaxHeld);
}
BENCHMARK(BM_ConvertBam)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
