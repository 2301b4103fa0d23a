#pragma once

#include <QLineEdit>
#include <string>

namespace quelvane {

// An edit box that keeps the exact bytes it was given. A path that is not valid UTF-8 shows
// with U+FFFD, and as long as the user leaves the text alone, Bytes() returns the original.
class ByteLineEdit : public QLineEdit {
  Q_OBJECT
 public:
  using QLineEdit::QLineEdit;
  void SetBytes(const std::string& bytes);
  std::string Bytes() const;

 private:
  std::string m_bytes;
  QString m_shown;
};

}  // namespace quelvane
