// Must not compile: the scanner is internal to the library, and a user of
// tagsmith::tagsmith sees only <tagsmith/tagsmith.h>.
#include "compile/scanner.h"

int main() { return 0; }
