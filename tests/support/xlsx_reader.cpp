/*
 * Reads an .xlsx back for tests: ReadZipEntries finds the zip's end record, walks the central
 * directory and returns every entry, stored or inflated, and TXlsxFile keeps that name-to-bytes
 * map. Queries use plain string searches instead of an XML parser: XmlElements cuts elements out
 * by tag, XmlAttribute and XmlText take values from them, and style lookups follow a cell's s
 * index into cellXfs and then an id into fonts, fills or borders. Each query rescans the part
 * text.
 */
#include "tests/support/xlsx_reader.h"

#include <zlib.h>

#include <cstdint>
#include <stdexcept>

#include "tests/support/temp_dir.h"

namespace kvltest {
namespace {

// Zip records, little-endian (APPNOTE): end of central directory 0x06054b50
// (entry count at +10, directory offset at +16), central directory header
// 0x02014b50 (method +10, compressed size +20, size +24, name length +28,
// extra length +30, comment length +32, local header offset +42, name +46),
// local header 0x04034b50 (name length +26, extra length +28, data at +30
// after name and extra).
constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kDirectoryHeader = 0x02014b50;
constexpr std::uint32_t kLocalHeader = 0x04034b50;

// Bytes are combined from the highest address down, so 34 12 at width 2 gives 0x1234; the bounds
// check turns a bad offset into an exception rather than an out-of-range read.
std::uint32_t Le(const std::string& b, std::size_t at, int width) {
  if (at + width > b.size()) throw std::runtime_error("zip: record past the end");
  std::uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

std::string Inflate(const std::string& data, std::size_t size) {
  std::string out(size, '\0');
  z_stream z{};
  // Negative window bits select raw deflate without a zlib header, the form zip uses for method 8.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw std::runtime_error("zip: inflateInit2");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // One Z_FINISH call is enough because the output buffer already has the uncompressed size from
  // the directory; a shorter result fails the total_out check.
  const int rc = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  if (rc != Z_STREAM_END || z.total_out != size) throw std::runtime_error("zip: bad deflate data");
  return out;
}

std::string Decode(std::string s) {
  static const std::pair<const char*, const char*> kEntities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  // &amp; is handled last so that &amp;lt; ends as the text &lt; instead of <; each search resumes
  // one past the replaced spot.
  for (const auto& [entity, text] : kEntities) {
    for (std::size_t at = s.find(entity); at != std::string::npos; at = s.find(entity, at + 1)) {
      s.replace(at, std::char_traits<char>::length(entity), text);
    }
  }
  return s;
}

}  // namespace

std::map<std::string, std::string> ReadZipEntries(const std::string& path) {
  const std::string b = ReadFileBytes(path);
  std::size_t end = std::string::npos;
  // The scan goes backwards from the last place a 22-byte end record fits, stepping over any
  // archive comment; the at == 0 test stops the unsigned counter before it wraps.
  for (std::size_t at = b.size() >= 22 ? b.size() - 22 : 0;; --at) {
    if (Le(b, at, 4) == kEndOfDirectory) {
      end = at;
      break;
    }
    if (at == 0) break;
  }
  if (end == std::string::npos) throw std::runtime_error("zip: no end of central directory");
  const std::uint32_t count = Le(b, end + 10, 2);
  std::size_t at = Le(b, end + 16, 4);
  std::map<std::string, std::string> entries;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (Le(b, at, 4) != kDirectoryHeader) throw std::runtime_error("zip: bad directory header");
    const std::uint32_t method = Le(b, at + 10, 2);
    const std::uint32_t packed = Le(b, at + 20, 4);
    const std::uint32_t size = Le(b, at + 24, 4);
    const std::uint32_t name_length = Le(b, at + 28, 2);
    const std::uint32_t skip = Le(b, at + 30, 2) + Le(b, at + 32, 2);
    const std::uint32_t local = Le(b, at + 42, 4);
    const std::string name = b.substr(at + 46, name_length);
    at += 46 + name_length + skip;

    if (Le(b, local, 4) != kLocalHeader) throw std::runtime_error("zip: bad local header");
    // The local header's own name and extra lengths locate the data, as its extra field may differ
    // in length from the directory's.
    const std::size_t data = local + 30 + Le(b, local + 26, 2) + Le(b, local + 28, 2);
    const std::string raw = b.substr(data, packed);
    if (method == 0) {
      entries[name] = raw;
    } else if (method == 8) {
      entries[name] = Inflate(raw, size);
    } else {
      throw std::runtime_error("zip: unknown method for " + name);
    }
  }
  return entries;
}

std::vector<std::string> XmlElements(const std::string& xml, const std::string& tag) {
  std::vector<std::string> found;
  const std::string open = "<" + tag;
  const std::string close = "</" + tag + ">";
  for (std::size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
    const char next = at + open.size() < xml.size() ? xml[at + open.size()] : '\0';
    if (next != ' ' && next != '>' && next != '/') continue;  // "<col" is no "<c"
    const std::size_t gt = xml.find('>', at);
    if (gt == std::string::npos) break;
    // A '/' just before the first '>' means a self-closing element, taken whole; otherwise the
    // element runs to the first close tag, which is why that tag must not nest.
    if (xml[gt - 1] == '/') {
      found.push_back(xml.substr(at, gt + 1 - at));
      continue;
    }
    const std::size_t end = xml.find(close, gt);
    if (end == std::string::npos) break;
    found.push_back(xml.substr(at, end + close.size() - at));
  }
  return found;
}

std::optional<std::string> XmlAttribute(const std::string& element, const std::string& name) {
  const std::size_t gt = element.find('>');
  const std::string head = element.substr(0, gt);
  // The leading space keeps name from matching the end of a longer attribute name; only
  // double-quoted values are found, and only in the start tag.
  const std::string key = " " + name + "=\"";
  const std::size_t at = head.find(key);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t from = at + key.size();
  return Decode(head.substr(from, head.find('"', from) - from));
}

std::string XmlText(const std::string& element) {
  const std::size_t gt = element.find('>');
  if (gt == std::string::npos) return std::string();
  // Only text before the first '<' counts, so for <si><t>x</t></si> the result is empty; callers
  // pass the inner <t> or <v>.
  return Decode(element.substr(gt + 1, element.find('<', gt) - gt - 1));
}

TXlsxFile::TXlsxFile(const std::string& path) : FParts(ReadZipEntries(path)) {}

std::string TXlsxFile::Part(const std::string& name) const {
  const auto it = FParts.find(name);
  if (it == FParts.end()) throw std::runtime_error("xlsx: no part " + name);
  return it->second;
}

std::string TXlsxFile::SheetName() const {
  const std::vector<std::string> sheets = XmlElements(Part("xl/workbook.xml"), "sheet");
  if (sheets.size() != 1) throw std::runtime_error("xlsx: not one sheet");
  return XmlAttribute(sheets[0], "name").value_or("");
}

std::string TXlsxFile::Cell(const std::string& ref) const {
  for (const std::string& cell : XmlElements(SheetXml(), "c")) {
    // An absent r attribute gives nullopt, which never equals ref; each lookup rescans the whole
    // sheet.
    if (XmlAttribute(cell, "r") == ref) return cell;
  }
  return std::string();
}

std::string TXlsxFile::CellText(const std::string& ref) const {
  const std::string cell = Cell(ref);
  if (cell.empty()) return std::string();
  const std::string type = XmlAttribute(cell, "t").value_or("n");
  if (type == "inlineStr") {
    std::string text;
    for (const std::string& t : XmlElements(cell, "t")) text += XmlText(t);
    return text;
  }
  const std::vector<std::string> v = XmlElements(cell, "v");
  if (v.empty()) return std::string();
  // For t="s" the <v> holds a 0-based index into the <si> list, so <v>2</v> picks the third entry,
  // whose <t> runs are joined; a bad index throws from stoul or at.
  if (type == "s") {
    const std::vector<std::string> strings = XmlElements(Part("xl/sharedStrings.xml"), "si");
    std::string text;
    for (const std::string& t : XmlElements(strings.at(std::stoul(XmlText(v[0]))), "t")) {
      text += XmlText(t);
    }
    return text;
  }
  return XmlText(v[0]);
}

bool TXlsxFile::IsNumber(const std::string& ref) const {
  const std::string cell = Cell(ref);
  return !cell.empty() && XmlAttribute(cell, "t").value_or("n") == "n" &&
         !XmlElements(cell, "v").empty();
}

std::string TXlsxFile::CellXf(const std::string& ref) const {
  // A missing cell or s attribute falls back to index 0, the first cellXfs record.
  const int style = std::stoi(XmlAttribute(Cell(ref), "s").value_or("0"));
  const std::string styles = Part("xl/styles.xml");
  return XmlElements(XmlElements(styles, "cellXfs").at(0), "xf").at(style);
}

std::string TXlsxFile::StyleElement(const std::string& ref, const std::string& group,
                                    const std::string& tag, const std::string& id_attribute) const {
  const int id = std::stoi(XmlAttribute(CellXf(ref), id_attribute).value_or("0"));
  return XmlElements(XmlElements(Part("xl/styles.xml"), group).at(0), tag).at(id);
}

std::string TXlsxFile::CellFont(const std::string& ref) const {
  return StyleElement(ref, "fonts", "font", "fontId");
}
std::string TXlsxFile::CellFill(const std::string& ref) const {
  return StyleElement(ref, "fills", "fill", "fillId");
}
std::string TXlsxFile::CellBorder(const std::string& ref) const {
  return StyleElement(ref, "borders", "border", "borderId");
}

std::string TXlsxFile::CellNumberFormat(const std::string& ref) const {
  const int id = std::stoi(XmlAttribute(CellXf(ref), "numFmtId").value_or("0"));
  // Ids 0 and 49 are answered without a numFmt record; any other id not defined in styles.xml
  // comes back as "#" and the number, e.g. "#14".
  if (id == 0) return "General";
  if (id == 49) return "@";
  const std::string styles = Part("xl/styles.xml");
  for (const std::string& f : XmlElements(styles, "numFmt")) {
    if (XmlAttribute(f, "numFmtId") == std::to_string(id)) return *XmlAttribute(f, "formatCode");
  }
  return "#" + std::to_string(id);
}

std::optional<double> TXlsxFile::ColumnWidth(int column) const {
  for (const std::string& col : XmlElements(SheetXml(), "col")) {
    // A <col> covers min through max inclusive; the first range containing the column wins, and
    // missing bounds read as 0.
    const int min = std::stoi(XmlAttribute(col, "min").value_or("0"));
    const int max = std::stoi(XmlAttribute(col, "max").value_or("0"));
    if (column >= min && column <= max) return std::stod(XmlAttribute(col, "width").value_or("0"));
  }
  return std::nullopt;
}

}  // namespace kvltest
