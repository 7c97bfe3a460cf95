// Loading and writing the XML input: text rules of bases, q-scores and start
// positions, every error message, the gate on external resources, chromosome
// ordering and the dump/load round trip.
#include <libxml/parser.h>

#include <sstream>
#include <string>
#include <vector>

#include "data/assembly_xml.hpp"
#include "test_util.hpp"
#include "xml_fixture.hpp"

using datatest::DocXml;
using datatest::ReadXml;

namespace {

// The tests open nuvex_r.dtd by its bare name, and some delete it, so the fixture has to supply a
// scratch working directory with its own copy.
class XmlLoadTest : public datatest::CInTempDir {};

// The loader's own refusal, shared by several cases below; they put "XML reader says " in front of
// it, as for the errors that come from libxml2.
const std::string kNoInternalSubset =
    "refused the document's internal DTD subset: documents are validated against nuvex_r.dtd "
    "alone\n";

struct SGoodCase {
    const char* what;
    std::string body;  // Contig content; the first read is checked
    uint32_t start;
    std::vector<ENuc> bases;
    std::vector<uint16_t> quals;
};

TEST_F(XmlLoadTest, AcceptedTexts)
{
    // Q-scores come in two notations. As characters, the score is the code minus 33: '5' is 53 -
    // 33 = 20, '?' is 30 and 'I' is 40, so "5?II" equals "20 30 40 40". Numbers may have any white
    // space around them, and those beyond the last base are dropped. Both N and X load as eN. A
    // start is read leniently: leading blanks and trailing junk are skipped, no digits give 0, -1
    // wraps to 4294967295, and a value too large stops at that same maximum.
    const std::vector<SGoodCase> cases = {
        {"every letter",
         "<Chr>" + ReadXml("7", "ACGTNX-", "1 2 3 4 5 6 7") + "</Chr>",
         7,
         {eA, eC, eG, eT, eN, eN, eGap},
         {1, 2, 3, 4, 5, 6, 7}},
        {"character q-scores",
         "<Chr>" + ReadXml("0", "ACGT", "5?II") + "</Chr>",
         0,
         {eA, eC, eG, eT},
         {20, 30, 40, 40}},
        {"number q-scores",
         "<Chr>" + ReadXml("0", "ACGT", "20 30 40 40") + "</Chr>",
         0,
         {eA, eC, eG, eT},
         {20, 30, 40, 40}},
        {"trailing space",
         "<Chr>" + ReadXml("0", "ACGT", "20 30 40 40 ") + "</Chr>",
         0,
         {eA, eC, eG, eT},
         {20, 30, 40, 40}},
        {"white space around numbers",
         "<Chr>" + ReadXml("0", "ACGT", "\n   20\t30  40\n40\n  ") + "</Chr>",
         0,
         {eA, eC, eG, eT},
         {20, 30, 40, 40}},
        {"values beyond the bases ignored",
         "<Chr>" + ReadXml("0", "ACG", "20 30 40 50") + "</Chr>",
         0,
         {eA, eC, eG},
         {20, 30, 40}},
        {"plus sign",
         "<Chr>" + ReadXml("0", "AC", "+20 65535") + "</Chr>",
         0,
         {eA, eC},
         {20, 65535}},
        {"start with blanks and junk",
         "<Chr>" + ReadXml("  42xyz", "A", "30") + "</Chr>",
         42,
         {eA},
         {30}},
        {"start -1 wraps", "<Chr>" + ReadXml("-1", "A", "30") + "</Chr>", 4294967295u, {eA}, {30}},
        {"start without digits", "<Chr>" + ReadXml("abc", "A", "30") + "</Chr>", 0, {eA}, {30}},
        {"start saturates",
         "<Chr>" + ReadXml("99999999999999999999", "A", "30") + "</Chr>",
         4294967295u,
         {eA},
         {30}},
        {"comment and blank text ignored",
         "<Chr><!-- note --><Read start=\"3\" acc=\"r\"><Bases>GT</Bases>\n"
         "<Quals><!-- q -->10 20</Quals></Read></Chr>",
         3,
         {eG, eT},
         {10, 20}},
    };
    for (const SGoodCase& c : cases) {
        CAssm assm;
        std::string doc = DocXml(c.body);
        ASSERT_NO_THROW(Load(assm, doc)) << c.what << "\n" << doc;
        ASSERT_EQ(assm.m_Chrs.size(), 1u) << c.what;
        // at(0) turns a chromosome loaded without reads into an exception instead of undefined
        // behaviour.
        const CRead& read = assm.m_Chrs[0]->m_Reads.at(0);
        EXPECT_EQ(read.m_Start, c.start) << c.what;
        EXPECT_EQ(read.m_Bases, c.bases) << c.what;
        EXPECT_EQ(read.m_Quals, c.quals) << c.what;
        // The back pointer must name the chromosome that the assembly owns once loading has
        // finished, not a temporary used while parsing.
        EXPECT_EQ(read.m_Chr, assm.m_Chrs[0].get()) << c.what;
    }
}

struct SBadCase {
    const char* what;
    std::string doc;
    std::string message;
};

TEST_F(XmlLoadTest, RejectedDocuments)
{
    // A good read placed ahead of the faulty one in some cases: the message must then name 'r1',
    // which shows that the loader reports the read it is working on and not the first.
    const std::string okRead = ReadXml("0", "AC", "30 30", "ok");
    // Messages with "XML reader says" come from parsing or DTD validation, the others from the
    // loader's checks on text. Too few numbers give two different errors: "20 30" ends right after
    // its last number and counts as a different number of scores, while the trailing space in "20
    // 30 " leaves something to read, so the third score is invalid. "1 2" has as many characters
    // as ACG has bases, but its space makes it numbers, not characters. 65536 is one above the
    // largest 16-bit score. A read without acc is reported with an empty name.
    const std::vector<SBadCase> cases = {
        {"lower case", DocXml("<Chr>" + ReadXml("0", "acgt", "5?II") + "</Chr>"),
         "Unknown nucleotide symbol 'a'"},
        {"line break around bases", DocXml("<Chr>" + ReadXml("0", "\n  ACGT\n", "5?II") + "</Chr>"),
         "Unknown nucleotide symbol '\n'"},
        {"too few numbers", DocXml("<Chr>" + ReadXml("0", "ACG", "20 30") + "</Chr>"),
         "Different number of bases and q-scores for read 'r1'!"},
        {"too few numbers, trailing space",
         DocXml("<Chr>" + ReadXml("0", "ACG", "20 30 ") + "</Chr>"),
         "Invalid/missing q-score value in read 'r1'!"},
        {"three characters with a space", DocXml("<Chr>" + ReadXml("0", "ACG", "1 2") + "</Chr>"),
         "Different number of bases and q-scores for read 'r1'!"},
        {"no acc", DocXml("<Chr>" + ReadXml("0", "ACG", "20 30", nullptr) + "</Chr>"),
         "Different number of bases and q-scores for read ''!"},
        {"q-score out of range", DocXml("<Chr>" + ReadXml("0", "ACG", "20 65536 30") + "</Chr>"),
         "Invalid/missing q-score value in read 'r1'!"},
        {"negative q-score", DocXml("<Chr>" + ReadXml("0", "ACG", "20 -5 30") + "</Chr>"),
         "Invalid/missing q-score value in read 'r1'!"},
        {"junk after a q-score", DocXml("<Chr>" + ReadXml("0", "ACG", "20x 5 30") + "</Chr>"),
         "Invalid/missing q-score value in read 'r1'!"},
        {"empty bases", DocXml("<Chr>" + okRead + ReadXml("0", "", "30") + "</Chr>"),
         "Empty <Bases> element in read 'r1'!"},
        {"blank bases", DocXml("<Chr>" + okRead + ReadXml("0", "  ", "30") + "</Chr>"),
         "Empty <Bases> element in read 'r1'!"},
        {"self-closing bases",
         DocXml("<Chr>" + okRead +
                "<Read start=\"1\" acc=\"r1\"><Bases/><Quals>30</Quals></Read></Chr>"),
         "Empty <Bases> element in read 'r1'!"},
        {"empty quals", DocXml("<Chr>" + okRead + ReadXml("0", "AC", "") + "</Chr>"),
         "Empty <Quals> element in read 'r1'!"},
        {"self-closing quals",
         DocXml("<Chr>" + okRead +
                "<Read start=\"1\" acc=\"r1\"><Bases>AC</Bases><Quals/></Read></Chr>"),
         "Empty <Quals> element in read 'r1'!"},
        {"no doctype", DocXml("<Chr>" + okRead + "</Chr>", ""),
         "XML reader says Validation failed: no DTD found !"},
        {"chr without reads", DocXml("<Chr></Chr>"),
         "XML reader says Element Chr content does not follow the DTD, expecting (Read)+, got \n"},
        {"self-closing chr", DocXml("<Chr/>"),
         "XML reader says Element Chr content does not follow the DTD, expecting (Read)+, got \n"},
        {"self-closing read", DocXml("<Chr><Read start=\"1\" acc=\"x\"/></Chr>"),
         "XML reader says Element Read content does not follow the DTD, expecting (Bases , Quals), "
         "got \n"},
        {"read without start",
         DocXml("<Chr><Read acc=\"x\"><Bases>A</Bases><Quals>3</Quals></Read></Chr>"),
         "XML reader says Element Read does not carry attribute start\n"},
        {"quals before bases",
         DocXml("<Chr><Read start=\"1\"><Quals>3</Quals><Bases>A</Bases></Read></Chr>"),
         "XML reader says Element Read content does not follow the DTD, expecting (Bases , Quals), "
         "got (Quals Bases)\n"},
        {"unknown element", DocXml("<Chr>" + okRead + "<Extra/></Chr>"),
         "XML reader says No declaration for element Extra\n"},
        {"not well-formed", DocXml("<Chr>" + okRead + "</Contig>"),
         "XML reader says Opening and ending tag mismatch: Chr line 3 and Contig\n"},
    };
    for (const SBadCase& c : cases) {
        CAssm assm;
        SCOPED_TRACE(std::string(c.what) + "\n" + c.doc);
        EXPECT_THROW_MSG(Load(assm, c.doc), std::runtime_error, c.message);
    }
}

TEST_F(XmlLoadTest, OnlyTheDtdInTheWorkingDirectoryIsOpened)
{
    // A valid DTD under another name: a loader that opened it would let the
    // document load.
    std::string other = m_Dir.Write("other.dtd", testutil::ReadFile("nuvex_r.dtd"));
    const std::string body = "<Chr>" + ReadXml("0", "A", "30") + "</Chr>";
    // The system identifier is compared as text: "./nuvex_r.dtd" names the very file that is
    // accepted as "nuvex_r.dtd" and is still refused. The last two cases differ in when the
    // outside file is wanted. A general entity is merely declared in the internal subset, so the
    // refusal of the subset itself is reported. The parameter entity is expanded by %x; while the
    // subset is still being parsed, so the refusal to open the file comes first.
    const std::vector<SBadCase> cases = {
        {"local file", DocXml(body, "<!DOCTYPE Contig SYSTEM \"/etc/passwd\">"),
         "XML reader says refused to load external entity \"/etc/passwd\"\n"},
        {"network", DocXml(body, "<!DOCTYPE Contig SYSTEM \"http://127.0.0.1:9/x.dtd\">"),
         "XML reader says refused to load external entity \"http://127.0.0.1:9/x.dtd\"\n"},
        {"valid DTD elsewhere", DocXml(body, "<!DOCTYPE Contig SYSTEM \"" + other + "\">"),
         "XML reader says refused to load external entity \"" + other + "\"\n"},
        {"relative path", DocXml(body, "<!DOCTYPE Contig SYSTEM \"./nuvex_r.dtd\">"),
         "XML reader says refused to load external entity \"./nuvex_r.dtd\"\n"},
        {"external entity",
         DocXml(body + "&x;",
                "<!DOCTYPE Contig SYSTEM \"nuvex_r.dtd\" [<!ENTITY x SYSTEM \"/etc/passwd\">]>"),
         "XML reader says " + kNoInternalSubset},
        {"parameter entity",
         DocXml(body,
                "<!DOCTYPE Contig SYSTEM \"nuvex_r.dtd\" [<!ENTITY % x SYSTEM "
                "\"/etc/passwd\"> %x;]>"),
         "XML reader says refused to load external entity \"/etc/passwd\"\n"},
    };
    // libxml2 keeps a single external entity loader for the whole process. Load must put the
    // earlier one back on failure as well as on success, or later XML parsing elsewhere in the
    // process would run under this loader's restrictions.
    const xmlExternalEntityLoader before = xmlGetExternalEntityLoader();
    for (const SBadCase& c : cases) {
        CAssm assm;
        SCOPED_TRACE(std::string(c.what) + "\n" + c.doc);
        EXPECT_THROW_MSG(Load(assm, c.doc), std::runtime_error, c.message);
        EXPECT_EQ(xmlGetExternalEntityLoader(), before) << "loader not restored: " << c.what;
    }
    CAssm assm;
    // The same body with the default DOCTYPE loads, so the refusals above are due to the DOCTYPE
    // or the entity, and the loader is checked after a successful load too.
    Load(assm, DocXml(body));
    EXPECT_EQ(xmlGetExternalEntityLoader(), before);
}

TEST_F(XmlLoadTest, OnlyTheProgramsDtdValidates)
{
    const std::string read = ReadXml("0", "A", "30");
    // Declarations that would make every element acceptable.
    const std::string loose =
        "<!ELEMENT Contig ANY><!ELEMENT Chr ANY><!ELEMENT Read ANY><!ELEMENT Bases ANY>"
        "<!ELEMENT Quals ANY><!ATTLIST Read start CDATA #IMPLIED acc CDATA #IMPLIED>";
    // The first two documents would be valid under their own loose declarations and break the
    // program's content model. The third adds one harmless attribute and is refused all the same:
    // the rule is about declaring anything, not about what is declared. The last two have the same
    // kinds of structure without an internal subset, so there it is the program's DTD that rejects
    // them.
    const std::vector<SBadCase> cases = {
        {"own DTD instead of the program's",
         DocXml("<Chr><Chr>" + read + "</Chr></Chr>", "<!DOCTYPE Contig [" + loose + "]>"),
         "XML reader says " + kNoInternalSubset},
        {"read outside any chromosome, own DTD", DocXml(read, "<!DOCTYPE Contig [" + loose + "]>"),
         "XML reader says " + kNoInternalSubset},
        {"own declarations beside the program's",
         DocXml("<Chr>" + read + "</Chr>",
                "<!DOCTYPE Contig SYSTEM \"nuvex_r.dtd\" [<!ATTLIST Read note CDATA #IMPLIED>]>"),
         "XML reader says " + kNoInternalSubset},
        {"nested chromosome", DocXml("<Chr><Chr>" + read + "</Chr></Chr>"),
         "XML reader says Element Chr content does not follow the DTD, expecting (Read)+, got "
         "(Chr)\n"},
        {"read outside any chromosome", DocXml(read + "<Chr>" + read + "</Chr>"),
         "XML reader says Element Contig content does not follow the DTD, expecting (Chr)*, got "
         "(Read Chr)\n"},
    };
    for (const SBadCase& c : cases) {
        CAssm assm;
        SCOPED_TRACE(std::string(c.what) + "\n" + c.doc);
        EXPECT_THROW_MSG(Load(assm, c.doc), std::runtime_error, c.message);
    }
    // An empty internal subset declares nothing.
    CAssm assm;
    Load(assm, DocXml("<Chr>" + read + "</Chr>", "<!DOCTYPE Contig SYSTEM \"nuvex_r.dtd\" []>"));
    EXPECT_EQ(1u, assm.m_Chrs.size());
}

TEST_F(XmlLoadTest, DtdLookUpOrder)
{
    // Without the fixture's copy the folder "." has no DTD, so the search must go on to the later
    // folders. The assertion also proves that the copy was there to remove.
    ASSERT_EQ(std::remove("nuvex_r.dtd"), 0);
    testutil::CTempDir second;
    second.CopyDtd();
    const std::string doc = DocXml("<Chr>" + ReadXml("5", "AC", "30 30") + "</Chr>");
    {
        // The first folder lacks it, the second one has it.
        CAssm assm;
        std::istringstream in(doc);
        // "nowhere" does not exist; a missing folder in the list is passed over and does not end
        // the search.
        LoadAssembly(assm, in, {".", "nowhere", second.Path()});
        ASSERT_EQ(1u, assm.m_Chrs.size());
        EXPECT_EQ(5u, assm.m_Chrs[0]->GetStart());
    }
    {
        // Only a file of exactly that name is taken.
        testutil::CTempDir other;
        other.Write("nuvex_r.dtd.bak",
                    testutil::ReadFile(testutil::SourcePath("share/nuvex_r.dtd")));
        CAssm assm;
        std::istringstream in(doc);
        // The folder is given with a trailing slash, and the message must still show a single
        // slash before the file name. The places are listed in search order, separated by commas.
        EXPECT_THROW_MSG(LoadAssembly(assm, in, {".", other.Path() + "/"}), std::runtime_error,
                         "XML reader says failed to load external entity \"nuvex_r.dtd\"\n"
                         "Looked for it at ./nuvex_r.dtd, " +
                             other.Path() + "/nuvex_r.dtd\n");
    }
    // The working directory comes first, then the input's own folder if its path has one.
    // "/reads.xml" must give "/" and not an empty string, while "reads.xml" and "-" have no folder
    // part and add nothing.
    const struct {
        const char* input;
        std::vector<std::string> first;
    } dirs[] = {{"reads.xml", {"."}},
                {"data/reads.xml", {".", "data"}},
                {"/srv/run/reads.xml", {".", "/srv/run"}},
                {"/reads.xml", {".", "/"}},
                {"-", {"."}}};
    for (const auto& d : dirs) {
        const std::vector<std::string> got = DtdSearchDirs(d.input);
        // Then the installed data folder and the source tree's share/.
        ASSERT_EQ(d.first.size() + 2, got.size()) << d.input;
        // The size check above has to be an ASSERT: with a shorter result, got.begin() +
        // d.first.size() could run past the end.
        EXPECT_EQ(d.first, std::vector<std::string>(got.begin(), got.begin() + d.first.size()))
            << d.input;
        EXPECT_EQ(testutil::SourcePath("share"), got.back()) << d.input;
    }
}

TEST_F(XmlLoadTest, MissingDtd)
{
    ASSERT_EQ(std::remove("nuvex_r.dtd"), 0);
    CAssm assm;
    // The message lists ./nuvex_r.dtd alone, so the Load helper searches just the working
    // directory; an installed copy or the one in share/ cannot hide the missing file.
    EXPECT_THROW_MSG(Load(assm, DocXml("<Chr>" + ReadXml("0", "A", "30") + "</Chr>")),
                     std::runtime_error,
                     "XML reader says failed to load external entity \"nuvex_r.dtd\"\n"
                     "Looked for it at ./nuvex_r.dtd\n");
}

TEST_F(XmlLoadTest, ChromosomesAndReadsAreOrdered)
{
    CAssm assm;
    // The chromosomes arrive with the lowest starts 500, 100 and 300 and must come out as 100,
    // 300, 500. The first one also has its reads reversed, so b2 at 500 has to move ahead of b1 at
    // 700. m_Index must follow the sorted order, not the order in the document.
    Load(assm, DocXml("<Chr>" + ReadXml("700", "A", "1", "b1") + ReadXml("500", "A", "1", "b2") +
                      "</Chr><Chr>" + ReadXml("100", "A", "1", "a1") +
                      "</Chr>"
                      "<Chr>" +
                      ReadXml("300", "A", "1", "c1") + "</Chr>"));
    std::vector<std::string> order;
    for (const auto& chr : assm.m_Chrs)
        for (const CRead& read : chr->m_Reads)
            order.push_back(read.m_Acc);
    EXPECT_EQ(order, (std::vector<std::string>{"a1", "c1", "b2", "b1"}));
    for (uint32_t i = 0; i < assm.m_Chrs.size(); ++i)
        EXPECT_EQ(assm.m_Chrs[i]->m_Index, i);
}

TEST(XmlDumpTest, ExactText)
{
    CAssm assm;
    assm.m_Chrs.emplace_back(new CChr);
    CRead read;
    read.m_Acc = "a&b";
    // The start is written as a signed 32-bit number, so 4294967295 appears as -1; the loader
    // wraps -1 back to the same value.
    read.m_Start = 4294967295u;
    read.m_Bases = {eA, eN, eGap};
    // The scores span the 16-bit range. They are written as numbers with a space after the last
    // one too, so even a one-base read with the score 9 gives "9 ", which is longer than its bases
    // and cannot be taken for the character notation.
    read.m_Quals = {0, 7, 65535};
    assm.m_Chrs[0]->AddRead(read);
    std::ostringstream out;
    DumpAssembly(assm, out);
    EXPECT_EQ(out.str(),
              "<?xml version=\"1.0\"?>\n"
              "<!DOCTYPE Contig\nSYSTEM \"nuvex_r.dtd\">\n"
              "<Contig>\n"
              " <Chr>\n"
              "  <Read start=\"-1\" acc=\"a&amp;b\">\n"
              "   <Bases>AN-</Bases>\n"
              "   <Quals>0 7 65535 </Quals>\n"
              "  </Read>\n"
              " </Chr>\n"
              "</Contig>\n");
}

TEST_F(XmlLoadTest, DumpLoadsBackToTheSameAssembly)
{
    CAssm assm;
    // The input gathers what a dump could lose. 2147483648 is the first start beyond the signed
    // range. The scores "5?II#+" load as 20 30 40 40 2 10 and are written back as numbers. Two
    // reads share the start 12, so their order must survive a second sort. One read has no acc,
    // and another has one made of characters that need escaping. The chromosomes start at 12 and
    // 3, so loading swaps them before the dump.
    Load(assm, DocXml("<Chr>" + ReadXml("2147483648", "ACGT-N", "5?II#+") +
                      ReadXml("12", "GG", "0 65535", nullptr) + ReadXml("12", "T", "9", "dup") +
                      "</Chr><Chr>" + ReadXml("3", "TTA", "30 31 32", "&lt;&amp;&gt;") + "</Chr>"));
    std::ostringstream out;
    DumpAssembly(assm, out);
    CAssm back;
    Load(back, out.str());
    // The sizes are asserted here and for the reads below because the loops index back with the
    // bounds of assm.
    ASSERT_EQ(back.m_Chrs.size(), assm.m_Chrs.size());
    for (size_t c = 0; c < assm.m_Chrs.size(); ++c) {
        const auto& want = assm.m_Chrs[c]->m_Reads;
        const auto& got = back.m_Chrs[c]->m_Reads;
        ASSERT_EQ(got.size(), want.size()) << "chromosome " << c;
        for (size_t r = 0; r < want.size(); ++r) {
            EXPECT_EQ(got[r].m_Acc, want[r].m_Acc) << c << "/" << r;
            EXPECT_EQ(got[r].m_Start, want[r].m_Start) << c << "/" << r;
            EXPECT_EQ(got[r].m_Bases, want[r].m_Bases) << c << "/" << r;
            EXPECT_EQ(got[r].m_Quals, want[r].m_Quals) << c << "/" << r;
            // The reloaded reads must point at the chromosomes of back; comparing with the
            // pointers in assm would be wrong, as the two assemblies own separate objects.
            EXPECT_EQ(got[r].m_Chr, back.m_Chrs[c].get()) << c << "/" << r;
        }
    }
}

}  // namespace
