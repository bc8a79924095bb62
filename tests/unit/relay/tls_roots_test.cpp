/*
 * Checks that the root certificates built into the relay match the certificate folder named by
 * TAMBER_CA_DIR and nothing else. PEM text is parsed into DER bytes plus a one-line subject, and
 * certificates are compared by DER alone, so the same certificate read from two sources matches
 * whatever its PEM layout. The first test requires the embedded bundle to equal that folder
 * exactly and reports each surplus or absent certificate by subject. The second collects the
 * authorities this machine adds, keeps those outside the folder, and requires that none of them is
 * embedded.
 */
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "relay/tls_roots.hpp"

namespace {

namespace fs = std::filesystem;

// Debian's places for authorities that are not Mozilla's: the administrator's own folder, and
// the system bundle that update-ca-certificates writes from everything selected.
constexpr const char* kLocalAuthorities = "/usr/local/share/ca-certificates";
constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

// Ordering and equality use only the DER bytes, so sort, set_difference and binary_search treat
// two certificates with the same encoding as one; the subject is only for failure messages.
struct Certificate {
  std::string der;
  std::string subject;
  bool operator<(const Certificate& other) const { return der < other.der; }
  bool operator==(const Certificate& other) const { return der == other.der; }
};

// Reads PEM blocks until PEM_read_bio_X509 returns null. Text between blocks is skipped, but a
// block that fails to parse also ends the loop and loses every later block, which the comparison
// with count_blocks in the first test reveals.
std::vector<Certificate> parse_pem(std::string_view pem) {
  std::vector<Certificate> out;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    unsigned char* der = nullptr;
    const int size = i2d_X509(cert, &der);
    char* name = X509_NAME_oneline(X509_get_subject_name(cert), nullptr, 0);
    out.push_back({std::string(reinterpret_cast<const char*>(der), size), name});
    OPENSSL_free(name);
    OPENSSL_free(der);
    X509_free(cert);
  }
  ERR_clear_error();  // the end of the text reads as "no start line"
  BIO_free(bio);
  return out;
}

// Counts BEGIN markers in the text without parsing anything; continuing one byte past each hit
// keeps the same marker from being counted twice.
std::size_t count_blocks(std::string_view pem) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = pem.find("-----BEGIN CERTIFICATE-----", at)) != pem.npos; ++at)
    ++n;
  return n;
}

// A missing or unreadable file yields an empty string, which parse_pem turns into no certificates;
// this is how a machine without kSystemBundle is handled.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The error_code overload makes a missing folder give an empty list instead of throwing. Only
// regular files ending in .crt are read, at any depth.
std::vector<Certificate> parse_folder(const fs::path& dir) {
  std::vector<Certificate> out;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".crt") continue;
    auto certs = parse_pem(read_file(entry.path()));
    out.insert(out.end(), std::make_move_iterator(certs.begin()),
               std::make_move_iterator(certs.end()));
  }
  return out;
}

TEST(TlsRoots, AreExactlyTheCertificatesOfTheMozillaFolder) {
  const std::string_view pem = tamber::relay::tls_roots_pem();
  auto embedded = parse_pem(pem);
  auto mozilla = parse_folder(TAMBER_CA_DIR);
  // Confirms the folder was found and filled; otherwise every embedded certificate would be
  // reported as extra and the real cause hidden.
  ASSERT_GE(mozilla.size(), 100u) << TAMBER_CA_DIR;
  EXPECT_EQ(embedded.size(), count_blocks(pem)) << "a block of the bundle does not parse";

  std::sort(embedded.begin(), embedded.end());
  std::sort(mozilla.begin(), mozilla.end());
  // After sorting, two equal neighbours mean the same certificate is embedded twice.
  EXPECT_EQ(std::adjacent_find(embedded.begin(), embedded.end()), embedded.end());
  std::vector<Certificate> extra, missing;
  // set_difference needs both ranges sorted by the same operator<, which is why both were sorted
  // above.
  std::set_difference(embedded.begin(), embedded.end(), mozilla.begin(), mozilla.end(),
                      std::back_inserter(extra));
  std::set_difference(mozilla.begin(), mozilla.end(), embedded.begin(), embedded.end(),
                      std::back_inserter(missing));
  for (const auto& cert : extra) ADD_FAILURE() << "built in, not Mozilla's: " << cert.subject;
  for (const auto& cert : missing) ADD_FAILURE() << "Mozilla's, not built in: " << cert.subject;
}

TEST(TlsRoots, LeaveOutAuthoritiesAddedOnTheBuildMachine) {
  auto mozilla = parse_folder(TAMBER_CA_DIR);
  std::sort(mozilla.begin(), mozilla.end());
  auto local = parse_folder(kLocalAuthorities);
  auto system = parse_pem(read_file(kSystemBundle));
  local.insert(local.end(), system.begin(), system.end());
  // The system bundle can hold the folder's certificates as well; dropping those leaves only
  // authorities this machine adds.
  std::erase_if(local, [&](const Certificate& cert) {
    return std::binary_search(mozilla.begin(), mozilla.end(), cert);
  });
  if (local.empty()) GTEST_SKIP() << "this machine has no authority of its own";

  auto embedded = parse_pem(tamber::relay::tls_roots_pem());
  std::sort(embedded.begin(), embedded.end());
  for (const auto& cert : local) {
    EXPECT_FALSE(std::binary_search(embedded.begin(), embedded.end(), cert))
        << "a local authority is built in: " << cert.subject;
  }
}

}  // namespace
