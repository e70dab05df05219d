#pragma once

namespace ostl::runner {
struct Engines;
}

namespace ostl::docs {

// The document tools own no commands of their own: this registers the runner's document and
// PDF families and the picture PDF writer among the engines.
void register_document_families(runner::Engines& engines);

}  // namespace ostl::docs
