// How octets that came from a UPS, a file or a command line become text a
// person sees, and typed text becomes octets again. Every place that shows
// such octets (the window's read-out and host box, the reader's text, the
// check line, JSON, Prometheus labels) asks here, so they all agree.
#pragma once

#include <string>
#include <string_view>

namespace upsprobe {

// The current locale's character encoding as nl_langinfo(CODESET) names it.
const char* LocaleCodeset();

// What becomes of octets that are not text in the encoding.
enum class NotText {
  kOneCharacterPerOctet,  // each octet the character of its number (Latin-1)
  kHexEscaped,            // each octet above 127 written "\xHH" (for labels
                          // that must tell two such hosts apart)
};

// Octets as UTF-8: decoded from `codeset` where all of them are text in it,
// else each octet on its own as `notText` says. The C locale's ASCII counts
// as UTF-8 here, as it does for Qt. Control characters are kept.
std::string DecodedText(std::string_view octets, const char* codeset,
                        NotText notText = NotText::kOneCharacterPerOctet);

// The same, with every control character (C0, DEL, C1, and the line and
// paragraph separators and direction overrides of Unicode) replaced by a
// visible one: C0 by its control picture U+2400-U+241F, DEL by U+2421, the
// others by U+FFFD, one for each. The result is one line that moves no
// cursor and retitles no terminal.
std::string ShownText(std::string_view octets, const char* codeset,
                      NotText notText = NotText::kOneCharacterPerOctet);
inline std::string ShownText(std::string_view octets) { return ShownText(octets, LocaleCodeset()); }

// Whether `octets` are UTF-8 as the standard writes it: no overlong forms,
// surrogates or points past U+10FFFF.
bool IsUtf8Text(std::string_view octets);

// Typed UTF-8 text as octets in `codeset`; unchanged where the encoding has
// no form for it, or is UTF-8 or ASCII.
std::string EncodedText(std::string_view utf8, const char* codeset);

}  // namespace upsprobe
