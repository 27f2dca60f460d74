// The public roots built into the program.
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/stream/public_roots.h"

namespace pelimo::cloud::stream {
namespace {

// Lets unique_ptr release a certificate through OpenSSL's own function.
struct X509Free {
  void operator()(X509* c) const { X509_free(c); }
};
using Certificate = std::unique_ptr<X509, X509Free>;

// Returns the certificates in order, each owned by the list. Reading stops when the parser returns
// null, which happens at the end of the text and also at the first block it cannot parse.
std::vector<Certificate> certificates_in(std::string_view pem) {
  std::vector<Certificate> out;
  // The BIO reads straight from the caller's memory without copying, so `pem` must stay alive
  // until it is freed.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  while (X509* c = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) out.emplace_back(c);
  BIO_free(bio);
  return out;
}

std::string common_name(X509* c) {
  // Zeroed, so a subject without a common name gives an empty string. Longer names are cut at 255
  // bytes.
  char name[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(c), NID_commonName, name, sizeof name);
  return name;
}

TEST(PublicRoots, AreTheWellKnownSelfSignedRoots) {
  const auto roots = certificates_in(public_roots());
  // A lower bound, so the set can change without this test.
  ASSERT_GE(roots.size(), 100u);
  bool isrg = false;
  for (const auto& c : roots) {
    // Roots only: each one issued itself, and nothing a machine added of its own.
    EXPECT_EQ(X509_check_issued(c.get(), c.get()), X509_V_OK) << common_name(c.get());
    if (common_name(c.get()) == "ISRG Root X1") isrg = true;
  }
  EXPECT_TRUE(isrg);
}

}  // namespace
}  // namespace pelimo::cloud::stream
