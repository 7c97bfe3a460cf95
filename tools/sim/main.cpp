// nuvex-sim: simulated metagenomic samples with known truth - coalescent
// haplotypes with crossover recombination, read pairs with q-scores and
// errors - written as nuvex's XML input or as SAM/BAM, with the truth.
#include <exception>
#include <iostream>
#include <stdexcept>

#include "tools/sim/sim_run.hpp"

int main(int argc, char** argv)
{
    try {
        const SSimOptions opts = ParseSimCommandLine(argc, argv);
        if (opts.m_Help) {
            std::cout << kSimUsage;
            return 0;
        }
        if (opts.m_Version) {
            std::cout << "nuvex-sim " NUVEX_VERSION "\n";
            return 0;
        }
        RunSim(opts, std::cerr);
        return 0;
    } catch (const std::invalid_argument& e) {
        std::cerr << "nuvex-sim: " << e.what() << "\n" << kSimUsage;
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "nuvex-sim: " << e.what() << "\n";
        return 1;
    }
}
