// The libcrypto digest of a DigestName, for the signer and for the tests
// that verify what it signed. Only code that links libcrypto includes this.
#pragma once

#include <openssl/evp.h>

#include "resign/resign.h"

namespace tagsmith {

// The digest `d` names; null for DigestName::none (the schemes that hash
// inside, Ed25519 and Ed448).
const EVP_MD* digestOf(DigestName d);

}  // namespace tagsmith
