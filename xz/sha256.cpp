// SHA-256 checks through OpenSSL's EVP interface. libcrypto is opened with
// dlopen when the first SHA-256 check is made: linked normally, it would be
// loaded and relocated by every run, costing well over a megabyte of memory
// and a millisecond of start-up for a check that few files use.
#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include <string>

#include "internal/xio/fatal.h"
#include "xz/crc.h"

namespace xz {

namespace {

struct evpAPI {
  decltype(&EVP_MD_CTX_new) ctxNew = nullptr;
  decltype(&EVP_MD_CTX_free) ctxFree = nullptr;
  decltype(&EVP_MD_CTX_copy_ex) ctxCopy = nullptr;
  decltype(&EVP_DigestInit_ex) init = nullptr;
  decltype(&EVP_DigestUpdate) update = nullptr;
  decltype(&EVP_DigestFinal_ex) final = nullptr;
  decltype(&EVP_sha256) sha256 = nullptr;
  xio::Error err;
};

#define TAMPXZ_STR2(x) #x
#define TAMPXZ_STR(x) TAMPXZ_STR2(x)

evpAPI loadEVP() {
  evpAPI api;
  // The library of the major version the headers describe.
  const char* names[] = {"libcrypto.so." TAMPXZ_STR(OPENSSL_VERSION_MAJOR), "libcrypto.so"};
  void* lib = nullptr;
  std::string why;
  for (const char* name : names) {
    lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (lib != nullptr) break;
    const char* e = dlerror();
    why = e ? e : name;
  }
  if (lib == nullptr) {
    api.err = xio::Error::New("xz: SHA-256 is not available: " + why);
    return api;
  }
  bool ok = true;
  auto sym = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
    if (fn == nullptr) ok = false;
  };
  sym(api.ctxNew, "EVP_MD_CTX_new");
  sym(api.ctxFree, "EVP_MD_CTX_free");
  sym(api.ctxCopy, "EVP_MD_CTX_copy_ex");
  sym(api.init, "EVP_DigestInit_ex");
  sym(api.update, "EVP_DigestUpdate");
  sym(api.final, "EVP_DigestFinal_ex");
  sym(api.sha256, "EVP_sha256");
  if (!ok) api.err = xio::Error::New("xz: SHA-256 is not available: libcrypto lacks the EVP digest functions");
  // The library stays loaded for the rest of the run.
  return api;
}

const evpAPI& evp() {
  static const evpAPI api = loadEVP();
  return api;
}

class sha256Hash : public Hash {
 public:
  sha256Hash() : api_(evp()) {
    if (api_.err) xio::Panicf("%s", api_.err.c_str());
    ctx_ = api_.ctxNew();
    if (ctx_ == nullptr) xio::Panicf("xz: cannot allocate a SHA-256 context");
    Reset();
  }
  ~sha256Hash() override { api_.ctxFree(ctx_); }
  sha256Hash(const sha256Hash&) = delete;
  sha256Hash& operator=(const sha256Hash&) = delete;

  xio::IOResult Write(std::span<const uint8_t> p) override {
    if (!p.empty() && api_.update(ctx_, p.data(), p.size()) != 1) xio::Panicf("xz: SHA-256 update failed");
    return {p.size(), xio::Error()};
  }

  std::vector<uint8_t> Sum(std::vector<uint8_t> b) const override {
    // Finish a copy so that the running state stays as it is.
    EVP_MD_CTX* c = api_.ctxNew();
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (c == nullptr || api_.ctxCopy(c, ctx_) != 1 || api_.final(c, md, &len) != 1) {
      xio::Panicf("xz: SHA-256 digest failed");
    }
    api_.ctxFree(c);
    b.insert(b.end(), md, md + len);
    return b;
  }

  void Reset() override {
    if (api_.init(ctx_, api_.sha256(), nullptr) != 1) xio::Panicf("xz: SHA-256 init failed");
  }
  int Size() const override { return 32; }
  int BlockSize() const override { return 64; }

 private:
  const evpAPI& api_;
  EVP_MD_CTX* ctx_ = nullptr;
};

}  // namespace

xio::Error sha256Available() { return evp().err; }

std::unique_ptr<Hash> newSHA256() { return std::make_unique<sha256Hash>(); }

}  // namespace xz
