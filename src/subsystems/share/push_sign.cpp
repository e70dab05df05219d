/*
 * Signs messages with ES256 and derives P-256 public points, working on raw 32-byte strings at the
 * edges and OpenSSL big numbers inside. Each public function builds its own Curve and passes the
 * key through private_scalar, which refuses a bad key or a failed setup before any arithmetic.
 * Signing hashes the message, seeds a NonceStream from key and digest, and takes nonces from it
 * until r and s are both non-zero. No state outlives a call.
 */
#include "share/push_sign.hpp"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/obj_mac.h>

#include <memory>

#include "core/hash.hpp"

namespace ostl::share {

namespace {

constexpr std::size_t kSize = 32;

// BN_clear_free wipes the number before releasing it, which matters because private scalars and
// nonces are held in this type.
struct BnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct GroupFree {
  void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
struct PointFree {
  void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using Ctx = std::unique_ptr<BN_CTX, CtxFree>;
using Group = std::unique_ptr<EC_GROUP, GroupFree>;
using Point = std::unique_ptr<EC_POINT, PointFree>;

Bn bn() { return Bn(BN_new()); }
Bn bn_of(std::string_view bytes) {
  return Bn(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), nullptr));
}
// Pads with zeros on the left to the full width: the number 1 becomes 31 zero bytes and 0x01.
// Without it a small r or s would shorten the signature.
std::string bytes_of(const BIGNUM* n) {
  std::string out(kSize, '\0');
  BN_bn2binpad(n, reinterpret_cast<unsigned char*>(out.data()), kSize);
  return out;
}

// The context is scratch space that OpenSSL calls write to, so a Curve must not be shared between
// threads.
struct Curve {
  Group group{EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1)};
  Ctx ctx{BN_CTX_new()};
  Bn order = bn();
  bool ok = false;
  Curve() { ok = group && ctx && order && EC_GROUP_get_order(group.get(), order.get(), ctx.get()) == 1; }
};

// The private scalar when `key` is a valid key.
Bn private_scalar(const Curve& c, std::string_view key) {
  // Checking `ok` here lets callers use the group, order and context without testing them again
  // once they hold a scalar.
  if (!c.ok || key.size() != kSize) return nullptr;
  Bn d = bn_of(key);
  if (!d || BN_is_zero(d.get()) || BN_cmp(d.get(), c.order.get()) >= 0) return nullptr;
  return d;
}

std::string hmac(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &n);
  return std::string(reinterpret_cast<char*>(out), n);
}

// RFC 6979 section 3.2 for qlen = hlen = 256: bits2int is the plain number and one HMAC block
// fills T. `next` continues the sequence for a candidate that was refused.
class NonceStream {
 public:
  NonceStream(const Curve& c, const BIGNUM* d, std::string_view digest) : curve_(c) {
    Bn h = bn_of(digest);
    // The digest can be as large as 2^256 - 1, above the order, and RFC 6979 seeds with its value
    // reduced modulo the order.
    BN_nnmod(h.get(), h.get(), c.order.get(), c.ctx.get());
    const std::string seed = bytes_of(d) + bytes_of(h.get());
    // '\0' is a single char, so one zero byte is appended; the string literal "\0" would append
    // nothing and change the nonce.
    k_ = hmac(k_, v_ + '\0' + seed);
    v_ = hmac(k_, v_);
    k_ = hmac(k_, v_ + '\1' + seed);
    v_ = hmac(k_, v_);
  }
  Bn next() {
    // A second call means the caller turned the last nonce down, so K and V must move on first.
    if (used_) step();
    for (;;) {
      v_ = hmac(k_, v_);
      Bn k = bn_of(v_);
      if (!BN_is_zero(k.get()) && BN_cmp(k.get(), curve_.order.get()) < 0) {
        used_ = true;
        return k;
      }
      step();
    }
  }

 private:
  // Held by reference: the Curve must outlive the stream.
  const Curve& curve_;
  std::string v_ = std::string(kSize, '\1');
  std::string k_ = std::string(kSize, '\0');
  bool used_ = false;

  void step() {
    k_ = hmac(k_, v_ + '\0');
    v_ = hmac(k_, v_);
  }
};

}  // namespace

bool p256_valid_private(std::string_view key) {
  Curve c;
  return private_scalar(c, key) != nullptr;
}

std::optional<std::string> p256_public_point(std::string_view key) {
  Curve c;
  Bn d = private_scalar(c, key);
  if (!d) return std::nullopt;
  Point p(EC_POINT_new(c.group.get()));
  if (!p || EC_POINT_mul(c.group.get(), p.get(), d.get(), nullptr, nullptr, c.ctx.get()) != 1) return std::nullopt;
  std::string out(1 + 2 * kSize, '\0');
  const std::size_t n = EC_POINT_point2oct(c.group.get(), p.get(), POINT_CONVERSION_UNCOMPRESSED,
                                           reinterpret_cast<unsigned char*>(out.data()), out.size(), c.ctx.get());
  if (n != out.size()) return std::nullopt;
  return out;
}

// Gives the first nonce es256_sign would try for a message with this digest.
std::optional<std::string> p256_nonce(std::string_view key, std::string_view digest) {
  Curve c;
  Bn d = private_scalar(c, key);
  if (!d || digest.size() != kSize) return std::nullopt;
  NonceStream stream(c, d.get(), digest);
  return bytes_of(stream.next().get());
}

std::optional<std::string> es256_sign(std::string_view key, std::string_view message) {
  Curve c;
  Bn d = private_scalar(c, key);
  if (!d) return std::nullopt;
  const auto digest = core::hash::sha256(message);
  const std::string_view digest_bytes(reinterpret_cast<const char*>(digest.data()), digest.size());
  Bn e = bn_of(digest_bytes);
  NonceStream stream(c, d.get(), digest_bytes);
  BN_CTX* ctx = c.ctx.get();
  const BIGNUM* q = c.order.get();
  // A zero r or s is so unlikely that the second attempt is hardly ever reached; the bound only
  // keeps the loop finite.
  for (int attempt = 0; attempt < 8; ++attempt) {
    Bn k = stream.next();
    Point kg(EC_POINT_new(c.group.get()));
    Bn x = bn(), r = bn(), s = bn(), kinv = bn(), rd = bn();
    if (!kg || EC_POINT_mul(c.group.get(), kg.get(), k.get(), nullptr, nullptr, ctx) != 1 ||
        EC_POINT_get_affine_coordinates(c.group.get(), kg.get(), x.get(), nullptr, ctx) != 1) {
      return std::nullopt;
    }
    // r = x(kG) mod q; s = k^-1 (e + r d) mod q; a zero r or s takes the next nonce.
    if (BN_nnmod(r.get(), x.get(), q, ctx) != 1 || BN_is_zero(r.get())) continue;
    if (!BN_mod_inverse(kinv.get(), k.get(), q, ctx) || BN_mod_mul(rd.get(), r.get(), d.get(), q, ctx) != 1 ||
        BN_mod_add(s.get(), e.get(), rd.get(), q, ctx) != 1 || BN_mod_mul(s.get(), s.get(), kinv.get(), q, ctx) != 1) {
      return std::nullopt;
    }
    if (BN_is_zero(s.get())) continue;
    // JWT wants the two numbers side by side, 64 bytes in all, not OpenSSL's DER form.
    return bytes_of(r.get()) + bytes_of(s.get());
  }
  return std::nullopt;
}

}  // namespace ostl::share
