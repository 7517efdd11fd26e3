/*
 * Turns a CLI11 command-line definition into two texts, a bash completion script and a roff man
 * page, each built up as one string and returned. Both walk the same tree, first the visible
 * subcommands and then the options of each, so a subcommand or named option given an empty help
 * group drops out of both. The app is only read, never parsed with, and no state is kept between
 * calls. Text taken from the definition goes through the roff escaper for the man page but enters
 * the bash script as it stands.
 */
#include "cli/cli_docs.h"

#include <sstream>
#include <vector>

namespace flashupd {

namespace {

// The subcommands a user sees: those in a help group.
std::vector<const CLI::App*> visible_subcommands(const CLI::App& app) {
  std::vector<const CLI::App*> out;
  // The overload with a filter looks at the defined subcommands; the one without returns only
  // those found by a parse, and none has to have run here.
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App* s) { return !s->get_group().empty(); }))
    out.push_back(sub);
  return out;
}

// An option that also has a positional name is left out, even if it has dashed names too.
std::vector<const CLI::Option*> named_options(const CLI::App& app) {
  std::vector<const CLI::Option*> out;
  for (const CLI::Option* o : app.get_options())
    if (!o->get_positional() && !o->get_group().empty()) out.push_back(o);
  return out;
}

// CLI11 stores names without their dashes, so they are put back here, short names first.
std::vector<std::string> option_words(const CLI::Option* o) {
  std::vector<std::string> words;
  for (const std::string& s : o->get_snames()) words.push_back("-" + s);
  for (const std::string& l : o->get_lnames()) words.push_back("--" + l);
  return words;
}

std::string joined(const std::vector<std::string>& words, const char* between) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : between) + w;
  return out;
}

// What follows an option: nothing for a flag, a file, a directory, one of a few
// words, or a value with nothing to offer.
std::string completion_for(const CLI::Option* o) {
  // An empty result and an empty COMPREPLY differ: after a flag the script goes on to offer the
  // subcommand's other words, while after an option with a free value it stops and offers nothing.
  if (o->get_items_expected_max() == 0) return "";
  std::string type = o->get_type_name();
  if (type == "FILE" || type == "ELF") return "COMPREPLY=($(compgen -f -- \"$cur\"))";
  if (type == "DIR") return "COMPREPLY=($(compgen -d -- \"$cur\"))";
  if (type.find('|') != std::string::npos) {
    // Choices, and a file where FILE is one of them.
    std::string words, files;
    // For example, "auto|none|FILE" gives the words "auto none" plus a file listing, wherever FILE
    // stands among the choices.
    std::stringstream choices(type);
    for (std::string w; std::getline(choices, w, '|');) {
      if (w == "FILE")
        files = " $(compgen -f -- \"$cur\")";
      else
        words += (words.empty() ? "" : " ") + w;
    }
    return "COMPREPLY=($(compgen -W \"" + words + "\" -- \"$cur\")" + files + ")";
  }
  return "COMPREPLY=()";
}

// Text for roff: backslashes, leading dots and quotes made safe, hyphens as minus signs.
std::string roff(const std::string& text) {
  std::string out;
  // One pass, so the backslashes added here are not escaped again. Font changes such as \fB must
  // be added outside this call, or they would print as text.
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else if ((c == '.' || c == '\'') && (i == 0 || text[i - 1] == '\n'))
      out += "\\&" + std::string(1, c);
    else
      out += c;
  }
  return out;
}

}  // namespace

std::string bash_completion(const CLI::App& app) {
  const std::string name = app.get_name();
  std::string fn = "_" + name;
  std::vector<std::string> subs;
  for (const CLI::App* sub : visible_subcommands(app)) subs.push_back(sub->get_name());

  std::string s = "# bash completion for " + name + ", generated from its command-line definition\n";
  s += fn + "() {\n";
  s += "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} sub= i\n";
  s += "  for ((i = 1; i < COMP_CWORD; i++)); do\n";
  // The scan starts after the program's name and ends before the word at the cursor, so a
  // half-typed subcommand still completes from the top-level list. The first match wins.
  s += "    case ${COMP_WORDS[i]} in\n      " + joined(subs, "|") +
       ")\n        sub=${COMP_WORDS[i]}\n"
       "        break\n        ;;\n    esac\n  done\n";
  s += "  case $sub in\n";
  std::vector<std::string> top = subs;
  for (const CLI::Option* o : named_options(app))
    for (const std::string& w : option_words(o)) top.push_back(w);
  s += "    \"\")\n      COMPREPLY=($(compgen -W \"" + joined(top, " ") + "\" -- \"$cur\"))\n      ;;\n";
  for (const CLI::App* sub : visible_subcommands(app)) {
    // The previous word is tested first: if it is an option that takes a value, its arm returns
    // before the general word list is reached.
    s += "    " + sub->get_name() + ")\n      case $prev in\n";
    std::vector<std::string> words;
    for (const CLI::Option* o : named_options(*sub)) {
      std::vector<std::string> ow = option_words(o);
      words.insert(words.end(), ow.begin(), ow.end());
      std::string after = completion_for(o);
      if (!after.empty())
        s += "        " + joined(ow, "|") + ")\n          " + after + "\n          return 0\n          ;;\n";
    }
    s += "      esac\n";
    // A positional of whatever type is completed as a file name.
    bool takes_file = false;
    for (const CLI::Option* o : sub->get_options())
      if (o->get_positional()) takes_file = true;
    s += "      if [[ $cur == -* ]]; then\n        COMPREPLY=($(compgen -W \"" + joined(words, " ") +
         "\" -- \"$cur\"))\n      else\n        " +
         (takes_file ? "COMPREPLY=($(compgen -f -- \"$cur\"))" : "COMPREPLY=()") + "\n      fi\n      ;;\n";
  }
  // With "-o filenames" readline treats the matches as file names, adding a slash after
  // directories and quoting special characters.
  s += "  esac\n  return 0\n}\ncomplete -o filenames -F " + fn + " " + name + "\n";
  return s;
}

std::string man_page(const CLI::App& app, const std::string& version) {
  const std::string name = app.get_name();
  std::string upper;
  // Only a to z change, whatever the locale: 'f' is 102 and becomes 70, 'F'.
  for (char c : name) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  std::string description = app.get_description();
  auto colon = description.find(": ");
  // "tool: packs images" gives "packs images"; a description without ": " is used whole. The
  // summary also follows the program's name in DESCRIPTION, so it has to read on from it.
  std::string summary = colon == std::string::npos ? description : description.substr(colon + 2);

  std::string s = ".TH " + upper + " 1 \"\" \"" + roff(name + " " + version) + "\" \"User Commands\"\n";
  s += ".SH NAME\n" + roff(name) + " \\- " + roff(summary) + "\n";
  s += ".SH SYNOPSIS\n";
  for (const CLI::App* sub : visible_subcommands(app)) {
    s += ".B " + roff(name) + " " + roff(sub->get_name()) + "\n";
    for (const CLI::Option* o : sub->get_options())
      if (o->get_positional()) s += ".I " + roff(o->get_name()) + "\n";
    // Without the .br, roff would fill the next subcommand's synopsis into the same line.
    s += "[\\fIoptions\\fR]\n.br\n";
  }
  s += ".B " + roff(name) + " \\-\\-version\n";
  s += ".SH DESCRIPTION\n" + roff(name) + " " + roff(summary) +
       ". Numbers on the command line are decimal, or hexadecimal with 0x.\n";
  s += ".SH SUBCOMMANDS\n";
  for (const CLI::App* sub : visible_subcommands(app)) {
    s += ".SS \"" + roff(name + " " + sub->get_name()) + "\"\n" + roff(sub->get_description()) + ".\n";
    // All the options are walked here, not named_options, so that positionals are listed as well.
    for (const CLI::Option* o : sub->get_options()) {
      if (o->get_group().empty()) continue;
      s += ".TP\n";
      if (o->get_positional()) {
        s += ".I " + roff(o->get_name()) + "\n";
      } else {
        std::vector<std::string> words = option_words(o);
        std::string line;
        for (const std::string& w : words)
          line += (line.empty() ? "" : ", ") + std::string("\\fB") + roff(w) + "\\fR";
        // A finished line looks like \fB\-o\fR, \fB\-\-output\fR \fIFILE\fR; a flag ends after its
        // names.
        if (o->get_items_expected_max() != 0) line += " \\fI" + roff(o->get_type_name()) + "\\fR";
        s += line + "\n";
      }
      std::string text = o->get_description();
      // The default is added before escaping, so a default such as -1 gets its minus sign too.
      if (!o->get_default_str().empty()) text += " (default " + o->get_default_str() + ")";
      s += roff(text) + "\n";
    }
  }
  s += ".SH FILES\n.TP\n.I ../share/" + roff(name) +
       "/updater.elf\n"
       "beside the program's own directory: the cross-built updater that \\fBpack\\fR puts into images by "
       "default.\n";
  // This fixed text carries its own roff escapes and is not derived from the app: a change to the
  // exit codes has to be made here by hand.
  s += ".SH \"EXIT STATUS\"\n.TP\n0\nsuccess; for \\fBrun\\fR: the updater returned, reset the board or "
       "entered its status loop\n.TP\n1\n\\fBrun\\fR: the fatal alert loop, an endless wait or a power cut; "
       "\\fBdemo\\fR: a run did not end well\n.TP\n2\nusage errors and refusals; nothing is written\n.TP\n3\n"
       "\\fBrun\\fR: the time budget ran out, a bus error or a firmware fault\n";
  return s;
}

}  // namespace flashupd
