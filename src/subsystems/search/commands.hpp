#pragma once

namespace ostl::common {
class CommandTable;
}

namespace ostl::search {

// Attaches search_query, search_open, search_rebuild, search_do and search_drag.
void register_commands(common::CommandTable& table);

}  // namespace ostl::search
