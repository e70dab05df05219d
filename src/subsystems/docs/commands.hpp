#pragma once

namespace ostl::common {
class CommandTable;
}

namespace ostl::docs {

// The document tools own no commands of their own: this registers the runner's document and
// PDF families and the picture PDF writer.
void register_commands(common::CommandTable& table);
// The same registrations without a table (tests, and set-ups that have none).
void register_document_families();

}  // namespace ostl::docs
