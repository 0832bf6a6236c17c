/*
 * Computes SHA-256 digests with OpenSSL's EVP interface, one context per object. Creating an
 * object also starts its first digest; update feeds it, finish gives the result, and restart makes
 * the same context usable again. One failed flag carries an error from update to finish and blocks
 * the object after a finish until it is restarted.
 */
#include "platform/sha256.h"

#include <openssl/evp.h>

#include <algorithm>

namespace ks {
namespace {

// Fetched once per process: EVP_sha256() would look the algorithm up again
// in the provider tables on every EVP_DigestInit_ex.
const EVP_MD* algorithm() {
  // The initializer runs once even when threads race to it, and the result is kept for the life of
  // the process.
  static const EVP_MD* md = [] {
    const EVP_MD* m = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return m != nullptr ? m : EVP_sha256();
  }();
  return md;
}

struct CtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

struct Sha256::State {
  std::unique_ptr<EVP_MD_CTX, CtxFree> ctx;
  bool failed = false;
};

Sha256::Sha256(std::unique_ptr<State> s) : s_(std::move(s)) {}
// Defaulted here, where State is complete, because unique_ptr must be able to delete it. A
// moved-from object has no state: only assign to it or destroy it.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

Expected<Sha256> Sha256::create() {
  auto s = std::make_unique<State>();
  s->ctx.reset(EVP_MD_CTX_new());
  if (!s->ctx) return fail("cannot create a SHA-256 context");
  Sha256 h(std::move(s));
  KS_TRY(h.restart());
  return h;
}

Expected<void> Sha256::restart() {
  s_->failed = false;
  if (EVP_DigestInit_ex(s_->ctx.get(), algorithm(), nullptr) != 1) {
    s_->failed = true;
    return fail("cannot start SHA-256");
  }
  return {};
}

void Sha256::update(std::span<const std::byte> data) {
  if (!s_->failed && EVP_DigestUpdate(s_->ctx.get(), data.data(), data.size()) != 1) s_->failed = true;
}

Expected<Sha256Digest> Sha256::finish() {
  if (s_->failed) return fail("cannot compute SHA-256");
  Sha256Digest d{};
  unsigned len = 0;
  unsigned char md[EVP_MAX_MD_SIZE];
  // Failed afterwards either way: the context holds no digest until restarted.
  s_->failed = true;
  if (EVP_DigestFinal_ex(s_->ctx.get(), md, &len) != 1 || len != d.size()) return fail("cannot finish SHA-256");
  std::copy_n(md, d.size(), d.begin());
  return d;
}

}  // namespace ks
