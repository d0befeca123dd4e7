// Small routines every upsprobe program shares: a text kept whole in a
// file, the program's own folder, the program's version as text, and
// command-line values. None of them throws or reports anything beyond its
// result.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

struct option;  // getopt_long's

namespace upsprobe {

// Stores `text` in `fileName`. Replace mode (append false) is ReplaceTextFile
// below: it swaps a regular file for a new one atomically, so the old content
// stays whole until the new one is safely written; an empty text removes the
// file and answers true. Append mode adds the text to the file's end,
// creating it if need be. Returns whether the file exists afterwards; false
// after any error.
bool SaveTextFile(const std::string& text, const std::string& fileName, bool append);

// How a replace-mode save writes the new content before it renames it over
// the old file. SaveTextFile always takes the first; the method is named
// only where a caller must choose which way runs, such as the tests of the
// second, which otherwise runs only where the first is not offered.
enum class ReplaceMethod {
  // A file without a name (O_TMPFILE), where the kernel and file system
  // offer one, else kNamedFile. It is named only in the instant before the
  // rename, always with the same name ("." + base + ".new"), so a killed
  // save leaves at most that one file, which the next save replaces.
  kUnnamedFileFirst,
  // A sibling file with a unique name of its own from the start; a save
  // killed while it writes leaves that file behind.
  kNamedFile,
};

// What a save did: whether it worked and, when not, why in a few words,
// such as "a FIFO, not a regular file" or "No space left on device".
struct SaveResult {
  bool ok = false;
  std::string error;
};

// SaveTextFile's replace mode with the method chosen and the reason for a
// failure. Only a regular file, or a name nothing has yet, is replaced: a
// symbolic link is followed (at most kMaxLinkHops links) and its target
// replaced, or created when it is missing; a folder, FIFO, device or socket
// is refused and left as it is. An empty text removes the file under the
// same rule. Saves into one folder from several processes at once take
// turns, so each save that answers true has put its own text in place.
inline constexpr int kMaxLinkHops = 40;
SaveResult ReplaceTextFile(const std::string& text, const std::string& fileName,
                           ReplaceMethod method = ReplaceMethod::kUnnamedFileFirst);

// The content of `fileName`, byte for byte, but at most its first
// `maxBytes` octets; the empty text when it is missing, unreadable or not a
// regular file.
std::string LoadTextFile(const std::string& fileName,
                         std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

// The folder of the running executable, ending with "/"; the empty text on
// any error.
std::string GetProgramFolder();

// Makes the program's folder the current directory (a failure is ignored)
// and returns it.
std::string SetProgramFolder();

// The four-part version "major.minor.release.build" that the build embeds in
// each of the project's executables, read from `fileName`, or from the
// running program when it is empty; the empty text when there is none.
std::string GetVersionText(const std::string& fileName = "");

// A command-line number: decimal digits only (no sign, no blanks), in
// [low, high]. False, leaving `value`, for anything else.
bool ParseDecimalArgument(const char* text, long low, long high, long& value);

// A usage error about an option's value, the value shown safely:
// "--format: 'xml' is not one of text, json, prometheus".
std::string OptionValueError(std::string_view option, std::string_view value,
                             std::string_view problem);
// The problem of a number outside [low, high] or no number at all.
std::string NotANumberFrom(long low, long high);
// The long name of the option getopt_long returned as `opt`, from the
// table it was given.
const char* LongOptionName(const ::option* options, int opt);

}  // namespace upsprobe
