#include "lib/commands/commands.hpp"
#include "lib/dispatcher.hpp"

namespace korvale {

void add_photo_commands(CommandTable& /*t*/) {}

}  // namespace korvale
