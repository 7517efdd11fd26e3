#include "image_file/image_view.h"

#include "base/hex.h"
#include "sim/board_layout.h"
#include "updater/code_stream.h"
#include "updater/staging.h"

namespace flashupd {

namespace {

// Bytes past the end of the file read as 0, as from cleared RAM behind the image.
class Reader {
 public:
  Reader(const Bytes& file, int order) : file_(file), order_(order) {}
  uint8_t byte(uint64_t at) {
    if (at >= file_.size()) {
      beyond_ = true;
      return 0;
    }
    return file_[at];
  }
  uint32_t read32(uint64_t at) {
    uint32_t b0 = byte(at), b1 = byte(at + 1), b2 = byte(at + 2), b3 = byte(at + 3);
    return order_ == 2 ? b0 << 24 | b1 << 16 | b2 << 8 | b3 : b3 << 24 | b2 << 16 | b1 << 8 | b0;
  }
  uint32_t read16(uint64_t at) {
    uint32_t b0 = byte(at), b1 = byte(at + 1);
    return order_ == 2 ? b0 << 8 | b1 : b1 << 8 | b0;
  }
  bool beyond() const { return beyond_; }

 private:
  const Bytes& file_;
  int order_;
  bool beyond_ = false;
};

}  // namespace

const ImageSection* ImageView::find(const std::string& name) const {
  for (auto it = sections.rbegin(); it != sections.rend(); ++it)
    if (it->name == name) return &*it;
  return nullptr;
}

ImageView read_image_view(const Bytes& f) {
  ImageView v;
  auto at = [&](size_t i) -> int { return i < f.size() ? f[i] : -1; };
  if (at(0) != 0x7F || at(1) != 'E' || at(2) != 'L' || at(3) != 'F') {
    v.header_refusal = "no ELF magic";
  } else if (at(4) != 1) {
    v.header_refusal = "class is not 1 (32-bit)";
  } else if (at(6) != 1) {
    v.header_refusal = "identification version is not 1";
  } else if (at(5) != 1 && at(5) != 2) {
    v.header_refusal = "data encoding is neither 1 nor 2";
  }
  if (!v.header_refusal.empty()) return v;
  v.header_accepted = true;
  v.byte_order = at(5);
  Reader r(f, v.byte_order);
  v.section_table_offset = r.read32(32);
  v.section_count = r.read16(48);
  v.name_table_index = r.read16(50);
  uint64_t table = v.section_table_offset;
  v.name_table_offset = r.read32(table + 40ull * v.name_table_index + 16);
  if (r.beyond()) v.warnings.push_back("the section header table reaches beyond the end of the file");
  for (uint32_t i = 0; i < v.section_count; ++i) {
    uint64_t h = table + 40ull * i;
    Reader hr(f, v.byte_order);
    uint32_t name_offset = hr.read32(h);
    if (name_offset == 0) continue;
    ImageSection s;
    s.index = static_cast<int>(i);
    s.file_offset = hr.read32(h + 16);
    s.load_address = hr.read32(h + 12);
    s.size = hr.read32(h + 20);
    uint64_t n = uint64_t{v.name_table_offset} + name_offset;
    for (;; ++n) {
      uint8_t c = hr.byte(n);
      if (c == 0) break;
      if (s.name.size() == 35) {
        s.name_cut = true;
        break;
      }
      s.name.push_back(static_cast<char>(c));
    }
    if (hr.beyond())
      v.warnings.push_back("section header " + std::to_string(i) + " or its name lies beyond the file");
    s.inside_file = uint64_t{s.file_offset} + s.size <= f.size();
    if (s.name_cut) v.warnings.push_back("section name cut to 35 characters: " + s.name);
    v.sections.push_back(s);
  }
  return v;
}

ImageAnalysis analyse_image(const Bytes& file) {
  ImageAnalysis a;
  a.view = read_image_view(file);
  uint64_t offset = kFirstCodeSectionOffset;
  a.code_complete = true;
  for (const char* name : codeSectionNames) {
    const ImageSection* s = a.view.find(name);
    if (!s) {
      a.code_complete = false;
      break;
    }
    a.directory.push_back({name, s->load_address, round_up16(s->size), offset});
    offset += round_up16(s->size);
  }
  a.code_end = offset;
  if (a.code_complete)
    a.last_code_sector = sim::layout::sector_of(
        static_cast<uint32_t>(a.code_end > sim::layout::kFlashSize ? sim::layout::kFlashSize : a.code_end) -
        1);
  return a;
}

}  // namespace flashupd
