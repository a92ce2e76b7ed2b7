// The rules of the contents of the primitive types whose value is not a
// string: BOOLEAN, INTEGER and ENUMERATED, BIT STRING, NULL, OBJECT
// IDENTIFIER and RELATIVE-OID. Checked at every primitive element of those
// types (RuleSite::contents), behind one shortcut filter
// (primitiveMayDepart).
#pragma once

#include <string>

#include "check/rule.h"

namespace tagsmith::rules {

bool booleanLength(const ElementView& e, std::string& m);
bool booleanValue(const ElementView& e, std::string& m);
bool integerEmpty(const ElementView& e, std::string& m);
bool integerMinimal(const ElementView& e, std::string& m);
bool bitStringInitial(const ElementView& e, std::string& m);
bool bitStringUnusedRange(const ElementView& e, std::string& m);
bool bitStringUnusedEmpty(const ElementView& e, std::string& m);
bool unusedBitsZero(const ElementView& e, std::string& m);
bool nullEmpty(const ElementView& e, std::string& m);
bool oidEmpty(const ElementView& e, std::string& m);
bool oidMinimal(const ElementView& e, std::string& m);
bool oidComplete(const ElementView& e, std::string& m);

// The shortcut filter of these rules: contents seen at once to be DER, the
// checks of their type finding nothing there; true for any other type.
bool primitiveMayDepart(const ElementView& e);

}  // namespace tagsmith::rules
