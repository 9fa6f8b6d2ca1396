#include "lib/commands/commands.hpp"
#include "lib/dispatcher.hpp"

namespace korvale {

void add_file_commands(CommandTable& /*t*/) {}

}  // namespace korvale
