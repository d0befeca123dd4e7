// How octets from a UPS, a file or a command line are shown.
#include "support/shown_text.h"

#include <gtest/gtest.h>

#include <string>

namespace upsprobe {
namespace {

struct Case {
  const char* what;
  std::string octets;
  const char* codeset;
  std::string shown;
};

TEST(DecodedText, KeepsTextAndShowsEveryOtherOctet) {
  const Case cases[] = {
      {"ASCII", "ups-lab", "UTF-8", "ups-lab"},
      {"UTF-8",
       "S\xC3\xBC"
       "d",
       "UTF-8",
       "S\xC3\xBC"
       "d"},
      {"Latin-1 in UTF-8",
       "S\xFC"
       "d",
       "UTF-8",
       "S\xC3\xBC"
       "d"},
      {"cut short", "\xE3\x82", "UTF-8", "\xC3\xA3\xC2\x82"},
      {"overlong", "\xC0\xAF", "UTF-8", "\xC3\x80\xC2\xAF"},
      {"a surrogate", "\xED\xA0\x80", "UTF-8", "\xC3\xAD\xC2\xA0\xC2\x80"},
      {"UTF-8 in the C locale",
       "S\xC3\xBC"
       "d",
       "ANSI_X3.4-1968",
       "S\xC3\xBC"
       "d"},
      {"EUC-JP", "\xA5\xB5", "EUC-JP", "\xE3\x82\xB5"},  // サ
      {"not EUC-JP", "\xA5", "EUC-JP", "\xC2\xA5"},
      {"an encoding nobody knows", "\xFC", "NO-SUCH-CODESET", "\xC3\xBC"},
      {"control characters kept", std::string("a\nb\0c", 5), "UTF-8", std::string("a\nb\0c", 5)},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodedText(c.octets, c.codeset), c.shown) << c.what;
  EXPECT_EQ(DecodedText("S\xFC"
                        "d",
                        "UTF-8", NotText::kHexEscaped),
            "S\\xFCd");
  EXPECT_EQ(DecodedText("S\xC3\xBC"
                        "d",
                        "UTF-8", NotText::kHexEscaped),
            "S\xC3\xBC"
            "d");
}

// Whatever a UPS sends becomes one line of visible characters: nothing
// breaks the line, moves the cursor or retitles a terminal.
TEST(ShownText, ControlCharactersBecomeVisibleOnesOneEach) {
  const Case cases[] = {
      {"line feed and carriage return", "a\nb\rc", "UTF-8", "a\u240Ab\u240Dc"},
      {"the zero octet", std::string("a\0b", 3), "UTF-8", "a\u2400b"},
      {"an OSC title and a clear screen", "\x1B]0;x\x07\x1B[2J", "UTF-8",
       "\u241B]0;x\u2407\u241B[2J"},
      {"DEL", "a\x7F", "UTF-8", "a\u2421"},
      {"C1 in UTF-8",
       "a\xC2\x9B"
       "b",
       "UTF-8", "a\uFFFDb"},
      {"C1 as an octet", "a\x9B\x85", "UTF-8", "a\uFFFD\uFFFD"},
      {"line and paragraph separators", "a\u2028b\u2029c", "UTF-8", "a\uFFFDb\uFFFDc"},
      {"a direction override", "a\u202Eb", "UTF-8", "a\uFFFDb"},
      {"text stays",
       "S\xC3\xBC"
       "d \xE3\x82\xB5",
       "UTF-8",
       "S\xC3\xBC"
       "d \xE3\x82\xB5"},
      {"in another encoding", "\xA5\xB5\n", "EUC-JP", "\xE3\x82\xB5\u240A"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShownText(c.octets, c.codeset), c.shown) << c.what;
}

TEST(EncodedText, TypedTextGoesBackToTheLocalesOctets) {
  EXPECT_EQ(EncodedText("\xE3\x82\xB5", "EUC-JP"), "\xA5\xB5");
  EXPECT_EQ(EncodedText("S\xC3\xBC"
                        "d",
                        "UTF-8"),
            "S\xC3\xBC"
            "d");
  EXPECT_EQ(EncodedText("S\xC3\xBC"
                        "d",
                        "ANSI_X3.4-1968"),
            "S\xC3\xBC"
            "d");
  // No form in the encoding: kept as typed rather than lost.
  EXPECT_EQ(EncodedText("\xE2\x82\xAC", "ISO-8859-1"), "\xE2\x82\xAC");
  for (const char* text : {"ups-a.example.org", "\xE3\x82\xB5\xE3\x83\xBC\xE3\x83\x90"}) {
    EXPECT_EQ(DecodedText(EncodedText(text, "EUC-JP"), "EUC-JP"), text);
  }
}

}  // namespace
}  // namespace upsprobe
