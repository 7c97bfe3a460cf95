// CReadXmlWriter: the one writer of the reads document that nuvex takes as
// input (read back by data/assembly_xml.hpp), used by the assembly dump,
// nuvex-sim and nuvex-bam2xml. It streams the XML declaration, the DOCTYPE
// naming the DTD, the root "Contig" and, per chromosome, a "Chr" of "Read"
// elements (attributes "start" and "acc", children "Bases" and "Quals" with
// the q-scores as decimal numbers) through libxml2's text writer, which
// escapes the texts and indents by one space per level.
#pragma once

#include <libxml/xmlwriter.h>

#include <cstdint>
#include <exception>
#include <iosfwd>
#include <string>
#include <vector>

/// File name of the DTD that every reads document names in its DOCTYPE.
inline constexpr char kReadXmlDtdName[] = "nuvex_r.dtd";
/// Root element of the document, named by the DOCTYPE.
inline constexpr char kReadXmlRoot[] = "Contig";

class CReadXmlWriter {
public:
    /// Layout of the DOCTYPE and of the q-score lists.
    enum ELayout {
        /// DOCTYPE on one line; q-scores separated by one space ("0 7 9").
        eStandard,
        /// The assembly dump's form: the indenting writer breaks the DOCTYPE
        /// before "SYSTEM", and every q-score is followed by a space ("0 7 9 ").
        eAssemblyDump
    };

    /// Starts the document on `out`: declaration, DOCTYPE and the open root.
    /// Every failure of libxml2 or of `out`, here and in the other methods,
    /// throws std::runtime_error(`failure`) (an exception thrown by `out`
    /// itself is passed on as it is).
    CReadXmlWriter(std::ostream& out, std::string failure, ELayout layout = eStandard);
    /// Frees the writer; a document not finished stays incomplete.
    ~CReadXmlWriter();
    CReadXmlWriter(const CReadXmlWriter&) = delete;
    CReadXmlWriter& operator=(const CReadXmlWriter&) = delete;

    /// Opens a "Chr" element.
    void StartChr();
    /// Closes the open "Chr" element.
    void EndChr();
    /// Writes one "Read" in the open "Chr": `start` as a decimal number,
    /// `acc` escaped, `bases` as given, one number per q-score.
    template <typename TQual>
    void WriteRead(int64_t start, const std::string& acc, const std::string& bases,
                   const std::vector<TQual>& quals)
    {
        m_QualText.clear();
        for (const TQual q : quals)
            x_AppendQual(static_cast<unsigned int>(q));
        x_WriteRead(start, acc, bases);
    }
    /// Closes the root element and flushes the writer and `out`. No other
    /// call may follow.
    void Finish();

private:
    /// libxml2's output callback: writes to m_Out, keeping any exception.
    static int x_Write(void* context, const char* buffer, int len);
    /// Writes the declaration, the DOCTYPE and the open root.
    void x_Begin();
    /// Throws when `result` is negative or the stream has failed.
    void x_Check(int result) const;
    void x_AppendQual(unsigned int q);
    void x_WriteRead(int64_t start, const std::string& acc, const std::string& bases);

    std::ostream& m_Out;
    std::string m_Failure;
    ELayout m_Layout;
    xmlTextWriterPtr m_Writer = nullptr;
    std::exception_ptr m_StreamError;  ///< thrown by m_Out inside the callback
    std::string m_QualText;            ///< reused buffer for the "Quals" text
};
