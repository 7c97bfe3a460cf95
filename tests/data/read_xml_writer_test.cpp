// The reads document writer: the exact text of both layouts (escaping
// included), that what it writes loads back, and its write failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <ios>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "data/read_xml_writer.hpp"
#include "test_util.hpp"
#include "xml_fixture.hpp"

namespace {

/// Two chromosomes: one read with a name to escape, one with no q-scores.
void s_WriteSample(CReadXmlWriter& w)
{
    w.StartChr();
    w.WriteRead(-1, "a&b<\"c", "AN-", std::vector<uint16_t>{0, 7, 65535});
    w.EndChr();
    w.StartChr();
    w.WriteRead(12, "r2", "G", std::vector<uint8_t>{93});
    w.EndChr();
    w.Finish();
}

TEST(ReadXmlWriterTest, ExactTextOfEachLayout)
{
    const std::string body =
        "<Contig>\n"
        " <Chr>\n"
        "  <Read start=\"-1\" acc=\"a&amp;b&lt;&quot;c\">\n"
        "   <Bases>AN-</Bases>\n"
        "   <Quals>0 7 65535%</Quals>\n"
        "  </Read>\n"
        " </Chr>\n"
        " <Chr>\n"
        "  <Read start=\"12\" acc=\"r2\">\n"
        "   <Bases>G</Bases>\n"
        "   <Quals>93%</Quals>\n"
        "  </Read>\n"
        " </Chr>\n"
        "</Contig>\n";
    struct SCase {
        CReadXmlWriter::ELayout layout;
        const char* name;
        std::string doctype;
        const char* qualEnd;  // stands for the '%' in `body`
    };
    const SCase cases[] = {
        {CReadXmlWriter::eStandard, "standard", "<!DOCTYPE Contig SYSTEM \"nuvex_r.dtd\">\n", ""},
        {CReadXmlWriter::eAssemblyDump, "dump", "<!DOCTYPE Contig\nSYSTEM \"nuvex_r.dtd\">\n", " "},
    };
    for (const SCase& c : cases) {
        std::string expected = "<?xml version=\"1.0\"?>\n" + c.doctype + body;
        for (size_t at; (at = expected.find('%')) != std::string::npos;)
            expected.replace(at, 1, c.qualEnd);
        std::ostringstream out;
        CReadXmlWriter w(out, "failed", c.layout);
        s_WriteSample(w);
        EXPECT_EQ(out.str(), expected) << c.name;
    }
}

class ReadXmlWriterLoadTest : public datatest::CInTempDir {};

TEST_F(ReadXmlWriterLoadTest, TheDocumentLoadsBack)
{
    std::ostringstream out;
    CReadXmlWriter w(out, "failed");
    w.StartChr();
    w.WriteRead(5, "x&y", "ACGT", std::vector<unsigned int>{30, 31, 32, 33});
    w.EndChr();
    w.Finish();
    CAssm assm;
    Load(assm, out.str());
    ASSERT_EQ(assm.m_Chrs.size(), 1u);
    ASSERT_EQ(assm.m_Chrs[0]->m_Reads.size(), 1u);
    const CRead& read = assm.m_Chrs[0]->m_Reads[0];
    EXPECT_EQ(read.m_Acc, "x&y");
    EXPECT_EQ(read.m_Start, 5u);
    EXPECT_EQ(read.m_Bases, (std::vector<ENuc>{eA, eC, eG, eT}));
    EXPECT_EQ(read.m_Quals, (std::vector<uint16_t>{30, 31, 32, 33}));
}

/// A stream buffer that takes `room` characters and refuses the rest.
class CFullBuf : public std::streambuf {
public:
    explicit CFullBuf(size_t room) : m_Room(room) {}

protected:
    int_type overflow(int_type c) override
    {
        if (m_Room == 0)
            return traits_type::eof();
        --m_Room;
        return traits_type::not_eof(c);
    }

private:
    size_t m_Room;
};

TEST(ReadXmlWriterTest, WriteFailuresThrow)
{
    struct SCase {
        const char* name;
        size_t room;      // characters the stream takes
        bool exceptions;  // the stream throws on failure itself
    };
    // libxml2 buffers its output: a small document reaches the stream when
    // it is finished, so a full stream shows there.
    const SCase cases[] = {
        {"stream full from the start", 0, false},
        {"stream full halfway", 100, false},
        {"stream throws", 100, true},
    };
    for (const SCase& c : cases) {
        CFullBuf buf(c.room);
        std::ostream out(&buf);
        if (c.exceptions)
            out.exceptions(std::ios::badbit);
        try {
            CReadXmlWriter w(out, "cannot write");
            s_WriteSample(w);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const std::ios_base::failure& e) {
            EXPECT_TRUE(c.exceptions) << c.name << ": " << e.what();
        } catch (const std::exception& e) {
            EXPECT_FALSE(c.exceptions) << c.name << ": " << e.what();
            EXPECT_EQ(std::string(e.what()), "cannot write") << c.name;
        }
    }
    // A stream that has already failed is refused at the start.
    std::ostringstream failed;
    failed.setstate(std::ios::failbit);
    EXPECT_THROW_MSG(CReadXmlWriter(failed, "cannot write"), std::runtime_error, "cannot write");
}

}  // namespace
