#include "app/app_text.h"

#include <QFontDatabase>
#include <QStringList>

#include "platform/text.h"

namespace quelvane {

QString ShowText(std::string_view bytes) {
  // Qt's own decoder may fold several invalid bytes into one replacement; the core's helper
  // gives one U+FFFD per invalid byte, as the other front ends show it.
  if (IsValidUtf8(bytes))
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  const std::string fixed = ToValidUtf8(bytes);
  return QString::fromUtf8(fixed.data(), static_cast<qsizetype>(fixed.size()));
}

QString KeepNumbersWithUnits(const QString& text) {
  static const QChar kWordJoiner(0x2060);
  QString joined;
  joined.reserve(text.size() + 8);
  for (qsizetype i = 0; i < text.size(); ++i) {
    joined += text[i];
    if (text[i].isDigit() && i + 1 < text.size() && text[i + 1].isLetter()) joined += kWordJoiner;
  }
  return joined;
}

std::string TypedText(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

QFont UiFont(int pixel_size) {
  static const QString family = [] {
    const QStringList families = QFontDatabase::families();
    for (const QString& name : {QStringLiteral("微软雅黑"), QStringLiteral("Microsoft YaHei"),
                                QStringLiteral("WenQuanYi Micro Hei")}) {
      if (families.contains(name, Qt::CaseInsensitive)) return name;
    }
    return QStringLiteral("WenQuanYi Micro Hei");
  }();
  QFont font(family);
  font.setPixelSize(pixel_size);
  return font;
}

}  // namespace quelvane
