#pragma once
// Conversions between the core's byte strings and Qt's texts. A path is never converted back:
// QString is only for showing a text.

#include <QFont>
#include <QString>
#include <string>
#include <string_view>

namespace quelvane {

// For the screen: UTF-8 decoded, every invalid byte shown as U+FFFD.
QString ShowText(std::string_view bytes);

// A message for a box or a label that wraps: a word joiner between every number and the unit
// or word right after it, so a line never breaks between "1" and its "个". The core's texts stay as
// they are; only what the window shows gets the joiners.
QString KeepNumbersWithUnits(const QString& text);

// A text the user typed, as UTF-8 bytes.
std::string TypedText(const QString& text);

// The program's UI font: "微软雅黑" where installed, else WenQuanYi Micro Hei, 12 px.
QFont UiFont(int pixel_size = 12);

}  // namespace quelvane
