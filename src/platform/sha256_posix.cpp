#include "platform/sha256.h"

#include <openssl/evp.h>

#include <algorithm>
#include <string>

#include "platform/user_dirs.h"

namespace ks {
namespace {

// libcrypto's digest calls, loaded at the first digest: only some runs make
// one (a saved scan's folder name, the page's security policy), and loading
// the library at the start cost every run 1.2 ms. KS_CRYPTO_LIBRARY is the
// name of the library the build found.
struct evpCalls {
  decltype(&EVP_MD_fetch) mdFetch = nullptr;
  decltype(&EVP_sha256) sha256 = nullptr;
  decltype(&EVP_MD_CTX_new) ctxNew = nullptr;
  decltype(&EVP_MD_CTX_free) ctxFree = nullptr;
  decltype(&EVP_DigestInit_ex) init = nullptr;
  decltype(&EVP_DigestUpdate) update = nullptr;
  decltype(&EVP_DigestFinal_ex) final = nullptr;
  // Fetched once per process: looking the algorithm up by name on every
  // EVP_DigestInit_ex would search the provider tables each time.
  const EVP_MD* md = nullptr;
};

Expected<evpCalls> loadEvp() {
  auto lib = fs::loadLibrary(KS_CRYPTO_LIBRARY);
  if (!lib) return fail(lib.error().wrap("cannot load the SHA-256 library"));
  evpCalls c;
  std::string why;
  if (!fs::librarySymbol(*lib, "EVP_MD_fetch", c.mdFetch, why) ||
      !fs::librarySymbol(*lib, "EVP_sha256", c.sha256, why) ||
      !fs::librarySymbol(*lib, "EVP_MD_CTX_new", c.ctxNew, why) ||
      !fs::librarySymbol(*lib, "EVP_MD_CTX_free", c.ctxFree, why) ||
      !fs::librarySymbol(*lib, "EVP_DigestInit_ex", c.init, why) ||
      !fs::librarySymbol(*lib, "EVP_DigestUpdate", c.update, why) ||
      !fs::librarySymbol(*lib, "EVP_DigestFinal_ex", c.final, why))
    return fail("cannot load the SHA-256 library: " + why);
  c.md = c.mdFetch(nullptr, "SHA256", nullptr);
  if (!c.md) c.md = c.sha256();
  return c;
}

// Loaded once, by whichever thread asks first.
const Expected<evpCalls>& evp() {
  static const Expected<evpCalls> calls = loadEvp();
  return calls;
}

struct CtxFree {
  void operator()(EVP_MD_CTX* c) const { evp()->ctxFree(c); }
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
  if (!evp()) return fail(evp().error());
  auto s = std::make_unique<State>();
  s->ctx.reset(evp()->ctxNew());
  if (!s->ctx) return fail("cannot create a SHA-256 context");
  Sha256 h(std::move(s));
  KS_TRY(h.restart());
  return h;
}

Expected<void> Sha256::restart() {
  s_->failed = false;
  if (evp()->init(s_->ctx.get(), evp()->md, nullptr) != 1) {
    s_->failed = true;
    return fail("cannot start SHA-256");
  }
  return {};
}

void Sha256::update(std::span<const std::byte> data) {
  if (!s_->failed && evp()->update(s_->ctx.get(), data.data(), data.size()) != 1) s_->failed = true;
}

Expected<Sha256Digest> Sha256::finish() {
  if (s_->failed) return fail("cannot compute SHA-256");
  Sha256Digest d{};
  unsigned len = 0;
  unsigned char md[EVP_MAX_MD_SIZE];
  // Failed afterwards either way: the context holds no digest until restarted.
  s_->failed = true;
  if (evp()->final(s_->ctx.get(), md, &len) != 1 || len != d.size()) return fail("cannot finish SHA-256");
  std::copy_n(md, d.size(), d.begin());
  return d;
}

}  // namespace ks
