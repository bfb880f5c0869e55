// The fonts the forms are declared with, and their stand-ins on Linux.
//
// Forms name the Windows Japanese fonts; each maps to the IPA font of the same
// design ("ＭＳ Ｐゴシック" -> IPAPGothic, "ＭＳ ゴシック" -> IPAGothic,
// "ＭＳ Ｐ明朝" -> IPAPMincho, "ＭＳ 明朝" -> IPAMincho) through Qt's family
// substitution, so the declared names stay in the forms. Sizes are character
// heights in pixels (a form is laid out at 96 dpi and never rescaled).
// GUI thread only.
#pragma once

#include <QFont>
#include <QString>

namespace kvlchk {

enum class TFontFace { MSPGothic, MSGothic, MSPMincho, MSMincho };

// The family name a form declares ("ＭＳ Ｐゴシック", ...).
QString FontFamily(TFontFace face);
// The Linux font standing in for it ("IPAPGothic", ...).
QString SubstituteFamily(TFontFace face);

// Registers the four substitutions with Qt; later calls do nothing.
void InstallFontSubstitutions();

// The font of `face` with a character height of `pixel_height` pixels.
// Installs the substitutions first.
QFont DesignFont(TFontFace face, int pixel_height, bool bold = false);

}  // namespace kvlchk
