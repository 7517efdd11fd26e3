#include "image_file/pack.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "base/cli_error.h"
#include "base/file_io.h"
#include "base/hex.h"
#include "base/json_out.h"
#include "image_file/elf_facts.h"
#include "image_file/image_view.h"
#include "image_file/legacy_header.h"
#include "image_file/updater_layout.h"
#include "sim/board_layout.h"
#include "sim/number_text.h"
#include "updater/code_stream.h"
#include "updater/staging.h"

namespace flashupd {

namespace {

// Every payload starts on this file offset boundary, as the board's images are built.
constexpr uint32_t kPayloadAlignment = 0x8000;

struct Payload {
  const char* section;
  std::string path;
  uint8_t os, type;
  Bytes bytes;
};

bool is_short_legacy(const Bytes& bytes) {
  return bytes.size() >= 4 && bytes.size() < kLegacyHeaderSize && bytes[0] == 0x27 && bytes[1] == 0x05 &&
         bytes[2] == 0x19 && bytes[3] == 0x56;
}

void load_payload(Payload& p, uint32_t stamp, bool allow_invalid) {
  Bytes raw = read_input(p.path, sim::layout::kFlashSize, "the 4 MiB flash");
  bool header_only = std::strcmp(p.section, ".boot") == 0 || std::strcmp(p.section, ".fpga") == 0;
  if (is_legacy_image(raw)) {
    p.bytes = std::move(raw);
  } else if (header_only && is_short_legacy(raw)) {
    // A legacy image cut short inside its header: the updater cannot stage it.
    if (!allow_invalid)
      throw CliError(p.path + ": " + p.section + " of " + std::to_string(raw.size()) +
                     " bytes is shorter than its 64-byte legacy header");
    p.bytes = std::move(raw);
  } else {
    std::string name = base_name(p.path);
    if (name.size() > 32) name.resize(32);
    p.bytes = wrap_legacy(raw, name, stamp, p.os, legacy::kArchArm, p.type);
  }
}

void check_limits(const std::vector<Payload>& payloads, const Bytes& info, const std::string& info_name) {
  auto find = [&](const char* section) -> const Payload* {
    for (const Payload& p : payloads)
      if (std::strcmp(p.section, section) == 0) return &p;
    return nullptr;
  };
  uint64_t end = kFirstCodeSectionOffset;
  std::string parts;
  for (const char* name : codeSectionNames) {
    uint64_t size = std::strcmp(name, ".info") == 0 ? info.size() : find(name)->bytes.size();
    end += round_up16(size);
    std::string file = std::strcmp(name, ".info") == 0 ? info_name : find(name)->path;
    parts += (parts.empty() ? "" : ", ") + file + " (" + hex(size) + ")";
  }
  if (end > sim::layout::kFlashSize)
    throw CliError("code stream of " + parts + " would end at " + hex(end) + " (" + std::to_string(end) +
                   " bytes), beyond the 4 MiB flash (" + hex(sim::layout::kFlashSize) + ")");
  const Payload* fpga = find(".fpga");
  if (fpga->bytes.size() > kFpgaSectorLimit)
    throw CliError(fpga->path + ": .fpga of " + hex(fpga->bytes.size()) +
                   " bytes is above the FPGA sector's limit of " + hex(kFpgaSectorLimit) + " bytes");
  if (fpga->bytes.size() < kLegacyHeaderSize)
    throw CliError(fpga->path + ": .fpga is shorter than its 64-byte legacy header");
  if (const Payload* boot = find(".boot")) {
    if (boot->bytes.size() < kLegacyHeaderSize)
      throw CliError(boot->path + ": .boot is shorter than its 64-byte legacy header");
    uint64_t payload = boot_payload_size(static_cast<uint32_t>(boot->bytes.size()));
    if (payload > kBootBlockSize)
      throw CliError(boot->path + ": boot payload of " + hex(payload) +
                     " bytes is above the boot region's limit of 0xe000 bytes");
  }
}

struct OutSection {
  std::string name;
  uint32_t name_offset;
  uint32_t type, flags, addr, offset, size, addralign, entsize;
  const Bytes* data;  // null for sections without file contents
};

uint32_t align_up(uint64_t v, uint32_t a) { return static_cast<uint32_t>((v + a - 1) / a * a); }

// Into the output's temporary; a failure throws and the output set removes it.
void write_elf(int fd, const UpdaterCode* code, const std::vector<uint32_t>& segment_offsets,
               const std::vector<OutSection>& sections, uint32_t shoff, const std::string& out) {
  elf_version(EV_CURRENT);
  auto fail = [&](const std::string& what) { throw CliError(out + ": cannot write: " + what); };
  Elf* e = elf_begin(fd, ELF_C_WRITE, nullptr);
  if (!e) fail(elf_errmsg(-1));
  elf_flagelf(e, ELF_C_SET, ELF_F_LAYOUT);
  elf_fill(0);
  Elf32_Ehdr* eh = elf32_newehdr(e);
  if (!eh) fail(elf_errmsg(-1));
  eh->e_ident[EI_DATA] = ELFDATA2LSB;
  eh->e_ident[EI_OSABI] = ELFOSABI_NONE;
  eh->e_type = ET_EXEC;
  eh->e_machine = EM_ARM;
  eh->e_version = EV_CURRENT;
  eh->e_entry = code ? code->program.entry : 0;
  eh->e_flags = code ? code->program.flags : 0;
  if (code) {
    const std::vector<sim::LoadSegment>& segments = code->program.segments;
    Elf32_Phdr* ph = elf32_newphdr(e, segments.size());
    if (!ph) fail(elf_errmsg(-1));
    eh->e_phoff = sizeof(Elf32_Ehdr);
    for (size_t i = 0; i < segments.size(); ++i) {
      const sim::LoadSegment& s = segments[i];
      ph[i] = Elf32_Phdr{PT_LOAD,
                         segment_offsets[i],
                         s.address,
                         s.physicalAddress,
                         static_cast<uint32_t>(s.bytes.size()),
                         s.memorySize,
                         s.flags,
                         s.align};
    }
  }
  size_t index = 0;
  for (const OutSection& s : sections) {
    Elf_Scn* scn = elf_newscn(e);
    if (!scn) fail(elf_errmsg(-1));
    ++index;
    Elf_Data* d = elf_newdata(scn);
    if (!d) fail(elf_errmsg(-1));
    d->d_type = ELF_T_BYTE;
    d->d_version = EV_CURRENT;
    d->d_align = 1;
    d->d_off = 0;
    d->d_size = s.size;
    d->d_buf = s.data ? const_cast<uint8_t*>(s.data->data()) : nullptr;
    Elf32_Shdr* sh = elf32_getshdr(scn);
    sh->sh_name = s.name_offset;
    sh->sh_type = s.type;
    sh->sh_flags = s.flags;
    sh->sh_addr = s.addr;
    sh->sh_offset = s.offset;
    sh->sh_size = s.size;
    sh->sh_addralign = s.addralign;
    sh->sh_entsize = s.entsize;
    if (s.name == ".shstrtab") eh->e_shstrndx = static_cast<Elf32_Half>(index);
  }
  eh->e_shoff = shoff;
  if (elf_update(e, ELF_C_WRITE) < 0) {
    std::string why = elf_errmsg(-1);
    elf_end(e);
    fail(why);
  }
  elf_end(e);
}

// The first of the updater's segments that the image does not hold as the
// updater's file does, or none.
std::optional<size_t> first_changed_segment(const std::vector<sim::LoadSegment>& written,
                                            const std::vector<sim::LoadSegment>& built) {
  for (size_t i = 0; i < built.size(); ++i) {
    const sim::LoadSegment& b = built[i];
    if (i >= written.size()) return i;
    const sim::LoadSegment& w = written[i];
    if (w.address != b.address || w.physicalAddress != b.physicalAddress || w.memorySize != b.memorySize ||
        w.flags != b.flags || w.bytes != b.bytes)
      return i;
  }
  return std::nullopt;
}

// The image as written, read back: its size must be what the report says, and
// the board's loader must find in it the updater's program as the updater's
// file holds it. Throws before the image is put in place.
void check_written(int fd, uint64_t size, const UpdaterCode* code, const std::string& out,
                   const std::string& updater_path) {
  struct stat st;
  if (::fstat(fd, &st) != 0) throw CliError(out + ": cannot write: " + std::strerror(errno));
  if (static_cast<uint64_t>(st.st_size) != size)
    throw CliError(out + ": cannot write: " + std::to_string(st.st_size) +
                   " bytes came out where the image has " + std::to_string(size));
  if (!code) return;
  Bytes written(size);
  for (size_t done = 0; done < size;) {
    ssize_t n = ::pread(fd, written.data() + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw CliError(out + ": cannot read back: " + std::strerror(n < 0 ? errno : EIO));
    done += static_cast<size_t>(n);
  }
  std::string why;
  std::optional<sim::ElfProgram> program = sim::read_elf_program(written, &why);
  if (!program || program->entry != code->program.entry ||
      program->segments.size() != code->program.segments.size())
    throw CliError(out + ": the written image does not carry the updater's program header as it is" +
                   (why.empty() ? "" : ": " + why));
  if (std::optional<size_t> i = first_changed_segment(program->segments, code->program.segments)) {
    const sim::LoadSegment& s = code->program.segments[*i];
    throw CliError(
        updater_path + ": loadable segment " + std::to_string(s.index) + " (" + hex(s.address) + ", " +
        hex(s.bytes.size()) +
        " file bytes) holds bytes that its sections do not carry as the file has them (its ELF "
        "header, bytes between sections): an image of its sections would not load the same program");
  }
}

}  // namespace

std::vector<std::string> default_updater_places() {
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  std::string bin(self, static_cast<size_t>(n));
  std::string dir = bin.substr(0, bin.find_last_of('/') + 1);
  return {dir + "../share/flashupd/updater.elf", dir + "../board/firmware/target/updater.elf"};
}

std::string default_updater_elf() {
  for (const std::string& place : default_updater_places())
    if (file_exists(place)) return place;
  return "";
}

uint32_t pack_time_stamp() {
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  if (!epoch || !*epoch) return 0;
  // Seconds as `date +%s` writes them, in the 32 bits of the legacy header's time field.
  const sim::NumberText n = sim::read_number(epoch, UINT32_MAX, sim::Digits::kDecimal);
  if (n.status != sim::NumberText::kNumber)
    throw CliError("SOURCE_DATE_EPOCH is not a time stamp: " + std::string(epoch));
  return static_cast<uint32_t>(n.value);
}

PackedImage write_update_image(const PackOptions& o, uint32_t stamp, const std::string& updater_path,
                               int fd) {
  std::vector<Payload> payloads = {
      {".rom", o.rom, legacy::kOsLinux, legacy::kTypeFilesystem, {}},
      {".linux", o.linux_kernel, legacy::kOsLinux, legacy::kTypeKernel, {}},
      {".fpga", o.fpga, legacy::kOsBootLoader, legacy::kTypeFirmware, {}},
      {".uboot", o.uboot, legacy::kOsBootLoader, legacy::kTypeFirmware, {}},
  };
  if (!o.boot.empty())
    payloads.push_back({".boot", o.boot, legacy::kOsBootLoader, legacy::kTypeStandalone, {}});
  for (Payload& p : payloads) {
    if (p.path.empty()) throw CliError(std::string("missing payload for ") + p.section);
    load_payload(p, stamp, o.allow_invalid);
  }
  Bytes info;
  std::string info_name = ".info";
  if (!o.info.empty()) {
    info = read_input(o.info, sim::layout::kFlashSize, "the 4 MiB flash");
    info_name = o.info;
  } else {
    info.assign(kInfoMarkerSize, 0);
    std::memcpy(info.data(), "CODE OK", 7);
  }
  if (!o.allow_invalid) check_limits(payloads, info, info_name);

  std::optional<UpdaterCode> code;
  if (!updater_path.empty()) code = read_updater_code(updater_path);

  std::vector<OutSection> sections;
  uint64_t position = sizeof(Elf32_Ehdr);
  UpdaterLayout layout;
  if (code) {
    position += code->program.segments.size() * sizeof(Elf32_Phdr);
    layout = lay_out_updater(*code, position, updater_path);
    for (size_t i = 0; i < code->sections.size(); ++i) {
      const ElfSection& s = code->sections[i];
      sections.push_back({s.name, 0, s.type, s.flags, s.addr, layout.section_offsets[i], s.size, s.addralign,
                          s.entsize, s.type == SHT_NOBITS ? nullptr : &s.data});
    }
    position = layout.end;
  }
  auto add_payload = [&](const std::string& name, const Bytes& bytes) {
    uint32_t offset = align_up(position, kPayloadAlignment);
    sections.push_back({name, 0, SHT_PROGBITS, 0, 0, offset, static_cast<uint32_t>(bytes.size()),
                        kPayloadAlignment, 0, &bytes});
    position = uint64_t{offset} + bytes.size();
  };
  add_payload(".info", info);
  for (const Payload& p : payloads) add_payload(p.section, p.bytes);
  if (position > 0xFFFFFFFFull) throw CliError(o.out + ": the image would not fit a 32-bit ELF file");

  // The name table follows the last payload directly; behind a code section it
  // starts on 16 bytes so that the section's pad bytes are zero.
  Bytes names(1, 0);
  uint32_t names_offset = static_cast<uint32_t>(o.boot.empty() ? round_up16(position) : position);
  sections.push_back(
      {".shstrtab", 0, SHT_STRTAB, 0, 0, names_offset, static_cast<uint32_t>(names.size()), 1, 0, &names});
  for (OutSection& s : sections) {
    s.name_offset = static_cast<uint32_t>(names.size());
    names.insert(names.end(), s.name.begin(), s.name.end());
    names.push_back(0);
  }
  sections.back().size = static_cast<uint32_t>(names.size());
  uint32_t shoff = align_up(uint64_t{names_offset} + names.size(), 4);

  uint64_t size = uint64_t{shoff} + (sections.size() + 1) * sizeof(Elf32_Shdr);
  write_elf(fd, code ? &*code : nullptr, layout.segment_offsets, sections, shoff, o.out);
  check_written(fd, size, code ? &*code : nullptr, o.out, updater_path);
  return {size, sections.size() + 1, code.has_value()};
}

}  // namespace flashupd
