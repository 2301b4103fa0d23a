#pragma once

namespace quelvane {

// Registers the pictures (":/pictures/...") compiled into this static library. A program that
// links the library does not run its resource initialiser by itself, so every user of a
// picture calls this first; calls after the first do nothing.
void LoadPictures();

}  // namespace quelvane
