// tagsmith-adapter-botan: Botan 2's X.509 objects, each read from a
// DataSource_Memory. Botan reports a malformed input by throwing; the
// exception's text is the detail. With --trust, x509_path_validate against
// an in-memory store of the anchors.
#include "protocol.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

#include <botan/data_src.h>
#include <botan/certstor.h>
#include <botan/pkcs10.h>
#include <botan/pkcs8.h>
#include <botan/version.h>
#include <botan/x509_crl.h>
#include <botan/x509cert.h>
#include <botan/x509path.h>

namespace {

std::optional<Botan::Certificate_Store_In_Memory> anchors;

// Runs parse on a DataSource_Memory over the octets; an exception is the
// reject.
template <typename Parse>
void parseWith(const char* call, const unsigned char* der, size_t length, tsa_reply* reply,
               Parse parse) {
  try {
    Botan::DataSource_Memory source(der, length);
    parse(source);
  } catch (const std::exception& e) {
    tsa_reject(reply, "%s: %s", call, e.what());
  } catch (...) {
    tsa_reject(reply, "%s: an exception not of std::exception", call);
  }
}

void validate(const Botan::X509_Certificate& cert, tsa_reply* reply) {
  try {
    Botan::Path_Validation_Result result =
        Botan::x509_path_validate(cert, Botan::Path_Validation_Restrictions(), *anchors);
    tsa_validity(reply, result.successful_validation(), "%s", result.result_string().c_str());
  } catch (const std::exception& e) {
    tsa_validity(reply, 0, "x509_path_validate: %s", e.what());
  }
}

void parseCert(const unsigned char* der, size_t length, tsa_reply* reply) {
  parseWith("X509_Certificate", der, length, reply, [&](Botan::DataSource& source) {
    Botan::X509_Certificate cert(source);
    tsa_accept(reply, "%s", "");
    if (reply->validate) validate(cert, reply);
  });
}

void parseCrl(const unsigned char* der, size_t length, tsa_reply* reply) {
  parseWith("X509_CRL", der, length, reply, [&](Botan::DataSource& source) {
    Botan::X509_CRL crl(source);
    tsa_accept(reply, "%s", "");
  });
}

void parseCsr(const unsigned char* der, size_t length, tsa_reply* reply) {
  parseWith("PKCS10_Request", der, length, reply, [&](Botan::DataSource& source) {
    Botan::PKCS10_Request request(source);
    tsa_accept(reply, "%s", "");
  });
}

void parseKey(const unsigned char* der, size_t length, tsa_reply* reply) {
  parseWith("PKCS8::load_key", der, length, reply, [&](Botan::DataSource& source) {
    std::unique_ptr<Botan::Private_Key> key = Botan::PKCS8::load_key(source);
    tsa_accept(reply, "%s", key->algo_name().c_str());
  });
}

int init(const char* trust_file, char* error, size_t error_size) {
  if (trust_file == nullptr) return 0;
  try {
    anchors.emplace();
    Botan::DataSource_Stream source(trust_file);
    size_t count = 0;
    // PEM blocks one after the other; what follows the last is ignored.
    while (!source.end_of_data()) {
      try {
        anchors->add_certificate(Botan::X509_Certificate(source));
        ++count;
      } catch (const Botan::Exception&) {
        if (count == 0) throw;
        break;
      }
    }
  } catch (const std::exception& e) {
    std::snprintf(error, error_size, "%s: %s", trust_file, e.what());
    return -1;
  }
  return 0;
}

void version(char* buffer, size_t size) {
  std::snprintf(buffer, size, "%s", Botan::version_string().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  static const tsa_adapter adapter = {
      "botan",
      "X509_Certificate, X509_CRL, PKCS10_Request, PKCS8::load_key (DataSource_Memory); "
      "x509_path_validate",
      init,
      version,
      {parseCert, parseCrl, parseCsr, parseKey},
      nullptr,
  };
  return tsa_main(argc, argv, &adapter);
}
