// Fuzz harness of the spectrum-distribution file: any bytes loaded into the
// columns of a small assembly, which are then evaluated under the neutral
// spectrum model.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "data/fs_dist_file.hpp"
#include "data/assm_ci.hpp"
#include "freqspec/freqspec.hpp"
#include "freqspec/site_lik.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Two chromosomes over positions 100 to 104; the window is 90 to 110,
    // so it holds gap positions too.
    CAssm assm;
    for (ENuc nuc : {eA, eC}) {
        auto chr = std::make_unique<CChr>();
        CRead read;
        read.m_Start = 100;
        read.m_Bases.assign(5, nuc);
        read.m_Quals.assign(5, 30);
        chr->AddRead(read);
        assm.m_Chrs.push_back(std::move(chr));
    }
    assm.m_Chrs[0]->m_Reads[0].m_Start = 90;  // one read reaches into the gap
    assm.m_Chrs[1]->m_Reads[0].m_Bases.resize(20, eG);
    assm.m_Chrs[1]->m_Reads[0].m_Quals.resize(20, 20);
    assm.SortChrs();
    CAssm_CI iter(assm, 90, 110);
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    try {
        LoadFSDist(iter, in);
    } catch (const std::runtime_error&) {
        return 0;
    }
    CFSNeutral spectrum;
    spectrum.SetParam(0) = 0.01;
    double sum = 0;
    for (CAssm_CI it(iter); it.good(); ++it) {
        sum += SiteLik(it.GetColumn(), spectrum, false);
        if (it.GetPos() == it.GetStop())
            break;
    }
    volatile double keep = sum;
    (void)keep;
    return 0;
}
