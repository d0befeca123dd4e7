// Saves texts to FILE in replace mode, over and over.
// usage: save_loop FILE TEXT...
//          saves its texts in turn until it is killed; the tests kill it at
//          random moments.
//        save_loop --rounds N [--named] FILE TAG
//          saves "TAG 0" to "TAG N-1" once each (through a named file with
//          --named), says on standard error why each failed save failed, and
//          exits with 1 when one did.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "support/support.h"

namespace {

int SaveRounds(long rounds, upsprobe::ReplaceMethod method, const char* file, const char* tag) {
  int status = 0;
  for (long i = 0; i < rounds; ++i) {
    const auto result =
        upsprobe::ReplaceTextFile(std::string(tag) + " " + std::to_string(i), file, method);
    if (!result.ok) {
      std::fprintf(stderr, "%s %ld: %s\n", tag, i, result.error.c_str());
      status = 1;
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::string_view(argv[1]) == "--rounds") {
    const long rounds = std::atol(argv[2]);
    const bool named = std::string_view(argv[3]) == "--named";
    if (argc != (named ? 6 : 5)) return 2;
    return SaveRounds(
        rounds,
        named ? upsprobe::ReplaceMethod::kNamedFile : upsprobe::ReplaceMethod::kUnnamedFileFirst,
        argv[named ? 4 : 3], argv[named ? 5 : 4]);
  }
  if (argc < 3) return 2;
  const std::vector<std::string> texts(argv + 2, argv + argc);
  for (std::size_t i = 0;; ++i) upsprobe::SaveTextFile(texts[i % texts.size()], argv[1], false);
}
