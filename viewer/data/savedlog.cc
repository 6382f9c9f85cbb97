#include "savedlog.h"

#include <QXmlStreamReader>
#include <climits>
#include <cstring>
#include <ctime>

#include "platform/text.h"
#include "tracetext/spreadsheet.h"
#include "tracetext/timefmt.h"

namespace traceview {
namespace {

constexpr int kCellsPerRow = 7;
constexpr qsizetype kLocalTimeChars = 23;  // "MM/DD/YYYY HH:MM:SS.mmm"

// A decimal conversion of the start of the text: blanks, a sign, digits;
// 0 without digits, saturated at the ends of the 64-bit range.
int64_t LeadingNumber(QStringView s, qsizetype* used = nullptr) {
    qsizetype i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\v' || s[i] == '\f'))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    int64_t v = 0;
    const qsizetype digitsFrom = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        const int d = s[i].unicode() - '0';
        v = v > (INT64_MAX - d) / 10 ? INT64_MAX : v * 10 + d;
        ++i;
    }
    if (used) *used = i > digitsFrom ? i : 0;
    return negative ? -v : v;
}

int32_t ToInt32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v); }

// Copies text into a fixed field: cut to size - 1 bytes on a character
// boundary, then terminated.
template <std::size_t N>
void CopyField(char (&field)[N], QStringView text) {
    const QByteArray bytes = text.toUtf8();
    std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(bytes.size()), N - 1);
    while (n > 0 && n < static_cast<std::size_t>(bytes.size()) && (static_cast<unsigned char>(bytes[n]) & 0xC0) == 0x80)
        --n;
    std::memcpy(field, bytes.constData(), n);
    field[n] = 0;
}

// "month/day/year hour:minute:second.milliseconds" as local time. The
// conversion of the seconds is kept for the next stamp of the same second.
struct LocalTimeCache {
    QString second;  // the text up to the seconds
    int32_t seconds = 0;
};
bool ReadLocalTime(QStringView s, Kxsle_TimeB& t, LocalTimeCache& cache) {
    constexpr qsizetype kSecondChars = 19;
    if (s.size() > kSecondChars && s[kSecondChars] == '.' && !cache.second.isEmpty() &&
        s.left(kSecondChars) == cache.second) {
        qsizetype used = 0;
        const int64_t ms = LeadingNumber(s.mid(kSecondChars + 1), &used);
        if (used == s.size() - kSecondChars - 1 && ms >= 0 && ms <= 999) {
            t.time = cache.seconds;
            t.millitm = static_cast<uint16_t>(ms);
            return true;
        }
    }
    int v[7];
    qsizetype at = 0;
    const char separators[7] = {'/', '/', ' ', ':', ':', '.', 0};
    for (int k = 0; k < 7; ++k) {
        qsizetype used = 0;
        const int64_t n = LeadingNumber(s.mid(at), &used);
        if (used == 0 || n < INT_MIN || n > INT_MAX) return false;
        v[k] = static_cast<int>(n);
        at += used;
        if (separators[k]) {
            if (at >= s.size() || s[at] != separators[k]) return false;
            ++at;
        }
    }
    // Fields out of their calendar range are not read as another date.
    if (v[0] < 1 || v[0] > 12 || v[1] < 1 || v[1] > 31 || v[2] < 1900 || v[3] < 0 || v[3] > 23 || v[4] < 0 ||
        v[4] > 59 || v[5] < 0 || v[5] > 60 || v[6] < 0 || v[6] > 999)
        return false;
    std::tm tm{};
    tm.tm_mon = v[0] - 1;
    tm.tm_mday = v[1];
    tm.tm_year = v[2] - 1900;
    tm.tm_hour = v[3];
    tm.tm_min = v[4];
    tm.tm_sec = v[5];
    tm.tm_isdst = -1;  // the text carries no daylight-saving mark: the zone's rule decides
    const std::time_t seconds = std::mktime(&tm);
    if (seconds == static_cast<std::time_t>(-1) || seconds < INT32_MIN || seconds > INT32_MAX) return false;
    t.time = static_cast<int32_t>(seconds);
    t.millitm = static_cast<uint16_t>(v[6]);
    if (at == s.size() && s.size() > kSecondChars && s[kSecondChars] == '.') {
        cache.second = s.left(kSecondChars).toString();
        cache.seconds = t.time;
    } else {
        cache.second.clear();
    }
    return true;
}

class Reader {
public:
    Reader(QIODevice& in, const tracetext::CGamNameTable& names, SavedLog& out, const SavedLogLimits& limits)
        : m_in(in), m_names(names), m_out(out), m_limits(limits) {
        m_xml.setNamespaceProcessing(false);
    }

    bool Run() {
        // The root element.
        do {
            if (!Next()) return false;
        } while (!m_xml.isStartElement());
        if (!FindChild(u"Worksheet")) return false;
        const QStringView name = m_xml.attributes().value(QLatin1String("ss:Name"));
        if (name.size() < 5) return false;
        const int64_t line = LeadingNumber(name.mid(4));
        if (line < 1 || line > INT32_MAX) return false;
        m_out.line = static_cast<uint32_t>(line);
        m_out.lineKnown = true;
        if (!FindChild(u"Table")) return false;
        const QXmlStreamAttributes a = m_xml.attributes();
        if (!a.hasAttribute(QLatin1String("ss:ExpandedColumnCount")) || !a.hasAttribute(QLatin1String("ss:ExpandedRowCount"))) return false;
        if (LeadingNumber(a.value(QLatin1String("ss:ExpandedColumnCount"))) < 1) return false;
        const int64_t rows = LeadingNumber(a.value(QLatin1String("ss:ExpandedRowCount")));
        if (rows < 2 || static_cast<uint64_t>(rows - 1) > m_limits.maxRecords) return false;
        const uint64_t count = static_cast<uint64_t>(rows - 1);
        m_out.records.reserve(static_cast<std::size_t>(std::min<uint64_t>(count, 4096)));
        // The Table's children: "Row" number 0 is the heading.
        const int tableDepth = m_depth;
        uint64_t rowIndex = 0;
        while (Next()) {
            if (m_xml.isEndElement() && m_depth < tableDepth) break;
            if (!m_xml.isStartElement() || m_depth != tableDepth + 1) continue;
            if (m_xml.qualifiedName() != u"Row") continue;
            if (rowIndex >= 1 && rowIndex <= count && !ReadRow()) return false;
            ++rowIndex;
        }
        if (m_out.records.size() != count) return false;
        // The rest must be well-formed too.
        while (Next()) {
        }
        return !m_xml.hasError();
    }

private:
    // The next token; false at the end of the document or on an error. A
    // document type declaration is refused, as is nesting beyond the limit
    // and text beyond any field's length.
    bool Next() {
        QXmlStreamReader::TokenType token = m_xml.readNext();
        // The file is handed over a piece at a time, so that no token can
        // grow without bound: one still unfinished after kMaxTokenBytes is
        // refused.
        while (token == QXmlStreamReader::Invalid &&
               m_xml.error() == QXmlStreamReader::PrematureEndOfDocumentError && !m_inputEnded) {
            if (m_sinceToken > kMaxTokenBytes) return Fail();
            const QByteArray chunk = m_in.read(kChunkBytes);
            if (chunk.isEmpty()) {
                m_inputEnded = true;
                break;
            }
            m_sinceToken += chunk.size();
            m_xml.addData(chunk);
            token = m_xml.readNext();
        }
        m_sinceToken = 0;
        switch (token) {
            case QXmlStreamReader::StartElement:
                if (++m_depth > m_limits.maxDepth) return Fail();
                break;
            case QXmlStreamReader::EndElement:
                --m_depth;
                break;
            case QXmlStreamReader::DTD:
            case QXmlStreamReader::EntityReference:
            case QXmlStreamReader::Invalid:
                return Fail();
            case QXmlStreamReader::EndDocument:
                return false;
            default:
                break;
        }
        return true;
    }
    bool Fail() {
        m_failed = true;
        return false;
    }

    // Moves to the first child element named `name` of the current element.
    bool FindChild(QStringView name) {
        const int parent = m_depth;
        while (Next()) {
            if (m_xml.isEndElement() && m_depth < parent) return false;
            if (m_xml.isStartElement() && m_depth == parent + 1 && m_xml.qualifiedName() == name) return true;
        }
        return false;
    }

    // The text of the current element and all within it.
    bool ElementText(QString& text) {
        text.clear();
        const int depth = m_depth;
        while (Next()) {
            if (m_xml.isEndElement() && m_depth < depth) return true;
            if (m_xml.isCharacters()) {
                if (text.size() + m_xml.text().size() > m_limits.maxCellChars) return Fail();
                text.append(m_xml.text());
            }
        }
        return false;
    }

    bool ReadRow() {
        Kxsle_TraceLogRecord r{};
        const int rowDepth = m_depth;
        int cell = 0;
        while (Next()) {
            if (m_xml.isEndElement() && m_depth < rowDepth) break;
            if (!m_xml.isStartElement() || m_depth != rowDepth + 1 || m_xml.qualifiedName() != u"Cell") continue;
            if (cell >= kCellsPerRow) {
                if (!ElementText(m_text)) return false;
                continue;
            }
            if (!ElementText(m_text)) return false;
            if (!Store(r, cell++, m_text)) return false;
        }
        if (cell < kCellsPerRow || m_failed) return false;
        m_out.records.push_back(r);
        return true;
    }

    bool Store(Kxsle_TraceLogRecord& r, int cell, const QString& text) {
        switch (cell) {
            case 0: {
                m_name.clear();
                for (QChar c : text) {
                    if (c.unicode() >= 0x80) {
                        m_name = text.toStdString();
                        break;
                    }
                    m_name += static_cast<char>(c.unicode());
                }
                const uint32_t id = m_names.FindGamId(m_name);
                r.gamId = id != 0 ? static_cast<int32_t>(id) : ToInt32(LeadingNumber(text));
                return true;
            }
            case 1:
                if (text.size() == kLocalTimeChars) {
                    if (!ReadLocalTime(text, r.timeStamp, m_timeCache)) return false;
                    m_out.convertTime = true;
                } else {
                    r.timeStamp.time = ToInt32(LeadingNumber(text));
                }
                return true;
            case 2: r.heapSize = ToInt32(LeadingNumber(text)); return true;
            case 3: r.appId = ToInt32(LeadingNumber(text)); return true;
            case 4: CopyField(r.calledDn, text); return true;
            case 5: CopyField(r.callingDn, text); return true;
            default: CopyField(r.message, text); return true;
        }
    }

    static constexpr qint64 kChunkBytes = 64 * 1024;
    static constexpr qint64 kMaxTokenBytes = 1 << 20;
    QIODevice& m_in;
    qint64 m_sinceToken = 0;  // bytes handed to the parser since it last gave a token
    bool m_inputEnded = false;
    QXmlStreamReader m_xml;
    const tracetext::CGamNameTable& m_names;
    SavedLog& m_out;
    const SavedLogLimits& m_limits;
    int m_depth = 0;
    bool m_failed = false;
    QString m_text;
    std::string m_name;
    LocalTimeCache m_timeCache;
};

}  // namespace

bool ReadSavedLog(QIODevice& in, const tracetext::CGamNameTable& names, SavedLog& out, const SavedLogLimits& limits) {
    out = SavedLog{};
    Reader reader(in, names, out, limits);
    bool ok = false;
    try {
        ok = reader.Run();
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok) {
        out.records.clear();
        out.records.shrink_to_fit();
        out.convertTime = false;
    }
    return ok;
}

std::string SavedLogXml(uint32_t line, const std::vector<Kxsle_TraceLogRecord>& records) {
    // As the trace core's export writes it, but a carriage return as a
    // reference: a parser reads a bare one as a line feed.
    tracetext::SpreadsheetWriter sheet(tracetext::CarriageReturn::Reference);
    std::string out;
    out.reserve(1024 + records.size() * 400);
    sheet.Head(out, line, records.size());
    for (const Kxsle_TraceLogRecord& r : records) sheet.Record(out, r);
    tracetext::SpreadsheetWriter::Tail(out);
    return out;
}

}  // namespace traceview
