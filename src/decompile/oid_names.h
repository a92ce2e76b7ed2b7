// Names of object identifiers, for annotating dotted identifiers in decoded
// output. The table is data/oids.txt, built into the library as text and
// read once, on the first look-up.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tagsmith {

// The name of the object identifier written in dotted decimal without leading
// zeros ("2.5.29.19" gives "id-ce-basicConstraints"), or an empty view for one
// the table does not hold and for any other text. The view is into static
// storage. Safe to call from several threads.
std::string_view oidName(std::string_view dotted);

// One line of an identifier table.
struct OidEntry {
  std::string_view dotted;
  std::string_view name;
  int64_t line;  // from 1
};

// Reads an identifier table: one "<dotted> <name>" a line, separated by a
// single space, with blank lines and lines starting with '#' in between. The
// dotted form has at least two decimal arcs without leading zeros; the name
// is one or more printable ASCII characters other than space. A line may end
// in "\r\n". The entries come back ordered (shorter dotted texts
// first, then by text) and view into `text`. Fails with "line N: ..." on the
// first line that is none of these or, when all are well formed, on the first
// line that repeats an identifier of an earlier one.
Result<std::vector<OidEntry>> parseOidTable(std::string_view text);

// The text of data/oids.txt as it was when the library was configured.
std::string_view oidTableText();

}  // namespace tagsmith
