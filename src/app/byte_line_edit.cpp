/*
 * Bytes() returns the bytes last set while the shown text is unchanged, else the edited text as
 * UTF-8.
 */
#include "app/byte_line_edit.h"

#include "app/app_text.h"

namespace quelvane {

void ByteLineEdit::SetBytes(const std::string& bytes) {
  m_bytes = bytes;
  m_shown = ShowText(bytes);
  setText(m_shown);
}

std::string ByteLineEdit::Bytes() const {
  if (text() == m_shown) return m_bytes;
  return TypedText(text());
}

}  // namespace quelvane
