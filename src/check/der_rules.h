// The rules of DER in one table: each rule with its stable name, the clause
// it comes from (X.690, or X.680 for character sets), whether BER allows the
// form it forbids, what it asks, where its check is called and its family's
// shortcut filter (rule.h). The table's order is the order in which findings
// at one offset are reported; the checker (checker.h) runs it.
#pragma once

#include <span>
#include <string_view>

#include "check/rule.h"

namespace tagsmith {

// The table, in the order findings at one offset are reported.
std::span<const DerRule> derRules();

// The row named `name`, or null.
const DerRule* derRuleNamed(std::string_view name);

}  // namespace tagsmith
