// Each group of commands registers itself in the table.
#pragma once

namespace korvale {

class CommandTable;

void add_shell_commands(CommandTable& t);        // window and platform commands (inline)
void add_setup_commands(CommandTable& t);        // set_complete
void add_diagnostics_commands(CommandTable& t);  // get_debug_info, open_external_url
void add_catalogue_commands(CommandTable& t);    // init_photo_database, frame sizes, mat boards
void add_photo_commands(CommandTable& t);        // imports, listing, deletion, records
void add_file_commands(CommandTable& t);         // file picker, file reads, photo diagnostics
void add_printer_commands(CommandTable& t);      // printer queries, printer settings, ICC picker
void add_print_commands(CommandTable& t);        // print_photo_cross_platform
void add_server_commands(CommandTable& t);       // phone upload server

inline void add_all_commands(CommandTable& t) {
    add_catalogue_commands(t);
    add_photo_commands(t);
    add_file_commands(t);
    add_printer_commands(t);
    add_print_commands(t);
    add_server_commands(t);
    add_setup_commands(t);
    add_diagnostics_commands(t);
    add_shell_commands(t);
}

}  // namespace korvale
