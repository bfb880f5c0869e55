// Reading back an .xlsx file in tests, without a spreadsheet program: the zip
// container through its central directory (zlib inflate), and the few parts
// of the workbook XML a test looks at. Throws std::runtime_error on a file it
// cannot read. Texts come back as UTF-8, as the file holds them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kvltest {

// Every entry of the zip file `path` (UTF-8), by name, uncompressed.
std::map<std::string, std::string> ReadZipEntries(const std::string& path);

// The elements <tag ...>...</tag> or <tag .../> of `xml`, in order (elements
// of that tag must not nest).
std::vector<std::string> XmlElements(const std::string& xml, const std::string& tag);
// The value of attribute `name` of the element `element` starts with,
// entities decoded; nothing when it has none.
std::optional<std::string> XmlAttribute(const std::string& element, const std::string& name);
// The text inside the element, up to the first "<", entities decoded.
std::string XmlText(const std::string& element);

class TXlsxFile {
 public:
  explicit TXlsxFile(const std::string& path);

  std::string Part(const std::string& name) const;
  std::string SheetName() const;
  std::string SheetXml() const { return Part("xl/worksheets/sheet1.xml"); }

  // The cell element of `ref` ("B2"), or empty when the file has none.
  std::string Cell(const std::string& ref) const;
  // The cell's value as text (strings resolved), "" when absent.
  std::string CellText(const std::string& ref) const;
  bool IsNumber(const std::string& ref) const;
  // The cell's format record (<xf .../> of cellXfs) and the font, fill and
  // border elements it points to.
  std::string CellXf(const std::string& ref) const;
  std::string CellFont(const std::string& ref) const;
  std::string CellFill(const std::string& ref) const;
  std::string CellBorder(const std::string& ref) const;
  // The number format code of the cell ("@" for id 49, "General" for 0).
  std::string CellNumberFormat(const std::string& ref) const;
  // The width set for a column (1-based), if any.
  std::optional<double> ColumnWidth(int column) const;

 private:
  std::string StyleElement(const std::string& ref, const std::string& group, const std::string& tag,
                           const std::string& id_attribute) const;
  std::map<std::string, std::string> FParts;
};

}  // namespace kvltest
