#include "cli/board_options.h"

namespace flashupd {

void add_board_options(CLI::App* c, RunCommandOptions& o) {
  for (const BoardOption& b : board_option_table()) {
    CLI::Option* option = nullptr;
    if (b.kind == BoardOptionKind::kEngine || b.kind == BoardOptionKind::kCpu)
      option = c->add_option_function<std::string>(
          b.name, [&o, &b](const std::string& word) { set_board_option(o, b, word); }, b.help);
    else
      option = c->add_option(b.name, o.*b.word, b.help);
    // The numbers with a default show it in the help.
    if (b.kind == BoardOptionKind::kNumber && !(o.*b.word).empty()) option->capture_default_str();
    option->type_name(b.type);
  }
}

}  // namespace flashupd
