// The report on a 4 MiB flash dump: what each region of the flash holds.
#pragma once

#include <string>

#include "base/file_io.h"
#include "base/json_out.h"

namespace flashupd {

Json flash_report(const std::string& path, const Bytes& file);

}  // namespace flashupd
