#include <QtGlobal>

// The pictures live in a static library, whose resource initialiser the linker would drop
// unless something calls it.
static void InitPictures() {
  Q_INIT_RESOURCE(pictures);
}

namespace quelvane {

void LoadPictures() {
  static const bool loaded = (InitPictures(), true);
  (void)loaded;
}

}  // namespace quelvane
