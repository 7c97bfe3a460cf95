// The XML input reader and writer. Loading runs the libxml2 streaming text
// reader over the input stream with DTD validation and turns the element
// events into reads and chromosomes. Only the program's own DTD may validate
// a document: network access is off, an external-entity loader admits only
// the name "nuvex_r.dtd" and serves it from the program's look-up folders for
// the time of the load, and a document that brings declarations of its own
// (an internal DTD subset) is refused. Dumping hands the assembly to the
// document writer (data/read_xml_writer.hpp).
#include "data/assembly_xml.hpp"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlreader.h>

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/read_xml_writer.hpp"

namespace {

/// Message prefix of every error reported by libxml2 (or by the loader gate).
const std::string kReaderSays = "XML reader says ";

/// The first message reported during the current load; the load stops at it.
/// Also carries the folders where the DTD is looked for.
struct SLoadErrors {
    const std::vector<std::string>* m_DtdDirs = nullptr;
    bool m_Failed = false;
    std::string m_Message;

    void Record(const std::string& msg)
    {
        if (!m_Failed) {
            m_Failed = true;
            m_Message = msg;
        }
    }
};

/// Errors of the load in progress; the entity loader is process-wide and has
/// no user argument, so it finds them here.
thread_local SLoadErrors* s_CurrentErrors = nullptr;

void s_OnReaderError(void* arg, const char* msg, xmlParserSeverities /*severity*/,
                     xmlTextReaderLocatorPtr /*locator*/)
{
    // Never throw through libxml2: record and let the caller raise it.
    static_cast<SLoadErrors*>(arg)->Record(msg != nullptr ? msg : "");
}

const std::string kInternalSubsetRefused =
    std::string("refused the document's internal DTD subset: documents are validated against ") +
    kReadXmlDtdName + " alone\n";

/// True when the document being read declares anything of its own.
bool s_HasInternalSubset(xmlDocPtr doc)
{
    return doc != nullptr && doc->intSubset != nullptr && doc->intSubset->children != nullptr;
}

/// Path of the DTD in `dir`.
std::string s_DtdPath(const std::string& dir)
{
    return dir.empty() || dir.back() == '/' ? dir + kReadXmlDtdName : dir + "/" + kReadXmlDtdName;
}

bool s_IsRegularFile(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

xmlParserInputPtr s_GatedEntityLoader(const char* url, const char* /*id*/, xmlParserCtxtPtr ctxt)
{
    SLoadErrors* errors = s_CurrentErrors;
    if (url != nullptr && std::strcmp(url, kReadXmlDtdName) == 0) {
        // The external subset is read after the internal one: a document
        // that declared anything itself is refused before the DTD is read.
        if (ctxt != nullptr && ctxt->inSubset == 2 && s_HasInternalSubset(ctxt->myDoc)) {
            if (errors != nullptr)
                errors->Record(kInternalSubsetRefused);
            return nullptr;
        }
        const std::vector<std::string> here = {"."};
        const std::vector<std::string>& dirs =
            errors != nullptr && errors->m_DtdDirs != nullptr ? *errors->m_DtdDirs : here;
        std::string tried;
        for (const std::string& dir : dirs) {
            const std::string path = s_DtdPath(dir);
            if (s_IsRegularFile(path))
                return xmlNewInputFromFile(ctxt, path.c_str());
            tried += (tried.empty() ? "" : ", ") + path;
        }
        if (errors != nullptr)
            errors->Record(std::string("failed to load external entity \"") + kReadXmlDtdName +
                           "\"\nLooked for it at " + tried + "\n");
        return nullptr;
    }
    if (errors != nullptr)
        errors->Record(std::string("refused to load external entity \"") +
                       (url != nullptr ? url : "") + "\"\n");
    return nullptr;
}

/// Installs the gated entity loader and the error record for one load and
/// restores the previous state on every way out.
class CLoadGuard {
public:
    explicit CLoadGuard(SLoadErrors& errors)
        : m_PrevLoader(xmlGetExternalEntityLoader()),
          m_PrevErrors(s_CurrentErrors)
    {
        s_CurrentErrors = &errors;
        xmlSetExternalEntityLoader(s_GatedEntityLoader);
    }
    ~CLoadGuard()
    {
        xmlSetExternalEntityLoader(m_PrevLoader);
        s_CurrentErrors = m_PrevErrors;
    }
    CLoadGuard(const CLoadGuard&) = delete;
    CLoadGuard& operator=(const CLoadGuard&) = delete;

private:
    xmlExternalEntityLoader m_PrevLoader;
    SLoadErrors* m_PrevErrors;
};

int s_ReadCallback(void* context, char* buffer, int len)
{
    auto* in = static_cast<std::istream*>(context);
    try {
        in->read(buffer, len);
        if (in->bad())
            return -1;
        return static_cast<int>(in->gcount());
    } catch (...) {
        return -1;
    }
}

struct SReaderFree {
    void operator()(xmlTextReaderPtr reader) const { xmlFreeTextReader(reader); }
};
struct SDocFree {
    void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};
struct SXmlCharFree {
    void operator()(xmlChar* text) const { xmlFree(text); }
};
typedef std::unique_ptr<xmlChar, SXmlCharFree> TXmlText;

/// Letter -> nucleotide code; -1 for letters that are not accepted.
struct SNucTable {
    int8_t m_Code[256];
    SNucTable()
    {
        std::memset(m_Code, -1, sizeof m_Code);
        m_Code[static_cast<unsigned char>('A')] = eA;
        m_Code[static_cast<unsigned char>('C')] = eC;
        m_Code[static_cast<unsigned char>('G')] = eG;
        m_Code[static_cast<unsigned char>('T')] = eT;
        m_Code[static_cast<unsigned char>('N')] = eN;
        m_Code[static_cast<unsigned char>('X')] = eN;
        m_Code[static_cast<unsigned char>('-')] = eGap;
    }
};
const SNucTable s_NucTable;

bool s_IsBlank(const char* text)
{
    for (; *text != '\0'; ++text) {
        if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r')
            return false;
    }
    return true;
}

bool s_IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void s_ParseBases(const std::string& text, CRead& read)
{
    read.m_Bases.resize(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        int code = s_NucTable.m_Code[static_cast<unsigned char>(text[i])];
        if (code < 0)
            throw std::runtime_error(std::string("Unknown nucleotide symbol '") + text[i] + "'");
        read.m_Bases[i] = static_cast<ENuc>(code);
    }
}

void s_ParseQuals(const std::string& text, CRead& read)
{
    const size_t nbases = read.m_Bases.size();
    read.m_Quals.assign(nbases, 0);
    size_t count = 0;
    if (text.size() == nbases && text.find(' ') == std::string::npos) {
        // One character per base, offset 33.
        for (size_t i = 0; i < nbases; ++i)
            read.m_Quals[i] = static_cast<uint16_t>(static_cast<unsigned char>(text[i]) - 33);
        count = nbases;
    } else {
        // Decimal numbers separated by white space; an optional '+' is taken
        // like a formatted extraction would, a '-' is refused.
        const char* pos = text.data();
        const char* end = pos + text.size();
        while (count < nbases) {
            while (pos != end && s_IsSpace(*pos))
                ++pos;
            if (pos != end && *pos == '+')
                ++pos;
            uint16_t value = 0;
            auto [stop, ec] = std::from_chars(pos, end, value);
            if (ec != std::errc())
                throw std::runtime_error("Invalid/missing q-score value in read '" + read.m_Acc +
                                         "'!");
            read.m_Quals[count++] = value;
            pos = stop;
            if (pos == end)
                break;
        }
    }
    if (count != nbases)
        throw std::runtime_error("Different number of bases and q-scores for read '" + read.m_Acc +
                                 "'!");
}

/// Element events of the document, turned into reads and chromosomes.
class CAssmBuilder {
public:
    explicit CAssmBuilder(CAssm& assm) : m_Assm(assm) {}

    void OnOpen(xmlTextReaderPtr reader, const char* name)
    {
        if (std::strcmp(name, "Chr") == 0) {
            // Valid documents never nest chromosomes; a nested one would
            // drop the reads of the outer one.
            if (m_Chr)
                throw std::runtime_error("A <Chr> element inside another <Chr>");
            m_Chr.reset(new CChr);
        } else if (std::strcmp(name, "Read") == 0) {
            TXmlText start(xmlTextReaderGetAttribute(reader, BAD_CAST "start"));
            if (!start)
                throw std::runtime_error("Missing 'start' attribute in <READ>");
            // strtoll: leading white space and a sign accepted, stops at the
            // first non-digit, saturates; the low 32 bits are the position.
            long long value = std::strtoll(reinterpret_cast<const char*>(start.get()), nullptr, 10);
            m_Read = CRead();
            m_Read.m_Start = static_cast<uint32_t>(static_cast<unsigned long long>(value));
            TXmlText acc(xmlTextReaderGetAttribute(reader, BAD_CAST "acc"));
            if (acc)
                m_Read.m_Acc = reinterpret_cast<const char*>(acc.get());
        } else if (std::strcmp(name, "Bases") == 0 || std::strcmp(name, "Quals") == 0) {
            // Text of an earlier element must never stand in for this one's.
            m_OwnText = false;
            if (xmlTextReaderIsEmptyElement(reader) == 1)
                x_Empty(name);
        }
    }

    void OnText(const char* value)
    {
        if (s_IsBlank(value))
            return;
        m_LastText.assign(value);
        m_OwnText = true;
    }

    void OnClose(const char* name)
    {
        if (std::strcmp(name, "Chr") == 0) {
            if (m_Chr) {
                if (m_Chr->m_Reads.empty())
                    throw std::runtime_error("A <Chr> element holds no <Read>");
                m_Assm.m_Chrs.push_back(std::move(m_Chr));
            }
        } else if (std::strcmp(name, "Read") == 0) {
            // Every stored read has one q-score per base; the column build
            // relies on it.
            if (m_Read.m_Quals.size() != m_Read.m_Bases.size())
                throw std::runtime_error("Different number of bases and q-scores for read '" +
                                         m_Read.m_Acc + "'!");
            if (m_Read.m_Bases.empty())
                x_Empty("Bases");
            if (!m_Chr)
                throw std::runtime_error("A <Read> element outside any <Chr> (read '" +
                                         m_Read.m_Acc + "')");
            m_Chr->AddRead(m_Read);
        } else if (std::strcmp(name, "Bases") == 0) {
            if (!m_OwnText)
                x_Empty(name);
            s_ParseBases(m_LastText, m_Read);
        } else if (std::strcmp(name, "Quals") == 0) {
            if (!m_OwnText)
                x_Empty(name);
            s_ParseQuals(m_LastText, m_Read);
        }
    }

private:
    [[noreturn]] void x_Empty(const char* name) const
    {
        throw std::runtime_error(std::string("Empty <") + name + "> element in read '" +
                                 m_Read.m_Acc + "'!");
    }

    CAssm& m_Assm;
    std::unique_ptr<CChr> m_Chr;  ///< chromosome being filled, if any
    CRead m_Read;                 ///< read being filled
    std::string m_LastText;       ///< most recent text with a non-blank character
    bool m_OwnText = false;       ///< a text node was seen since <Bases>/<Quals> opened
};

}  // namespace

std::vector<std::string> DtdSearchDirs(const std::string& inputName)
{
    std::vector<std::string> dirs = {"."};
    if (inputName != "-") {
        const size_t slash = inputName.rfind('/');
        dirs.push_back(slash == std::string::npos ? "."
                                                  : inputName.substr(0, slash == 0 ? 1 : slash));
    }
#ifdef NUVEX_DATADIR
    dirs.push_back(NUVEX_DATADIR);
#endif
#ifdef NUVEX_SOURCE_SHARE_DIR
    dirs.push_back(NUVEX_SOURCE_SHARE_DIR);
#endif
    std::vector<std::string> unique;
    for (const std::string& dir : dirs)
        if (std::find(unique.begin(), unique.end(), dir) == unique.end())
            unique.push_back(dir);
    return unique;
}

void LoadAssembly(CAssm& assm, std::istream& in)
{
    LoadAssembly(assm, in, {"."});
}

void LoadAssembly(CAssm& assm, std::istream& in, const std::vector<std::string>& dtdDirs)
{
    xmlInitParser();
    SLoadErrors errors;
    errors.m_DtdDirs = &dtdDirs;
    CLoadGuard guard(errors);
    // Asking the reader for its document makes the document ours to free,
    // after the reader (so declared before it).
    std::unique_ptr<xmlDoc, SDocFree> doc;
    std::unique_ptr<xmlTextReader, SReaderFree> reader(xmlReaderForIO(
        s_ReadCallback, nullptr, &in, nullptr, nullptr, XML_PARSE_DTDVALID | XML_PARSE_NONET));
    if (!reader)
        throw std::runtime_error(kReaderSays + "cannot create the XML reader\n");
    xmlTextReaderSetErrorHandler(reader.get(), s_OnReaderError, &errors);

    auto currentDoc = [&]() {
        xmlDocPtr d = xmlTextReaderCurrentDoc(reader.get());
        if (d != nullptr && d != doc.get())
            doc.reset(d);
        return d;
    };

    CAssmBuilder builder(assm);
    int ret;
    while ((ret = xmlTextReaderRead(reader.get())) == 1) {
        if (errors.m_Failed)
            break;
        int type = xmlTextReaderNodeType(reader.get());
        if (type == XML_READER_TYPE_DOCUMENT_TYPE && s_HasInternalSubset(currentDoc())) {
            errors.Record(kInternalSubsetRefused);
            break;
        }
        if (type == XML_READER_TYPE_ELEMENT) {
            builder.OnOpen(reader.get(),
                           reinterpret_cast<const char*>(xmlTextReaderConstName(reader.get())));
        } else if (type == XML_READER_TYPE_TEXT) {
            const xmlChar* value = xmlTextReaderConstValue(reader.get());
            if (value != nullptr)
                builder.OnText(reinterpret_cast<const char*>(value));
        } else if (type == XML_READER_TYPE_END_ELEMENT) {
            builder.OnClose(reinterpret_cast<const char*>(xmlTextReaderConstName(reader.get())));
        }
    }
    if (errors.m_Failed)
        throw std::runtime_error(kReaderSays + errors.m_Message);
    if (ret < 0)
        throw std::runtime_error(kReaderSays + "reading the document failed\n");
    if (xmlTextReaderIsValid(reader.get()) != 1)
        throw std::runtime_error("XML validation failed.");
    // A document without a DOCTYPE node event (none is reported when the
    // reader stops early) is checked here once more.
    if (s_HasInternalSubset(currentDoc()))
        throw std::runtime_error(kReaderSays + kInternalSubsetRefused);
    reader.reset();
    assm.SortChrs();
}

void DumpAssembly(const CAssm& assm, std::ostream& out)
{
    CReadXmlWriter writer(out, "Cannot write the assembly as XML.", CReadXmlWriter::eAssemblyDump);
    std::string bases;
    for (const auto& chr : assm.m_Chrs) {
        writer.StartChr();
        for (const CRead& read : chr->m_Reads) {
            bases.clear();
            for (ENuc nuc : read.m_Bases)
                bases += Enum2Ch(nuc);
            // Signed 32-bit text: reads back to the same 32 bits.
            writer.WriteRead(static_cast<int32_t>(read.m_Start), read.m_Acc, bases, read.m_Quals);
        }
        writer.EndChr();
    }
    writer.Finish();
}
