// Filter texts that must be taken whole or refused whole: text left after a
// complete expression, and expressions nested deeper or written longer than
// the engine walks. One table for every road a filter text takes (the parser,
// a cursor filter, the dataset's Filter, the rizoda tool's --filter), so that
// each road refuses the same texts with the same message.
//
// The texts are written over a table with an integer field "id" holding 1 to
// kFilterCaseRecords and a string field "name" holding "n" followed by the id.
#pragma once

#include <string>
#include <vector>

namespace kvltest {

inline constexpr int kFilterCaseRecords = 200;

struct TFilterTextCase {
  std::string Label;  // what the case is about (the text itself may be huge)
  std::string Text;
  // A fragment of the 10051 message the text must raise, or empty when the
  // text is accepted and selects `Count` records.
  std::string Error;
  int Count = 0;
};

inline std::string Repeat(const std::string& part, int times) {
  std::string out;
  out.reserve(part.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

// "id = 1 OR id = 2 OR ... OR id = n": a tree of height n + 1.
inline std::string OrChain(int n) {
  std::string out = "id = 1";
  for (int i = 2; i <= n; ++i) out += " OR id = " + std::to_string(i);
  return out;
}

inline std::string Unexpected(const std::string& symbol) {
  return "Unknown or unexpected symbol '" + symbol + "' found in filter expression";
}

inline const std::vector<TFilterTextCase>& FilterTextCases() {
  static const std::vector<TFilterTextCase> cases = [] {
    const std::string nests = "Expression nests too deeply (more than 256 levels";
    const std::string height = "Expression is too deep (more than 1000 levels";
    const std::string too_long = "Expression is too long (more than 262144 bytes)";
    return std::vector<TFilterTextCase>{
        // Text after a complete expression.
        {"C-style and", "id > 100 && id < 110", Unexpected("&")},
        {"misspelt AND", "id > 100 ANDD id < 110", Unexpected("ANDD")},
        {"cut AND", "id > 100 AN id < 110", Unexpected("AN")},
        {"closing parentheses left over", "id = 5)))", Unexpected(")")},
        {"second number", "id = 5 6", Unexpected("6")},
        {"letters after a number", "id = 5abc", Unexpected("abc")},
        {"word after parentheses", "(id > 100) junk", Unexpected("junk")},
        {"comparison chain", "id = 5 = 6", Unexpected("=")},
        {"missing operator", "id > 100 id < 110", Unexpected("id")},
        {"second string", "name = 'n1' 'n2'", Unexpected("n2")},
        {"after a comment", "id = 5 /* five */ ;", Unexpected(";")},
        {"after IN", "id IN (1, 2) )", Unexpected(")")},
        {"after a function", "UPPER(name) = 'N1' x", Unexpected("x")},
        {"after a NUL byte", std::string("id > 100\0 AND id < 110", 22), Unexpected("#0")},
        // Accepted: blanks, comments and NUL bytes may follow.
        {"both terms", "id > 100 AND id < 110", "", 9},
        {"trailing blanks", "id = 5 \t\r\n ", "", 1},
        {"trailing comment", "id = 5 /* five */", "", 1},
        {"trailing NUL bytes", std::string("id = 5\0 \0", 9), "", 1},
        {"parentheses", "(id > 100)", "", 100},
        {"partial match", "name = 'n19*'", "", 11},
        {"IS NOT NULL", "name IS NOT NULL AND id < 3", "", 2},
        // Nesting: parentheses, NOT and function calls within one another.
        {"256 parentheses", Repeat("(", 256) + "id = 1" + Repeat(")", 256), "", 1},
        {"257 parentheses", Repeat("(", 257) + "id = 1" + Repeat(")", 257), nests},
        {"15000 parentheses", Repeat("(", 15000) + "id = 1" + Repeat(")", 15000), nests},
        {"15000 open parentheses", Repeat("(", 15000), nests},
        {"256 NOTs", Repeat("NOT ", 256) + "id = 1", "", 1},
        {"25000 NOTs", Repeat("NOT ", 25000) + "id = 1", nests},
        {"255 UPPER calls", Repeat("UPPER(", 255) + "name" + Repeat(")", 255) + " = 'N1'", "", 1},
        {"3000 UPPER calls", Repeat("UPPER(", 3000) + "name" + Repeat(")", 3000) + " = 'N1'",
         nests},
        {"nested IF", Repeat("IF(id > 0, ", 300) + "id" + Repeat(", 0)", 300) + " = 1", nests},
        {"nested CAST lengths",
         "CAST(id AS CHAR(" + Repeat("(", 300) + "5" + Repeat(")", 300) + "))", nests},
        // Height: operators in a row make a tree as deep as the row is long.
        {"999 ORs in a row", OrChain(999), "", kFilterCaseRecords},
        {"1000 ORs in a row", OrChain(1000), height},
        {"15000 ORs in a row", OrChain(15000), height},
        {"5000 additions", "id" + Repeat(" + 1", 5000) + " = 1", height},
        {"5000 ANDs", Repeat("id > 0 AND ", 5000) + "id = 1", height},
        // Length.
        {"a long IN list", "id IN (" + Repeat("1, ", 20000) + "2)", "", 2},
        {"too long", "id = 1" + Repeat(" ", 262144), too_long},
    };
  }();
  return cases;
}

}  // namespace kvltest
