/*
 * Maps the forms' declared font faces to CP932 family names and installs Qt substitutions so each
 * one resolves to an IPA font. DesignFont builds the font a control uses after making sure the
 * substitutions are in place.
 */
#include "app/Fonts.h"

#include <string>

#include "app/QtText.h"

namespace kvlchk {
namespace {

struct TFontNames {
  std::string Declared;  // CP932
  const char* Substitute;
};

const TFontNames& NamesOf(TFontFace face) {
  // Rows follow the TFontFace order, since the face's value indexes them.
  static const TFontNames names[] = {
      {platform::Sjis("ＭＳ Ｐゴシック"), "IPAPGothic"},
      {platform::Sjis("ＭＳ ゴシック"), "IPAGothic"},
      {platform::Sjis("ＭＳ Ｐ明朝"), "IPAPMincho"},
      {platform::Sjis("ＭＳ 明朝"), "IPAMincho"},
  };
  return names[static_cast<int>(face)];
}

}  // namespace

QString FontFamily(TFontFace face) {
  return QStr(NamesOf(face).Declared);
}

QString SubstituteFamily(TFontFace face) {
  return QString::fromLatin1(NamesOf(face).Substitute);
}

void InstallFontSubstitutions() {
  // A function-local static runs the lambda once, so repeated calls from DesignFont install
  // nothing twice.
  static const bool installed = [] {
    for (TFontFace face :
         {TFontFace::MSPGothic, TFontFace::MSGothic, TFontFace::MSPMincho, TFontFace::MSMincho}) {
      QFont::insertSubstitution(FontFamily(face), SubstituteFamily(face));
    }
    return true;
  }();
  (void)installed;
}

QFont DesignFont(TFontFace face, int pixel_height, bool bold) {
  InstallFontSubstitutions();
  QFont font(FontFamily(face));
  // Pixel size rather than point size, so text matches the forms' 96-dpi pixel geometry whatever
  // the screen's resolution.
  font.setPixelSize(pixel_height);
  font.setBold(bold);
  return font;
}

}  // namespace kvlchk
