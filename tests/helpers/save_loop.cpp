// Saves its texts to FILE in turn, in replace mode, until it is killed; the
// tests kill it at random moments.
// usage: save_loop FILE TEXT...
#include <string>
#include <vector>

#include "support/support.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::vector<std::string> texts(argv + 2, argv + argc);
  for (std::size_t i = 0;; ++i) upsprobe::SaveTextFile(texts[i % texts.size()], argv[1], false);
}
