// TLibMail: a non-visual holder of the maker's mail and home-page addresses,
// placed on the main window. It has no behaviour; nothing in this program
// reads its properties. Owned by its form.
#pragma once

#include <cstdint>
#include <string>

namespace kvlchk {

class TLibMail {
 public:
  TLibMail() = default;

  std::string MailAddress;
  std::string HomePageAddress = "http://";

 private:
  std::int32_t FReserved = 0;
};

}  // namespace kvlchk
