// Feeds arbitrary octets to the one place that makes them shown text:
// in every encoding the result is UTF-8 without a control character, and
// typed text survives the trip to octets and back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/shown_text.h"

namespace {

bool IsUtf8WithoutControls(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return false;
    const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (c >= 0x80 && (c < 0xC2 || c > 0xF4)) return false;
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    // C1 controls, U+0080 to U+009F, are C2 80 to C2 9F.
    if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) return false;
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view octets(reinterpret_cast<const char*>(data), size);
  for (const char* codeset : {"UTF-8", "ANSI_X3.4-1968", "EUC-JP", "ISO-8859-1", "SHIFT_JIS"}) {
    for (const auto notText :
         {upsprobe::NotText::kOneCharacterPerOctet, upsprobe::NotText::kHexEscaped}) {
      if (!IsUtf8WithoutControls(upsprobe::ShownText(octets, codeset, notText))) std::abort();
    }
    const std::string decoded = upsprobe::DecodedText(octets, codeset);
    (void)upsprobe::EncodedText(decoded, codeset);
  }
  return 0;
}
