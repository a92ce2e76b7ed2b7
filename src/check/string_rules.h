// The rules of the contents of the character string types and the times:
// their character sets, UTF-8, whole characters of BMPString and
// UniversalString, and the forms of UTCTime and GeneralizedTime. Checked at
// every primitive element of those types (RuleSite::contents), behind one
// shortcut filter (stringMayDepart).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "check/rule.h"

namespace tagsmith::rules {

// Times. The forms X.680 defines, read once by parseUtcTime or
// parseGeneralizedTime for every rule (and for the inverses).
struct TimeForm {
  bool valid = false;     // of the form X.680 defines
  bool seconds = false;   // the seconds are there
  bool zulu = false;      // ends in Z
  char decimalMark = 0;   // '.' or ',' before a fraction, or 0
  size_t fraction = 0;    // digits of the fraction
  bool trailingZero = false;
  bool midnight = false;  // GeneralizedTime: hour 24 (then minutes, seconds and fraction 0)
};

// UTCTime (X.680 47): YYMMDDhhmm[ss] and Z or a difference.
TimeForm parseUtcTime(std::span<const uint8_t> s);
// GeneralizedTime (X.680 46): YYYYMMDDhh[mm[ss]], a fraction of one digit or
// more after a full stop or a comma, and Z, a difference or nothing (local
// time). Hour 24 is the end of the day: minutes, seconds and fraction zero.
TimeForm parseGeneralizedTime(std::span<const uint8_t> s);

bool utcTimeFormat(const ElementView& e, std::string& m);
bool utcTimeZulu(const ElementView& e, std::string& m);
bool utcTimeSeconds(const ElementView& e, std::string& m);
bool generalizedTimeFormat(const ElementView& e, std::string& m);
bool generalizedTimeZulu(const ElementView& e, std::string& m);
bool generalizedTimeSeconds(const ElementView& e, std::string& m);
bool generalizedTimeFraction(const ElementView& e, std::string& m);
bool generalizedTimeDecimalPoint(const ElementView& e, std::string& m);
bool generalizedTimeMidnight(const ElementView& e, std::string& m);
bool numericChars(const ElementView& e, std::string& m);
bool printableChars(const ElementView& e, std::string& m);
bool ia5Chars(const ElementView& e, std::string& m);
bool visibleChars(const ElementView& e, std::string& m);
bool utf8Valid(const ElementView& e, std::string& m);
bool bmpLength(const ElementView& e, std::string& m);
bool universalLength(const ElementView& e, std::string& m);

// The shortcut filter of these rules: the times seen at once to be DER;
// true for any other type.
bool stringMayDepart(const ElementView& e);

}  // namespace tagsmith::rules
