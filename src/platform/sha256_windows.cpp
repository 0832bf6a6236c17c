#include "platform/sha256.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX  // libstdc++ for mingw defines it already
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: bcrypt.h uses its types.
#include <bcrypt.h>

#include <algorithm>

#include <fmt/format.h>

namespace ks {
namespace {

// Negative NTSTATUS values are failures.
bool ok(NTSTATUS st) { return st >= 0; }

// The algorithm provider, opened once per process and never closed: CNG lets
// every thread create hashes from one provider handle, and opening it is the
// costly step. Null when CNG refused (the reason is kept for the message).
struct Provider {
  BCRYPT_ALG_HANDLE alg = nullptr;
  NTSTATUS status = 0;
};
const Provider& provider() {
  static const Provider p = [] {
    Provider r;
    r.status = BCryptOpenAlgorithmProvider(&r.alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (!ok(r.status)) r.alg = nullptr;
    return r;
  }();
  return p;
}

struct HashClose {
  void operator()(void* h) const { BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(h)); }
};

std::string statusText(const char* what, NTSTATUS st) {
  return fmt::format("cannot {} SHA-256 (status 0x{:08x})", what, static_cast<uint32_t>(st));
}

}  // namespace

struct Sha256::State {
  // A CNG hash object yields one digest; restart() replaces it.
  std::unique_ptr<void, HashClose> hash;
  bool failed = false;
};

Sha256::Sha256(std::unique_ptr<State> s) : s_(std::move(s)) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

Expected<Sha256> Sha256::create() {
  Sha256 h(std::make_unique<State>());
  KS_TRY(h.restart());
  return h;
}

Expected<void> Sha256::restart() {
  s_->hash.reset();
  s_->failed = true;
  const Provider& p = provider();
  if (p.alg == nullptr) return fail(statusText("start", p.status));
  BCRYPT_HASH_HANDLE h = nullptr;
  // No object buffer given: CNG allocates the hash's memory itself.
  const NTSTATUS st = BCryptCreateHash(p.alg, &h, nullptr, 0, nullptr, 0, 0);
  if (!ok(st)) return fail(statusText("start", st));
  s_->hash.reset(h);
  s_->failed = false;
  return {};
}

void Sha256::update(std::span<const std::byte> data) {
  // BCryptHashData takes a ULONG length: feed 1 GiB at most per call.
  constexpr size_t kMax = size_t{1} << 30;
  while (!s_->failed && !data.empty()) {
    const size_t n = std::min(data.size(), kMax);
    auto* bytes = reinterpret_cast<PUCHAR>(const_cast<std::byte*>(data.data()));
    if (!ok(BCryptHashData(s_->hash.get(), bytes, static_cast<ULONG>(n), 0))) s_->failed = true;
    data = data.subspan(n);
  }
}

Expected<Sha256Digest> Sha256::finish() {
  if (s_->failed || !s_->hash) return fail("cannot compute SHA-256");
  Sha256Digest d{};
  const NTSTATUS st = BCryptFinishHash(s_->hash.get(), d.data(), static_cast<ULONG>(d.size()), 0);
  // A finished CNG hash takes no more data: restart() must make a new one.
  s_->hash.reset();
  s_->failed = true;
  if (!ok(st)) return fail(statusText("finish", st));
  return d;
}

}  // namespace ks
