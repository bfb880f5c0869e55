// The process-wide short date format: how every conversion between a date and
// its text in this process writes and reads the date (date fields, the CSV
// export). The main window sets it to "yyyy/mm/dd" at its first activation;
// before that it holds the same, the Japanese default. GUI thread only.
#pragma once

#include <string>

namespace kvlchk {

// Day, month and year letters as in "yyyy/mm/dd" (d, dd, m, mm, yy, yyyy).
inline std::string ShortDateFormat = "yyyy/mm/dd";

}  // namespace kvlchk
