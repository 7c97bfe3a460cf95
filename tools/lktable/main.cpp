// nuvex-lktable: writes a complete two-locus likelihood table (every
// configuration with at least one segregating site) in the McVean layout.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tools/lktable/lk_table_builder.hpp"
#include "tools/option_parser.hpp"
#include "tools/tool_args.hpp"

namespace {

// Goes to standard output when asked for and to standard error after a bad option. The defaults
// quoted here are plain text, so they must be changed together with the initialisers in
// SLkTableOptions.
const char* const kUsage =
    "Usage: nuvex-lktable [options]\n"
    "Writes a two-locus likelihood table of every configuration of n chromosomes\n"
    "on a grid of rho, for the -lk option of nuvex.\n"
    "  -n <int>        sampled chromosomes, 2..255 (default 20)\n"
    "  -theta <real>   mutation rate per site, (0, 1] (default 0.01)\n"
    "  -rhomax <real>  largest rho of the grid (default 100)\n"
    "  -npts <int>     grid points from 0 to rhomax, >= 2 (default 101)\n"
    "  -grid <spec>    even: the grid of -rhomax and -npts (McVean layout);\n"
    "                  fine: steps of 0.05 up to 0.5, then 10% steps up to rhomax;\n"
    "                  or a comma-separated list of rhos from 0 (default even).\n"
    "                  A grid that is not even is written in the Hudson layout,\n"
    "                  with the table's theta on its first line\n"
    "  -reps <int>     simulated genealogies (default 2000000)\n"
    "  -seed <int>     random seed (default 1)\n"
    "  -threads <int>  worker threads (default 2)\n"
    "  -o <file>       output file (default standard output, which must then not\n"
    "                  be a terminal)\n"
    "  -h, --help      this help\n"
    "  --version       the version\n";

// Run calls this from its ticker thread and a last time from the calling thread, never both at
// once, so the static clock and the writes need no lock of their own. The carriage return redraws
// the bar in place.
void s_Progress(uint64_t done, uint64_t total)
{
    // Set on the first call only, so the seconds shown count from the first tick, not from program
    // start.
    static const auto start = std::chrono::steady_clock::now();
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int width = 40;
    // A total of 0 counts as finished, which avoids dividing by zero. Otherwise the fraction is
    // cut down: 500000 of 2000000 fills 10 of 40 cells.
    const int fill = total ? int(double(width) * double(done) / double(total)) : width;
    std::fprintf(stderr, "\r[%-*s] %3d%% %6.1fs", width, std::string(size_t(fill), '#').c_str(),
                 total ? int(100.0 * double(done) / double(total)) : 100, secs);
    if (done >= total)
        std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        SLkTableOptions opts;
        std::string outName, grid = "even";
        const tools::COptionParser parser({
            tools::CountOption("-n", opts.m_N),
            tools::RealOption("-theta", opts.m_Theta),
            tools::RealOption("-rhomax", opts.m_RhoMax),
            tools::CountOption("-npts", opts.m_Points),
            tools::TextOption("-grid", grid),
            tools::CountOption("-reps", opts.m_Reps),
            tools::CountOption("-seed", opts.m_Seed),
            tools::CountOption("-threads", opts.m_Threads),
            tools::TextOption("-o", outName),
        });
        // A help or version word counts only where an option may stand: a
        // value is never taken for one.
        switch (parser.Parse(argc, argv)) {
            case tools::eHelp:
                std::cout << kUsage;
                return 0;
            case tools::eVersion:
                std::cout << "nuvex-lktable " NUVEX_VERSION "\n";
                return 0;
            case tools::eNoInfo:
                break;
        }

        // "even" leaves m_Grid empty, and the builder then spaces -npts points up to -rhomax. A
        // list overrides both: 0,1,10 gives 3 points and a largest rho of 10.
        if (grid == "fine")
            opts.m_Grid = FineRhoGrid(opts.m_RhoMax);
        else if (grid != "even")
            opts.m_Grid = tools::ParseList<double>("-grid", grid, tools::ParseReal);

        // A table is no use on a terminal: a bare command asks for the usage.
        if (outName.empty() && isatty(STDOUT_FILENO)) {
            std::cout << kUsage;
            if (argc == 1)
                return 0;
            std::cerr << "nuvex-lktable: standard output is a terminal; give -o <file> or "
                         "redirect the output\n";
            return 1;
        }
        // The constructor checks the option ranges, so a bad value throws before the output file
        // is opened and an existing table is not truncated.
        const CLkTableBuilder builder(opts);
        std::ofstream file;
        if (!outName.empty()) {
            // Opened ahead of the simulation so that an unwritable path fails at once instead of
            // after a long run.
            file.open(outName);
            if (!file)
                throw std::runtime_error("cannot open output file '" + outName + "'");
        }
        const auto start = std::chrono::steady_clock::now();
        // An empty function makes Run start no ticker thread, which keeps progress bars out of a
        // redirected error log.
        const SLkTable table = builder.Run(
            isatty(STDERR_FILENO) ? s_Progress : std::function<void(uint64_t, uint64_t)>());
        std::ostream& out = outName.empty() ? std::cout : file;
        // The layout follows the grid values, not the -grid word: 0,50,100 is even (1 * 100 / 2 =
        // 50) and gets the McVean layout, whose writer throws on any other grid.
        if (IsEvenGrid(table.m_Rho))
            WriteLkTable(table, builder.Orbits(), out);
        else
            WriteLkTableHudson(table, builder.Orbits(), out);
        // Pushes out buffered data first, so that a late failure such as a full disk shows in the
        // stream state tested next.
        out.flush();
        if (!out)
            throw std::runtime_error("error writing the table" +
                                     (outName.empty() ? std::string() : " to '" + outName + "'"));

        // Finds the grid point with the least reliable estimate; on a tie the lowest rho stays.
        size_t worst = 0;
        for (size_t k = 1; k < table.m_EffectiveReps.size(); ++k)
            if (table.m_EffectiveReps[k] < table.m_EffectiveReps[worst])
                worst = k;
        const double secs =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Printed to standard error because standard output may carry the table.
        std::fprintf(stderr,
                     "nuvex-lktable: %llu genealogies in %.1f s; smallest effective sample "
                     "%.0f (rho %g)\n",
                     static_cast<unsigned long long>(opts.m_Reps), secs,
                     table.m_EffectiveReps[worst], table.m_Rho[worst]);
        return 0;
    } catch (const std::invalid_argument& e) {
        // Must precede the std::exception handler, which would also catch this type; only option
        // errors repeat the usage.
        std::cerr << "nuvex-lktable: " << e.what() << "\n" << kUsage;
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "nuvex-lktable: " << e.what() << "\n";
        return 1;
    }
}
