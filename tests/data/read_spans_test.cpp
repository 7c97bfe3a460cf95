// Read spans: cutting a read to a window (empty reads, reads outside it,
// a read running past the end of the coordinate line) and merging spans into
// disjoint, non-adjacent runs whatever their order.
#include <string>
#include <vector>

#include "data/read_spans.hpp"
#include "test_util.hpp"

namespace {

CRead MakeRead(uint32_t start, size_t len)
{
    CRead read;
    read.m_Start = start;
    read.m_Bases.assign(len, eA);
    read.m_Quals.assign(len, 30);
    return read;
}

std::string Text(const std::vector<TSpan>& spans)
{
    std::string text;
    for (const TSpan& s : spans)
        text += std::to_string(s.first) + "-" + std::to_string(s.second) + " ";
    return text;
}

TEST(ReadSpans, ClipToWindow)
{
    const struct {
        uint32_t start;
        size_t len;
        uint64_t first, last;
        bool covers;
        TSpan want;
    } cases[] = {
        {10, 5, 1, 100, true, {10, 14}},  // inside
        {10, 5, 12, 13, true, {12, 13}},  // cut at both ends
        {10, 5, 15, 100, false, {}},      // ends before the window
        {10, 5, 1, 9, false, {}},         // starts after it
        {10, 0, 1, 100, false, {}},       // no bases
        {4294967290u, 10, 0, 4294967295u, true, {4294967290u, 4294967295u}},  // past 2^32 - 1
    };
    for (const auto& c : cases) {
        TSpan span{};
        const bool covers = ClipReadSpan(MakeRead(c.start, c.len), c.first, c.last, span);
        EXPECT_EQ(c.covers, covers)
            << c.start << "+" << c.len << " in " << c.first << "-" << c.last;
        if (covers && c.covers) {
            EXPECT_EQ(c.want, span) << c.start << "+" << c.len;
        }
    }
}

TEST(ReadSpans, MergeOverlappingAndTouchingRuns)
{
    const struct {
        std::vector<TSpan> in;
        std::string want;
    } cases[] = {
        {{}, ""},
        {{{5, 9}}, "5-9 "},
        {{{10, 20}, {1, 4}, {5, 6}}, "1-6 10-20 "},    // touching runs join, any order
        {{{1, 100}, {20, 30}, {101, 101}}, "1-101 "},  // nested, then adjacent
        {{{1, 3}, {5, 7}, {5, 6}}, "1-3 5-7 "},        // a gap of one position stays
    };
    for (const auto& c : cases) {
        std::vector<TSpan> spans = c.in;
        MergeSpans(spans);
        EXPECT_EQ(c.want, Text(spans)) << Text(c.in);
    }
}

}  // namespace
