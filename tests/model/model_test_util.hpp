// Small builders for the model tests: chromosomes with base calls at two
// sites, written as one line per chromosome.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "data/assembly.hpp"
#include "data/column.hpp"

namespace modeltest {

/// One chromosome's calls at the two sites; q < 0 means no call there.
struct SChrCalls {
    char m_Base1;
    int m_Q1;
    char m_Base2;
    int m_Q2;
};

inline ENuc Nuc(char base)
{
    switch (base) {
        case 'A':
            return eA;
        case 'C':
            return eC;
        case 'G':
            return eG;
        default:
            return eT;
    }
}

/// Chromosomes numbered in list order and the call lists of both sites.
struct SCallPair {
    std::vector<std::unique_ptr<CChr>> m_Chrs;
    std::vector<SBaseCall> m_Calls1;
    std::vector<SBaseCall> m_Calls2;
};

inline SCallPair MakeCalls(const std::vector<SChrCalls>& chrs)
{
    SCallPair out;
    for (size_t i = 0; i < chrs.size(); ++i) {
        out.m_Chrs.push_back(std::make_unique<CChr>());
        CChr* chr = out.m_Chrs.back().get();
        chr->m_Index = static_cast<uint32_t>(i);
        if (chrs[i].m_Q1 >= 0)
            out.m_Calls1.push_back(
                {chr, Nuc(chrs[i].m_Base1), static_cast<uint16_t>(chrs[i].m_Q1)});
        if (chrs[i].m_Q2 >= 0)
            out.m_Calls2.push_back(
                {chr, Nuc(chrs[i].m_Base2), static_cast<uint16_t>(chrs[i].m_Q2)});
    }
    return out;
}

/// "e00.e01.e10.e11.e0x.e1x.ex0.ex1" of eight counts.
inline std::string CountsText(const uint8_t* counts)
{
    std::string text;
    for (int c = 0; c < 8; ++c)
        text += (c ? "." : "") + std::to_string(counts[c]);
    return text;
}

}  // namespace modeltest

namespace modeltest {

/// One read: start, bases (N for no call) and one q-score for every base.
struct SReadSpec {
    uint32_t m_Start;
    std::string m_Bases;
    uint16_t m_Qual = 30;
};

/// Fills an empty assembly with one chromosome per entry and sorts it.
inline void FillAssm(CAssm& assm, const std::vector<std::vector<SReadSpec>>& chrs)
{
    for (const auto& reads : chrs) {
        auto chr = std::make_unique<CChr>();
        for (const SReadSpec& spec : reads) {
            CRead read;
            read.m_Start = spec.m_Start;
            for (char b : spec.m_Bases)
                read.m_Bases.push_back(b == 'N' ? eN : Nuc(b));
            read.m_Quals.assign(spec.m_Bases.size(), spec.m_Qual);
            chr->AddRead(read);
        }
        assm.m_Chrs.push_back(std::move(chr));
    }
    assm.SortChrs();
}

}  // namespace modeltest
