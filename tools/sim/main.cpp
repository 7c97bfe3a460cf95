// nuvex-sim: a simulated metagenomic sample with known truth - coalescent
// haplotypes with crossover recombination, read pairs with q-scores and
// errors - written as nuvex's XML input, its DTD and a JSON truth file.
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tools/sim/read_sim.hpp"
#include "tools/tool_args.hpp"

namespace {

const char* const kUsage =
    "Usage: nuvex-sim -o <dir> [options]\n"
    "Simulates a sample and writes <dir>/reads.xml, <dir>/nuvex_r.dtd and <dir>/truth.json.\n"
    "  -n <int>          sampled chromosomes (default 100)\n"
    "  -L <int>          positions (default 5000)\n"
    "  -rho <real>       recombination rate per position (default 0.01)\n"
    "  -theta <real>     mutation rate per position (default 0.01)\n"
    "  -pairs <int>      read pairs per chromosome (default 1)\n"
    "  -readlen <int>    read length (default 100)\n"
    "  -insert <real>    mean fragment length (default 400)\n"
    "  -insert-sd <real> its standard deviation (default 30)\n"
    "  -qlow <int>       usual q-scores are uniform on [qlow, qhigh] (default 30)\n"
    "  -qhigh <int>      (default 40)\n"
    "  -qtail <real>     share of bases with a low q-score (default 0.05)\n"
    "  -qmin <int>       low q-scores are uniform on [qmin, qlow-1] (default 2)\n"
    "  -max-depth <int>  most chromosomes covering a position, 0 for no cap (default 0)\n"
    "  -seed <int>       random seed (default 1)\n"
    "  -o <dir>          output folder, created if needed (required)\n"
    "  -h                this help\n";

std::string s_Json(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (static_cast<unsigned char>(c) < 32)
            continue;
        out += c;
    }
    return out + "\"";
}

std::string s_Num(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

void s_WriteText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
    out.close();
    if (!out)
        throw std::runtime_error("cannot write '" + path.string() + "'");
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        SAncestryOptions anc;
        SReadOptions reads;
        uint64_t seed = 1;
        std::string outDir, command = "nuvex-sim";
        for (int i = 1; i < argc; ++i) {
            const std::string opt = argv[i];
            if (opt == "-h" || opt == "-help" || opt == "--help") {
                std::cout << kUsage;
                return 0;
            }
            if (i + 1 >= argc || opt.size() < 2 || opt[0] != '-')
                throw std::invalid_argument(opt.size() > 1 && opt[0] == '-'
                                                ? "missing value for " + opt
                                                : "unknown argument '" + opt + "'");
            const std::string v = argv[++i];
            command += " " + opt + " " + v;
            if (opt == "-n")
                anc.m_N = tools::ParseCount<unsigned>(opt, v);
            else if (opt == "-L")
                anc.m_Length = tools::ParseCount<uint32_t>(opt, v);
            else if (opt == "-rho")
                anc.m_Rho = tools::ParseReal(opt, v);
            else if (opt == "-theta")
                anc.m_Theta = tools::ParseReal(opt, v);
            else if (opt == "-pairs")
                reads.m_PairsPerChr = tools::ParseCount<unsigned>(opt, v);
            else if (opt == "-readlen")
                reads.m_ReadLen = tools::ParseCount<unsigned>(opt, v);
            else if (opt == "-insert")
                reads.m_Insert = tools::ParseReal(opt, v);
            else if (opt == "-insert-sd")
                reads.m_InsertSd = tools::ParseReal(opt, v);
            else if (opt == "-qlow")
                reads.m_QLow = tools::ParseCount<unsigned>(opt, v);
            else if (opt == "-qhigh")
                reads.m_QHigh = tools::ParseCount<unsigned>(opt, v);
            else if (opt == "-qtail")
                reads.m_QTail = tools::ParseReal(opt, v);
            else if (opt == "-qmin")
                reads.m_QMin = tools::ParseCount<unsigned>(opt, v);
            else if (opt == "-max-depth")
                reads.m_MaxDepth = tools::ParseCount<unsigned>(opt, v);
            else if (opt == "-seed")
                seed = tools::ParseCount<uint64_t>(opt, v);
            else if (opt == "-o")
                outDir = v;
            else
                throw std::invalid_argument("unknown option '" + opt + "'");
        }
        if (outDir.empty())
            throw std::invalid_argument("missing output folder (-o)");
        if (anc.m_N < 2 || anc.m_N > 100000)
            throw std::invalid_argument("-n must lie in 2..100000");
        if (anc.m_Length < 2)
            throw std::invalid_argument("-L must be at least 2");
        if (!(anc.m_Rho >= 0) || !(anc.m_Theta >= 0 && anc.m_Theta <= 1))
            throw std::invalid_argument("-rho must be >= 0 and -theta in [0, 1]");
        CheckReadOptions(reads, anc.m_Length);

        CSimRandom rng(seed);
        const SAncestry sample = SimulateAncestry(anc, rng);
        const SSequences seqs = DrawSequences(sample, rng);
        const SReadSet set = SimulateReads(sample, seqs, reads, rng);

        const std::filesystem::path dir(outDir);
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec)
            throw std::runtime_error("cannot create folder '" + outDir + "': " + ec.message());
        WriteReadsXml(set, (dir / "reads.xml").string());
        s_WriteText(dir / "nuvex_r.dtd", ReadsDtdText());

        double harmonic = 0;
        for (unsigned i = 1; i < anc.m_N; ++i)
            harmonic += 1.0 / i;
        std::map<unsigned, uint64_t> hist;
        uint64_t depthSum = 0;
        unsigned maxDepth = 0, minDepth = ~0u;
        for (unsigned d : set.m_Depth) {
            ++hist[d];
            depthSum += d;
            maxDepth = std::max(maxDepth, d);
            minDepth = std::min(minDepth, d);
        }
        const double L = anc.m_Length;
        std::ostringstream j;
        j << "{\n"
          << " \"rho_per_site\": " << s_Num(anc.m_Rho) << ",\n"
          << " \"theta_per_site\": " << s_Num(anc.m_Theta) << ",\n"
          << " \"rho_total\": " << s_Num(anc.m_Rho * L) << ",\n"
          << " \"theta_total\": " << s_Num(anc.m_Theta * L) << ",\n"
          << " \"length\": " << anc.m_Length << ",\n"
          << " \"n_chr\": " << anc.m_N << ",\n"
          << " \"seed\": " << seed << ",\n"
          << " \"recombination_model\": \"crossover\",\n"
          << " \"recombinations\": " << sample.m_Recombinations << ",\n"
          << " \"reads\": {\n"
          << "  \"read_len\": " << reads.m_ReadLen << ",\n"
          << "  \"insert\": " << s_Num(reads.m_Insert) << ",\n"
          << "  \"insert_sd\": " << s_Num(reads.m_InsertSd) << ",\n"
          << "  \"pairs_per_chr\": " << reads.m_PairsPerChr << ",\n"
          << "  \"q_low\": " << reads.m_QLow << ",\n"
          << "  \"q_high\": " << reads.m_QHigh << ",\n"
          << "  \"q_tail\": " << s_Num(reads.m_QTail) << ",\n"
          << "  \"q_min\": " << reads.m_QMin << ",\n"
          << "  \"max_depth\": " << reads.m_MaxDepth << ",\n"
          << "  \"dropped_pairs\": " << set.m_DroppedPairs << ",\n"
          << "  \"n_reads\": " << set.m_Reads << ",\n"
          << "  \"n_bases\": " << set.m_Bases << ",\n"
          << "  \"n_errors\": " << set.m_Errors << ",\n"
          << "  \"error_rate\": "
          << s_Num(set.m_Bases ? double(set.m_Errors) / double(set.m_Bases) : 0) << "\n"
          << " },\n"
          << " \"sites\": {\n"
          << "  \"segregating\": " << sample.m_Mutations.size() << ",\n"
          << "  \"collisions_dropped\": " << sample.m_Collisions << ",\n"
          << "  \"expected_segregating\": " << s_Num(anc.m_Theta * L * harmonic) << "\n"
          << " },\n"
          << " \"depth\": {\n"
          << "  \"mean\": " << s_Num(double(depthSum) / L) << ",\n"
          << "  \"max\": " << maxDepth << ",\n"
          << "  \"min\": " << minDepth << ",\n"
          << "  \"histogram\": {";
        bool first = true;
        for (const auto& h : hist) {
            j << (first ? "\n" : ",\n") << "   \"" << h.first << "\": " << h.second;
            first = false;
        }
        j << "\n  }\n"
          << " },\n"
          << " \"command\": " << s_Json(command) << "\n"
          << "}\n";
        s_WriteText(dir / "truth.json", j.str());
        std::fprintf(stderr, "nuvex-sim: %zu segregating sites, %llu reads, mean depth %.2f\n",
                     sample.m_Mutations.size(), static_cast<unsigned long long>(set.m_Reads),
                     double(depthSum) / L);
        return 0;
    } catch (const std::invalid_argument& e) {
        std::cerr << "nuvex-sim: " << e.what() << "\n" << kUsage;
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "nuvex-sim: " << e.what() << "\n";
        return 1;
    }
}
