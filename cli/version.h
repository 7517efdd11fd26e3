// What `flashupd --version` says: the program's version and which updater build
// it packs into images by default.
#pragma once

#include <string>

namespace flashupd {

std::string version_number();
std::string version_text();

}  // namespace flashupd
