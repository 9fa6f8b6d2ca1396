#include "lib/commands/commands.hpp"
#include "lib/dispatcher.hpp"

namespace korvale {

void add_printer_commands(CommandTable& /*t*/) {}

}  // namespace korvale
