#include "compile/symbols.h"

#include "ber/tag.h"
#include "compile/values.h"

namespace tagsmith {

SymbolKind classifySymbol(std::string_view symbol, int& row) {
  if ((row = universalTagRow(symbol)) >= 0) return SymbolKind::typeName;
  if (isIntegerText(symbol)) return SymbolKind::integer;
  if (isOIDText(symbol)) return SymbolKind::objectIdentifier;
  if (symbol == "TRUE" || symbol == "FALSE") return SymbolKind::boolean;
  if (symbol == "indefinite") return SymbolKind::indefinite;
  if (isLongForm(symbol)) return SymbolKind::longForm;
  return SymbolKind::unknown;
}

}  // namespace tagsmith
