// The manifest.jsonl that tagsmith-mutate writes beside its variants: one
// JSON object a line, read back for the fields a report carries over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tagsmith {

// One line of a manifest. Every field but `file` may be missing (or null);
// fields of other names are skipped.
struct ManifestRow {
  std::string file;                           // the variant's file name, relative to the directory
  std::optional<std::string> rule;
  std::optional<std::string> clause;
  std::optional<uint64_t> offset;
  std::optional<std::vector<uint64_t>> path;
  std::optional<std::string> description;
  std::optional<std::string> seed;            // the input the variants were made from, where named
  // The fields the reports hand on as they stand: "field" (the element's
  // name), "also" and "also_more" (the further departures, listed and
  // counted), as their JSON text.
  std::vector<std::pair<std::string, std::string>> carried;
};

// Reads the lines of a manifest. Blank lines are skipped. Fails, naming the
// line, for a line that is no JSON object, a field of the wrong type, or a
// row without its file.
Result<std::vector<ManifestRow>> readManifest(std::string_view text);

}  // namespace tagsmith
