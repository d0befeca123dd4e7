#include "support/shown_text.h"

#include <iconv.h>
#include <langinfo.h>
#include <strings.h>

#include <cstdint>
#include <optional>

namespace upsprobe {

namespace {

bool CountsAsUtf8(const char* codeset) {
  if (codeset == nullptr || *codeset == '\0') return true;
  for (const char* name : {"UTF-8", "UTF8", "ANSI_X3.4-1968", "ASCII", "US-ASCII"}) {
    if (::strcasecmp(codeset, name) == 0) return true;
  }
  return false;
}

// The next code point of UTF-8 at `i`, advancing `i`; nothing (and `i`
// unchanged) where the octets there are not UTF-8: overlong forms,
// surrogates and points past U+10FFFF included.
std::optional<std::uint32_t> NextCodePoint(std::string_view text, std::size_t& i) {
  const auto c = static_cast<unsigned char>(text[i]);
  std::size_t extra = 0;
  std::uint32_t point = 0;
  if (c < 0x80) {
    ++i;
    return c;
  } else if (c >= 0xC2 && c <= 0xDF) {
    extra = 1;
    point = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    extra = 2;
    point = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    extra = 3;
    point = c & 0x07;
  } else {
    return std::nullopt;
  }
  if (text.size() - i <= extra) return std::nullopt;
  for (std::size_t k = 1; k <= extra; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    point = (point << 6) | (next & 0x3F);
  }
  if ((extra == 2 && point < 0x800) || (extra == 3 && (point < 0x10000 || point > 0x10FFFF)) ||
      (point >= 0xD800 && point <= 0xDFFF)) {
    return std::nullopt;
  }
  i += extra + 1;
  return point;
}

bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (!NextCodePoint(text, i)) return false;
  }
  return true;
}

void AppendUtf8(std::string& out, std::uint32_t point) {
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | (point >> 6));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xE0 | (point >> 12));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (point >> 18));
    out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
}

std::string PerOctet(std::string_view octets, NotText notText) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (const char octet : octets) {
    const auto c = static_cast<unsigned char>(octet);
    if (c < 0x80) {
      text += octet;
    } else if (notText == NotText::kHexEscaped) {
      text += "\\x";
      text += kHex[c >> 4];
      text += kHex[c & 0x0F];
    } else {
      AppendUtf8(text, c);
    }
  }
  return text;
}

// One conversion descriptor, closed on every path.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  ~Converter() {
    if (ok()) ::iconv_close(cd_);
  }
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // The whole of `in` converted, or nothing when any of it has no form in
  // the target encoding or is not text in the source one.
  std::optional<std::string> Convert(std::string_view in) {
    std::string out(in.size() * 4 + 16, '\0');
    char* from = const_cast<char*>(in.data());
    std::size_t fromLeft = in.size();
    char* to = out.data();
    std::size_t toLeft = out.size();
    if (::iconv(cd_, &from, &fromLeft, &to, &toLeft) == static_cast<std::size_t>(-1) ||
        ::iconv(cd_, nullptr, nullptr, &to, &toLeft) == static_cast<std::size_t>(-1) ||
        fromLeft != 0) {
      return std::nullopt;
    }
    out.resize(out.size() - toLeft);
    return out;
  }

 private:
  iconv_t cd_;
};

// Characters that would act rather than show: they break or reorder a
// line, or drive a terminal.
bool ActsRatherThanShows(std::uint32_t point) {
  return point < 0x20 || (point >= 0x7F && point <= 0x9F) || point == 0x2028 || point == 0x2029 ||
         (point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069);
}

std::uint32_t VisibleFormOf(std::uint32_t point) {
  if (point < 0x20) return 0x2400 + point;  // ␀ .. ␟
  if (point == 0x7F) return 0x2421;         // ␡
  return 0xFFFD;
}

}  // namespace

const char* LocaleCodeset() { return ::nl_langinfo(CODESET); }

bool IsUtf8Text(std::string_view octets) { return IsUtf8(octets); }

std::string DecodedText(std::string_view octets, const char* codeset, NotText notText) {
  if (octets.empty()) return {};
  if (CountsAsUtf8(codeset)) {
    return IsUtf8(octets) ? std::string(octets) : PerOctet(octets, notText);
  }
  Converter converter("UTF-8", codeset);
  if (!converter.ok()) return PerOctet(octets, notText);
  // Any octet that is not text in the encoding fails the whole text, which
  // is then shown one character per octet rather than losing some.
  if (auto text = converter.Convert(octets)) return *std::move(text);
  return PerOctet(octets, notText);
}

std::string ShownText(std::string_view octets, const char* codeset, NotText notText) {
  const std::string decoded = DecodedText(octets, codeset, notText);
  std::string shown;
  shown.reserve(decoded.size());
  for (std::size_t i = 0; i < decoded.size();) {
    const std::size_t start = i;
    const auto point = NextCodePoint(decoded, i);
    if (!point) {  // cannot happen for decoded text; shown rather than lost
      AppendUtf8(shown, 0xFFFD);
      ++i;
      continue;
    }
    if (ActsRatherThanShows(*point)) {
      AppendUtf8(shown, VisibleFormOf(*point));
    } else {
      shown.append(decoded, start, i - start);
    }
  }
  return shown;
}

std::string EncodedText(std::string_view utf8, const char* codeset) {
  if (CountsAsUtf8(codeset)) return std::string(utf8);
  Converter converter(codeset, "UTF-8");
  if (!converter.ok()) return std::string(utf8);
  if (auto octets = converter.Convert(utf8)) return *std::move(octets);
  return std::string(utf8);
}

}  // namespace upsprobe
