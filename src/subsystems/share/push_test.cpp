/*
 * Exercises the signing code and the push sender, from published vectors up to real TLS requests.
 * The first tests check nonces, signatures, key texts, endpoints and address rules directly, with
 * OpenSSL as the independent judge of signatures. The later ones run push_to_phones against
 * PushService, an HTTPS server on loopback with its own certificate, and look at the requests it
 * received, the subscriptions left in the Share state and the log. PushFixture ties these together
 * with two subscribed phones and one key.
 */
#include "share/push.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <thread>

#include "common/testing.hpp"
#include "core/clock.hpp"
#include "core/encode.hpp"
#include "core/hash.hpp"
#include "core/json.hpp"
#include "share/push_sign.hpp"
#include "share/share.hpp"

namespace ostl::share {
namespace {

using common::testing::read;
using common::testing::TempDir;

// Takes two digits at a time, "0460" giving the bytes 04 and 60; an odd last digit is ignored.
std::string unhex(std::string_view h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}
std::string upper_hex(std::string_view bytes) {
  std::string h = core::encode::hex(bytes);
  // The cast keeps the argument of toupper in the range it is defined for. Upper case matches the
  // spelling of the expected values.
  for (auto& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return h;
}
std::string digest_of(std::string_view m) {
  auto d = core::hash::sha256(m);
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

// RFC 6979 appendix A.2.5: the P-256 key and its SHA-256 signatures.
constexpr std::string_view kRfcKey = "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721";

// The nonce is compared apart from the signature, so a failure tells whether the nonce sequence or
// the curve arithmetic went wrong. A random nonce could never match these values.
TEST(Es256, Rfc6979Vectors) {
  struct Case {
    std::string_view message, k, r, s;
  };
  const Case cases[] = {
      {"sample", "A6E3C57DD01ABE90086538398355DD4C3B17AA873382B0F24D6129493D8AAD60",
       "EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716",
       "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8"},
      {"test", "D16B6AE827F17175E040871A1C7EC3500192C4C92677336EC2537ACAEE0008E0",
       "F1ABB023518351CD71D881567B1EA663ED3EFCF6C5132B354F28D3B0B7D38367",
       "019F4113742A2B14BD25926B49C649155F267E60D3814B4C0CC84250E46F0083"},
  };
  const std::string key = unhex(kRfcKey);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(upper_hex(p256_nonce(key, digest_of(c.message)).value()), c.k);
    EXPECT_EQ(upper_hex(es256_sign(key, c.message).value()), std::string(c.r) + std::string(c.s));
  }
  // The leading 04 marks an uncompressed point; X and Y follow with 64 digits each.
  EXPECT_EQ(upper_hex(p256_public_point(key).value()),
            "0460FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6"
            "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299");
}

TEST(Es256, PrivateKeyRange) {
  const std::string order = unhex("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551");
  std::string below = order;
  // The order ends in 0x51, so ending in 0x50 makes it the order minus one, the largest valid key.
  below.back() = static_cast<char>(0x50);
  EXPECT_FALSE(p256_valid_private(std::string(32, '\0')));
  EXPECT_FALSE(p256_valid_private(order));
  EXPECT_FALSE(p256_valid_private(std::string(32, '\xff')));
  // Its value would be in range; the length of 31 bytes alone refuses it.
  EXPECT_FALSE(p256_valid_private(std::string(31, '\1')));
  EXPECT_TRUE(p256_valid_private(below));
  // The number 1, the smallest valid key.
  EXPECT_TRUE(p256_valid_private(std::string(31, '\0') + '\1'));
}

// OpenSSL's own verify judges our signature.
bool openssl_verifies(std::string_view public_point, std::string_view message, std::string_view rs) {
  // Builds a key from the public point alone, so the check depends on nothing private.
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, public_point.data(), public_point.size());
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  // Stays null when OpenSSL refuses the point, and the result is then false.
  EVP_PKEY* pkey = nullptr;
  EVP_PKEY_fromdata_init(ctx);
  EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_PUBLIC_KEY, params);
  ECDSA_SIG* sig = ECDSA_SIG_new();
  // The signature object takes ownership of both numbers, so they are not freed separately below.
  // `rs` must hold 64 bytes.
  ECDSA_SIG_set0(sig, BN_bin2bn(reinterpret_cast<const unsigned char*>(rs.data()), 32, nullptr),
                 BN_bin2bn(reinterpret_cast<const unsigned char*>(rs.data()) + 32, 32, nullptr));
  unsigned char* der = nullptr;
  // EVP verification reads DER, so the raw r and s are converted first. A null `der` makes OpenSSL
  // allocate the buffer, which OPENSSL_free returns.
  const int der_len = i2d_ECDSA_SIG(sig, &der);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  const bool ok = pkey && EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, pkey) == 1 &&
                  EVP_DigestVerify(md, der, der_len, reinterpret_cast<const unsigned char*>(message.data()),
                                   message.size()) == 1;
  EVP_MD_CTX_free(md);
  OPENSSL_free(der);
  ECDSA_SIG_free(sig);
  EVP_PKEY_free(pkey);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  return ok;
}

// Empty parts are kept and the text after the last dot is added too: "a.b.c" gives three parts,
// and a text without dots gives one.
std::vector<std::string> split_dots(const std::string& jwt) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t dot; (dot = jwt.find('.', start)) != std::string::npos; start = dot + 1) parts.push_back(jwt.substr(start, dot - start));
  parts.push_back(jwt.substr(start));
  return parts;
}

TEST(Vapid, TokenLayoutAndSignatureVerifiedByOpenssl) {
  Share s;
  const std::string key = push_key_get_or_create(s);
  const std::string jwt = vapid_jwt(key, "https://push.example:8443", 1'700'043'200, "mailto:push@ostrolune.app");
  const auto parts = split_dots(jwt);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(core::encode::base64url_decode(parts[0]).value(), R"({"typ":"JWT","alg":"ES256"})");
  // The whole text is compared, so the order of the claims and the absence of blanks are checked
  // along with the values.
  EXPECT_EQ(core::encode::base64url_decode(parts[1]).value(),
            R"({"aud":"https://push.example:8443","exp":1700043200,"sub":"mailto:push@ostrolune.app"})");
  for (const auto& p : parts) EXPECT_EQ(p.find('='), std::string::npos);
  const std::string rs = core::encode::base64url_decode(parts[2]).value();
  // Must stop the test on failure, as openssl_verifies reads 64 bytes without looking at the size.
  ASSERT_EQ(rs.size(), 64u);
  const std::string point = core::encode::base64url_decode(push_public_key(key)).value();
  EXPECT_TRUE(openssl_verifies(point, parts[0] + "." + parts[1], rs));
  // Deterministic: the same input signs the same way, and a changed input doesn't verify.
  EXPECT_EQ(vapid_jwt(key, "https://push.example:8443", 1'700'043'200, "mailto:push@ostrolune.app"), jwt);
  // Adds one character to the signed input while the signature stays the same.
  EXPECT_FALSE(openssl_verifies(point, parts[0] + "." + parts[1] + "x", rs));
}

TEST(PushKey, MadeOnceAndWritten) {
  TempDir dir;
  Share s;
  s.path = dir.path() / "share.json";
  const std::string key = push_key_get_or_create(s);
  // 32 bytes are 256 bits, at 6 bits a character 42.7, so 43 without fill. The public point's 65
  // bytes are 520 bits and give 87.
  EXPECT_EQ(key.size(), 43u);
  // The second call must find the key kept in the Share instead of drawing another.
  EXPECT_EQ(push_key_get_or_create(s), key);
  EXPECT_EQ(push_public_key(key).size(), 87u);
  EXPECT_EQ(core::encode::base64url_decode(push_public_key(key)).value().front(), '\x04');
  // Written, though sealed as empty: the test record has no data protection.
  EXPECT_NE(read(s.path).find("\"pushKey\""), std::string::npos);
}

TEST(PushKey, PublicKeyRefusesMalformedKeyTexts) {
  const std::string good = core::encode::base64url(unhex(kRfcKey));
  ASSERT_FALSE(push_public_key(good).empty());
  std::string stray = good;
  // The key's last byte is 0x21, so its text ends in 'E' (000100). 'F' (000101) differs only in a
  // spare bit and stands for the same 32 bytes, yet must be refused.
  stray.back() = static_cast<char>(stray.back() + 1);  // the last character carries 2 unused bits
  // In order: fill, a stray bit, no text, one character short, the zero scalar, a scalar above the
  // order, and a character outside the alphabet.
  for (const std::string& bad : {good + "=", stray, std::string(""), good.substr(1),
                                 core::encode::base64url(std::string(32, '\0')),
                                 core::encode::base64url(std::string(32, '\xff')), std::string("not*base64")}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(push_public_key(bad), "");
  }
}

TEST(PushSubscription, EndpointAndOrigin) {
  struct Case {
    std::string_view sub;
    std::optional<std::string> endpoint;
  };
  const Case cases[] = {
      {R"({"endpoint":"https://fcm.example/send/abc","keys":{}})", "https://fcm.example/send/abc"},
      {R"({"endpoint":"https://"})", "https://"},
      {R"({"endpoint":"http://fcm.example/x"})", std::nullopt},
      {R"({"endpoint":"HTTPS://fcm.example/x"})", std::nullopt},
      {R"({"endpoint":42})", std::nullopt},
      {R"(["https://fcm.example/x"])", std::nullopt},
      {R"({"keys":{}})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sub);
    EXPECT_EQ(push_endpoint_of(c.sub), c.endpoint);
  }
  // The port belongs to the origin and stays; the path goes.
  EXPECT_EQ(push_origin("https://push.example:8443/wpush/v2/x"), "https://push.example:8443");
  EXPECT_EQ(push_origin("https://push.example"), "https://push.example");
  EXPECT_EQ(push_origin("no scheme here"), std::nullopt);
}

TEST(PushRoute, RefusesEndpointsInsideThisNetwork) {
  const std::string_view refused[] = {
      "http://push.example/x",     "https://127.0.0.1/x",  "https://10.1.2.3/x",    "https://192.168.1.20:8443/x",
      "https://169.254.10.1/x",    "https://[::1]/x",      "https://localhost/x",   "https://172.16.0.9/x",
      "https://224.0.0.251/x",     "https://0.0.0.0/x",    "https://[fe80::1]/x",   "https://[fd00::5]/x",
      "https://[::ffff:10.0.0.1]/x", "https://255.255.255.255/x",
      // IPv6 forms that carry a local IPv4 address: compatible, mapped, NAT64, 6to4.
      "https://[::127.0.0.1]/x",   "https://[::ffff:127.0.0.1]/x", "https://[64:ff9b::7f00:1]/x",
      "https://[2002:7f00:1::1]/x", "https://[2002:c0a8:114::1]/x",  "https://[64:ff9b::a01:203]/x",
      "https://[::10.0.0.1]/x",
  };
  for (auto endpoint : refused) {
    SCOPED_TRACE(endpoint);
    auto route = push_route(endpoint);
    // Stops here if a route was found, since error() may only be read from a failed result.
    ASSERT_FALSE(route);
    EXPECT_EQ(route.error().kind, RouteError::Refused);
  }
  auto open = push_route("https://93.184.216.34:8443/x");
  ASSERT_TRUE(open) << open.error().text;
  EXPECT_EQ(open->port, 8443);
  EXPECT_EQ(open->addresses, std::vector<std::string>{"93.184.216.34"});
  // The same forms carrying a public IPv4 address, and a plain global IPv6 address, pass.
  for (auto endpoint : {"https://[64:ff9b::5db8:d822]/x", "https://[2002:5db8:d822::1]/x", "https://[2606:4700::1111]/x"}) {
    EXPECT_TRUE(push_route(endpoint)) << endpoint;
  }
  // The test door opens loopback only.
  const PushNet door{.allow_loopback_for_tests = true};
  EXPECT_TRUE(push_route("https://127.0.0.1/x", door));
  EXPECT_TRUE(push_route("https://localhost/x", door));
  EXPECT_FALSE(push_route("https://10.1.2.3/x", door));
  // The door lifts the address rule for loopback, not the demand for https.
  EXPECT_FALSE(push_route("http://127.0.0.1/x", door));
}

// A self-signed certificate for localhost and 127.0.0.1, written as PEM files.
struct TestCert {
  std::filesystem::path cert, key;
  explicit TestCert(const std::filesystem::path& dir) : cert(dir / "cert.pem"), key(dir / "key.pem") {
    EVP_PKEY* pkey = EVP_EC_gen("P-256");
    X509* x = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    // Valid from a minute ago until an hour from now, which covers a test run and a small step of
    // the clock.
    X509_gmtime_adj(X509_getm_notBefore(x), -60);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_set_pubkey(x, pkey);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    // Issuer and subject are the same name, as a self-signed certificate needs.
    X509_set_issuer_name(x, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, x, x, nullptr, nullptr, 0);
    // Clients match the host against the alternative names, so localhost must be among them.
    // CA:TRUE lets the certificate serve as its own root when it is given as ca_file.
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
      // X509_add_ext stores a copy, so the extension is freed right after.
      X509_add_ext(x, ext, -1);
      X509_EXTENSION_free(ext);
    }
    // Signing comes after the fields and extensions are set, because the signature covers them; a
    // later change would make it invalid.
    X509_sign(x, pkey, EVP_sha256());
    FILE* f = std::fopen(cert.c_str(), "wb");
    PEM_write_X509(f, x);
    std::fclose(f);
    f = std::fopen(key.c_str(), "wb");
    PEM_write_PrivateKey(f, pkey, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    X509_free(x);
    EVP_PKEY_free(pkey);
  }
};

// A push service on loopback over TLS that answers every push with one status and keeps what it got.
struct PushService {
  // Order matters from here: the directory must exist before the certificate files are written,
  // and the files before the server loads them.
  TempDir dir;
  TestCert cert{dir.path()};
  httplib::SSLServer server{cert.cert.c_str(), cert.key.c_str()};
  std::thread thread;
  int port = 0;
  // The handler runs on the server's threads and appends to `got` under this lock.
  std::mutex mu;
  std::vector<httplib::Request> got;
  int status = 201;

  PushService() {
    server.Post(R"(/push/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard g(mu);
      got.push_back(req);
      res.status = status;
    });
    // Binding before the thread starts makes the port known at once for the subscription texts,
    // and taking a free port lets several tests run side by side.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
  }
  ~PushService() {
    // Stopping first makes listen_after_bind return; otherwise the join would wait forever.
    server.stop();
    thread.join();
  }
  PushNet net() const { return {.allow_loopback_for_tests = true, .ca_file = cert.cert.string(), .timeout_seconds = 10}; }
  std::string subscription(std::string_view id) const {
    // Doubled braces are literal braces to fmt. The endpoint names localhost rather than an
    // address, so sending goes through the pinned name. The two `keys` values are fillers, as
    // push_to_phones reads only the endpoint.
    return fmt::format(R"({{"endpoint":"https://localhost:{}/push/{}","keys":{{"p256dh":"x","auth":"y"}}}})", port, id);
  }
};

// Two phones subscribed to the service, on an App with the program's settings or with a test's own.
struct PushFixture : ::testing::Test {
  common::testing::TestApp t;
  PushService service;
  std::string key;

  // Two constructors, so a derived fixture can hand over its own context before the App is built.
  PushFixture() = default;
  explicit PushFixture(shell::AppContext context) : t(std::move(context)) {}

  void SetUp() override {
    Share s;
    s.path = t.app_data() / "share.json";
    s.devices = {Device{.token = std::string(32, 'a'), .name = "Phone A", .push = service.subscription("a")},
                 Device{.token = std::string(32, 'b'), .name = "Phone B", .push = service.subscription("b")}};
    // The key is made while the Share is still local and copied into the fixture; afterwards the
    // Share moves into the App's states.
    key = push_key_get_or_create(s);
    t.app->states().manage<Share>(std::move(s));
  }
  // Copies tokens and subscriptions out, so push_to_phones can later change the Share state while
  // walking the list.
  std::vector<PushTarget> list() {
    return t.app->states().get<Share>().with([](Share& s) {
      std::vector<PushTarget> out;
      for (const auto& d : s.devices) if (d.push) out.push_back({d.token, *d.push});
      return out;
    });
  }
  // 'a' means the first device; any other letter means the second.
  std::optional<std::string> push_of(char who) {
    return t.app->states().get<Share>().with([&](Share& s) { return s.devices.at(who == 'a' ? 0 : 1).push; });
  }
  std::string log() { return read(t.app_data() / "ostrolune.log"); }
};

// The claims of the token a push request carries.
nlohmann::ordered_json claims_of(const httplib::Request& req) {
  const std::string auth = req.get_header_value("Authorization");
  // The token starts after the 8 characters of "vapid t=" and ends before ", k=".
  const auto parts = split_dots(auth.substr(8, auth.find(", k=") - 8));
  // A null value makes the caller's comparison fail instead of reading a part that isn't there.
  if (parts.size() != 3) return nullptr;
  return core::parse_strict(core::encode::base64url_decode(parts[1]).value_or("")).value_or(nullptr);
}

TEST_F(PushFixture, AnEmptyAuthenticatedPostToEachPhone) {
  // The clock is read before and after sending, because the exact second used for `exp` is
  // unknown; it must lie between the two plus 43200.
  const std::int64_t before = t.app->clock().now_unix();
  push_to_phones(*t.app, list(), key, service.net());
  const std::int64_t after = t.app->clock().now_unix();
  ASSERT_EQ(service.got.size(), 2u);
  const auto& req = service.got[0];
  EXPECT_EQ(req.path, "/push/a");
  EXPECT_EQ(service.got[1].path, "/push/b");
  EXPECT_EQ(req.body, "");
  EXPECT_EQ(req.get_header_value("TTL"), "86400");
  EXPECT_EQ(req.get_header_value("Urgency"), "high");
  const std::string auth = req.get_header_value("Authorization");
  const std::string public_key = push_public_key(key);
  ASSERT_TRUE(auth.starts_with("vapid t="));
  ASSERT_TRUE(auth.ends_with(", k=" + public_key));
  // Takes off 8 characters for "vapid t=", 4 for ", k=" and the public key, which leaves the
  // token.
  const auto parts = split_dots(auth.substr(8, auth.size() - 8 - 4 - public_key.size()));
  ASSERT_EQ(parts.size(), 3u);
  auto claims = core::parse_strict(core::encode::base64url_decode(parts[1]).value()).value();
  EXPECT_EQ(claims["aud"], fmt::format("https://localhost:{}", service.port));
  EXPECT_EQ(claims["sub"], "mailto:push@ostrolune.app");  // the settings' default contact
  EXPECT_EQ(claims_of(service.got[1])["sub"], "mailto:push@ostrolune.app");
  const auto exp = claims["exp"].get<std::int64_t>();
  EXPECT_GE(exp, before + 43'200);
  EXPECT_LE(exp, after + 43'200);
  // Verifies with the public key text sent in the header, as a push service would.
  EXPECT_TRUE(openssl_verifies(core::encode::base64url_decode(public_key).value(), parts[0] + "." + parts[1],
                               core::encode::base64url_decode(parts[2]).value()));
  EXPECT_TRUE(push_of('a') && push_of('b'));
  EXPECT_EQ(log(), "");
}

TEST_F(PushFixture, AnswersDecideTheSubscriptionsFate) {
  struct Case {
    int status;
    bool kept;
    std::string_view logged;
  };
  const Case cases[] = {{201, true, ""}, {404, false, ""}, {410, false, ""},
                        {500, true, "phone notification failed: push service said 500"},
                        {429, true, "phone notification failed: push service said 429"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Puts back the subscription an earlier case may have dropped.
    t.app->states().get<Share>().with([&](Share& s) { s.devices[0].push = service.subscription("a"); });
    // Both files are removed so that a case can't pass on what the one before it wrote.
    std::filesystem::remove(t.app_data() / "ostrolune.log");
    std::filesystem::remove(t.app_data() / "share.json");
    service.status = c.status;
    push_to_phones(*t.app, {{std::string(32, 'a'), service.subscription("a")}}, key, service.net());
    EXPECT_EQ(push_of('a').has_value(), c.kept);
    // Phone b isn't in the list, so its subscription must survive each outcome.
    EXPECT_TRUE(push_of('b'));
    if (c.logged.empty()) {
      EXPECT_EQ(log(), "");
    } else {
      EXPECT_NE(log().find(c.logged), std::string::npos) << log();
    }
    // A gone subscription is written away at once.
    if (!c.kept) {
      EXPECT_EQ(read(t.app_data() / "share.json").find("/push/a"), std::string::npos);
    }
  }
}

TEST_F(PushFixture, SubscriptionsThatCantBeUsedAreDroppedWithoutARequest) {
  // This one has a well-formed https endpoint and gets as far as push_route, which refuses its
  // address. The other three already fail in push_endpoint_of.
  const std::string local = R"({"endpoint":"https://10.0.0.7/push/x"})";
  for (const std::string& sub : {std::string(R"({"endpoint":"http://localhost/push/a"})"),
                                 std::string(R"({"endpoint":"HTTPS://localhost/push/a"})"), std::string("{"), local}) {
    SCOPED_TRACE(sub);
    t.app->states().get<Share>().with([&](Share& s) { s.devices[0].push = sub; });
    push_to_phones(*t.app, {{std::string(32, 'a'), sub}}, key, service.net());
    EXPECT_FALSE(push_of('a'));
  }
  // A key that isn't valid drops every subscription in the list.
  push_to_phones(*t.app, list(), "not a key", service.net());
  // Phone a lost its subscription in the loop, so b is the one left in the list.
  EXPECT_FALSE(push_of('b'));
  EXPECT_TRUE(service.got.empty());
}

TEST_F(PushFixture, TheRealNetworkRefusesLoopbackServices) {
  // Without the test door the same service on loopback is never contacted.
  push_to_phones(*t.app, list(), key, PushNet{.ca_file = service.cert.cert.string()});
  EXPECT_TRUE(service.got.empty());
  // A refused address drops the subscription, unlike a name that fails to resolve.
  EXPECT_FALSE(push_of('a'));
  EXPECT_FALSE(push_of('b'));
}

TEST_F(PushFixture, AnUntrustedCertificateIsAFailureThatKeepsTheSubscription) {
  PushNet net = service.net();
  // With no file named, the system's certificates apply, and the self-signed one isn't among them.
  // The TLS handshake fails before a request reaches the handler.
  net.ca_file.clear();
  push_to_phones(*t.app, {{std::string(32, 'a'), service.subscription("a")}}, key, net);
  EXPECT_TRUE(service.got.empty());
  EXPECT_TRUE(push_of('a'));
  // Just the fixed beginning is checked, as the rest is the wording of the failure.
  EXPECT_NE(log().find("phone notification failed: "), std::string::npos);
}

shell::AppContext context_with_contact(std::string contact) {
  auto context = common::build_app_context(common::placeholder_assets());
  // Set before the App takes the context, so the contact is in place from the start.
  context.push.contact = std::move(contact);
  return context;
}

struct PushWithOtherSettings : PushFixture {
  PushWithOtherSettings() : PushFixture(context_with_contact("https://operator.example/contact")) {}
};

TEST_F(PushWithOtherSettings, TokensNameTheContactTheSettingsHold) {
  push_to_phones(*t.app, list(), key, service.net());
  ASSERT_EQ(service.got.size(), 2u);
  // Both requests are checked, since a token is made for each phone separately.
  for (const auto& req : service.got) EXPECT_EQ(claims_of(req)["sub"], "https://operator.example/contact");
}

}  // namespace
}  // namespace ostl::share
