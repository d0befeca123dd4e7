// The version note: read from our own executables, and from hand-made ELF
// images of every class and byte order, malformed ones included.
#include <gtest/gtest.h>

#include <fstream>

#include "helpers/temp_dir.h"
#include "support/support.h"
#include "support/version_note.h"

namespace upsprobe {
namespace {

using testing::TempDir;

// A minimal ELF image holding one note, reached through a section header
// or a program header.
struct ElfLayout {
  // is64 picks the ELF class: words of 8 bytes and a 64-byte header, or words of 4 bytes and a
  // 52-byte header. bigEndian sets the byte order of every multi-byte field that Image writes.
  bool is64 = true;
  bool bigEndian = false;
  // When true, the note is reached through a second section header of type SHT_NOTE after a null
  // one. When false, it is reached through a single PT_NOTE program header.
  bool throughSection = true;
  std::uint32_t type = kVersionNoteType;
  // The name is taken as sizeof kVersionNoteName bytes, so namesz counts every byte of the array,
  // including any terminating NUL it holds.
  std::string name = std::string(kVersionNoteName, sizeof kVersionNoteName);
  std::vector<std::uint32_t> parts = {1, 0, 0, 7};
  std::size_t partWidth = 4;
};

class Image {
 public:
  explicit Image(bool bigEndian) : bigEndian_(bigEndian) {}
  // Appends the low width bytes of value. Little-endian puts the lowest byte first and big-endian
  // the highest, so 0x0102 at width 2 big-endian appends 01 02.
  void Put(std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
      const std::size_t shift = 8 * (bigEndian_ ? width - 1 - i : i);
      bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
  }
  // Overwrites bytes in place without growing the buffer, so at + width must not exceed
  // bytes.size().
  void PutAt(std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
      const std::size_t shift = 8 * (bigEndian_ ? width - 1 - i : i);
      bytes[at + i] = static_cast<std::uint8_t>(value >> shift);
    }
  }
  // resize also shrinks, so callers only pass a size at least as large as the current one.
  void Pad(std::size_t size) { bytes.resize(size, 0); }
  std::vector<std::uint8_t> bytes;

 private:
  bool bigEndian_;
};

// Only the fields the parse needs are written; e_type, e_machine and every other header field stay
// zero.
std::vector<std::uint8_t> MakeElf(const ElfLayout& layout) {
  const std::size_t word = layout.is64 ? 8 : 4;
  const std::size_t headerSize = layout.is64 ? 64 : 52;
  Image elf(layout.bigEndian);
  // e_ident holds the ELF magic, then EI_CLASS (1 is 32-bit, 2 is 64-bit), EI_DATA (1 is
  // little-endian, 2 is big-endian) and EI_VERSION 1. Pad zero-fills the rest of the header.
  elf.bytes = {0x7F,
               'E',
               'L',
               'F',
               static_cast<std::uint8_t>(layout.is64 ? 2 : 1),
               static_cast<std::uint8_t>(layout.bigEndian ? 2 : 1),
               1};
  elf.Pad(headerSize);

  // The note right after the header.
  const std::size_t noteAt = headerSize;
  // The note header is namesz, descsz and type, each 4 bytes wide in either class.
  elf.Put(layout.name.size(), 4);
  elf.Put(layout.parts.size() * layout.partWidth, 4);
  elf.Put(layout.type, 4);
  for (const char c : layout.name) elf.bytes.push_back(static_cast<std::uint8_t>(c));
  // Rounds up to a multiple of 4 so the descriptor starts aligned: a size of 81 becomes 84.
  elf.Pad((elf.bytes.size() + 3) / 4 * 4);
  for (const auto part : layout.parts) elf.Put(part, layout.partWidth);
  elf.Pad((elf.bytes.size() + 3) / 4 * 4);
  const std::size_t noteSize = elf.bytes.size() - noteAt;

  const std::size_t tableAt = elf.bytes.size();
  if (layout.throughSection) {
    const std::size_t entry = layout.is64 ? 64 : 40;
    elf.Pad(tableAt + 2 * entry);  // a null section, then the note section
    const std::size_t at = tableAt + entry;
    // Section header layout: sh_type at 4, sh_offset at 8 + 2 words, sh_size at 8 + 3 words, and
    // sh_addralign at 16 + 4 words, after sh_link and sh_info.
    elf.PutAt(at + 4, 7, 4);  // SHT_NOTE
    elf.PutAt(at + 8 + 2 * word, noteAt, word);
    elf.PutAt(at + 8 + 3 * word, noteSize, word);
    elf.PutAt(at + 16 + 4 * word, 4, word);
    // e_shoff is at 40 in ELF64 and 32 in ELF32. e_shentsize and e_shnum follow e_flags and
    // e_ehsize, while e_shstrndx stays 0.
    elf.PutAt(24 + 2 * word, tableAt, word);  // e_shoff
    elf.PutAt(34 + 3 * word, entry, 2);
    elf.PutAt(36 + 3 * word, 2, 2);
  } else {
    const std::size_t entry = layout.is64 ? 56 : 32;
    elf.Pad(tableAt + entry);
    // In ELF64, p_flags comes right after p_type, so p_offset is at 8, p_filesz at 32 and p_align
    // at 48. In ELF32, those fields are at 4, 16 and 28. p_memsz stays 0.
    elf.PutAt(tableAt, 4, 4);  // PT_NOTE
    elf.PutAt(tableAt + (layout.is64 ? 8 : 4), noteAt, word);
    elf.PutAt(tableAt + (layout.is64 ? 32 : 16), noteSize, word);
    elf.PutAt(tableAt + (layout.is64 ? 48 : 28), 4, word);
    // e_phoff is at 32 in ELF64 and 28 in ELF32. e_phentsize and e_phnum sit 3 words further on.
    elf.PutAt(24 + word, tableAt, word);  // e_phoff
    elf.PutAt(30 + 3 * word, entry, 2);
    elf.PutAt(32 + 3 * word, 1, 2);
  }
  return elf.bytes;
}

// The ofstream is a temporary, so it is flushed and closed at the end of its statement, before
// GetVersionText reads the file.
std::string VersionOfFile(const std::vector<std::uint8_t>& bytes) {
  TempDir dir;
  const auto file = dir.File("image");
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return GetVersionText(file);
}

TEST(GetVersionText, ReadsOurOwnExecutables) {
  EXPECT_EQ(GetVersionText(), UPSPROBE_VERSION) << "the running program";
  EXPECT_EQ(GetVersionText(VERSIONED_PROGRAM), "1.0.0.7");
  EXPECT_EQ(GetVersionText(UNVERSIONED_PROGRAM), "") << "an executable without the note";
}

// This covers all eight combinations of class, byte order and route to the note. 65535 and
// 4000000000 show that parts print as unsigned values wider than 16 and 31 bits. The streamed
// bools print as 0 or 1 and name the failing combination.
TEST(GetVersionText, EveryClassAndByteOrder) {
  for (const bool is64 : {true, false}) {
    for (const bool bigEndian : {false, true}) {
      for (const bool throughSection : {true, false}) {
        ElfLayout layout;
        layout.is64 = is64;
        layout.bigEndian = bigEndian;
        layout.throughSection = throughSection;
        layout.parts = {65535, 0, 12, 4000000000u};
        EXPECT_EQ(VersionOfFile(MakeElf(layout)), "65535.0.12.4000000000")
            << is64 << bigEndian << throughSection;
      }
    }
  }
  // Two-byte parts make an 8-byte descriptor, which must still read as four parts.
  ElfLayout sixteenBit;
  sixteenBit.partWidth = 2;
  EXPECT_EQ(VersionOfFile(MakeElf(sixteenBit)), "1.0.0.7");
}

TEST(GetVersionText, NoVersionGivesTheEmptyText) {
  ElfLayout otherName;
  otherName.name = std::string("GNU\0", 4);
  ElfLayout otherType;
  otherType.type = 3;
  ElfLayout threeParts;
  threeParts.parts = {1, 0, 0};
  for (const auto& layout : {otherName, otherType, threeParts}) {
    EXPECT_EQ(VersionOfFile(MakeElf(layout)), "");
  }
  const std::string text = "#!/bin/sh\necho hello\n";
  EXPECT_EQ(VersionOfFile({text.begin(), text.end()}), "") << "a text file";
  EXPECT_EQ(GetVersionText("/no/such/file"), "");
  EXPECT_EQ(GetVersionText("/dev/zero"), "");
}

// Every prefix of a valid image, from empty up to one byte short, must be refused.
TEST(FindVersionNote, EveryTruncationIsRefused) {
  for (const bool throughSection : {true, false}) {
    ElfLayout layout;
    layout.throughSection = throughSection;
    const auto image = MakeElf(layout);
    ASSERT_TRUE(FindVersionNote(image));
    for (std::size_t size = 0; size < image.size(); ++size) {
      EXPECT_FALSE(FindVersionNote({image.data(), size})) << "cut to " << size;
    }
  }
}

// The default image is 64-bit little-endian with the note at offset 64. Byte 68 is descsz's lowest
// byte, byte 47 is e_shoff's highest byte, and byte 67 is namesz's highest byte.
TEST(FindVersionNote, HostileSizesAreRefused) {
  ElfLayout layout;
  auto image = MakeElf(layout);
  auto descriptorSize = image;
  descriptorSize[64 + 4] = 0xFF;  // the note's descriptor runs past the section
  EXPECT_FALSE(FindVersionNote(descriptorSize));
  auto sectionOffset = image;
  sectionOffset[40 + 7] = 0x7F;  // e_shoff far past the end
  EXPECT_FALSE(FindVersionNote(sectionOffset));
  auto nameSize = image;
  nameSize[64 + 3] = 0xFF;  // name size near 2^32
  EXPECT_FALSE(FindVersionNote(nameSize));
}

}  // namespace
}  // namespace upsprobe
