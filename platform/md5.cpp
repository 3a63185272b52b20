#include "platform/md5.h"

#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include <stdexcept>

namespace vt {
namespace {

[[noreturn]] void fail(const char *what) { throw std::runtime_error(std::string("MD5: ") + what); }

// The algorithm is looked up once: an implicit lookup on every new digest
// costs more than hashing a 768-byte sample.
const EVP_MD *md5Algorithm() {
#if OPENSSL_VERSION_MAJOR >= 3
    static EVP_MD *md = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return md;
#else
    return EVP_md5();
#endif
}

} // namespace

void MD5Digest::Free::operator()(evp_md_ctx_st *ctx) const { EVP_MD_CTX_free(ctx); }

MD5Digest::MD5Digest() : ctx_(EVP_MD_CTX_new()) {
    const EVP_MD *md = md5Algorithm();
    if (!ctx_ || !md) fail("not available");
    if (EVP_DigestInit_ex(ctx_.get(), md, nullptr) != 1) fail("cannot start a digest");
}

MD5Digest::~MD5Digest() = default;
MD5Digest::MD5Digest(MD5Digest &&) noexcept = default;
MD5Digest &MD5Digest::operator=(MD5Digest &&) noexcept = default;

void MD5Digest::Process(const void *data, std::size_t size) {
    if (!ctx_) fail("digest was moved from");
    if (size == 0) return;
    if (EVP_DigestUpdate(ctx_.get(), data, size) != 1) fail("cannot process data");
}

std::string MD5Digest::Value() const {
    if (!ctx_) fail("digest was moved from");
    // Finish a copy, so that the running digest can take more data.
    std::unique_ptr<EVP_MD_CTX, Free> copy(EVP_MD_CTX_new());
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), ctx_.get()) != 1 ||
        EVP_DigestFinal_ex(copy.get(), out, &length) != 1 || length != 16)
        fail("cannot finish the digest");
    return std::string(reinterpret_cast<const char *>(out), length);
}

std::string MD5(std::string_view bytes) {
    // One context per thread, started afresh for each text: a digest per
    // listed file allocates nothing but its result.
    thread_local std::unique_ptr<EVP_MD_CTX, MD5Digest::Free> ctx(EVP_MD_CTX_new());
    const EVP_MD *md = md5Algorithm();
    if (!ctx || !md) fail("not available");
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
        (!bytes.empty() && EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1) ||
        EVP_DigestFinal_ex(ctx.get(), out, &length) != 1 || length != 16)
        fail("cannot finish the digest");
    return std::string(reinterpret_cast<const char *>(out), length);
}

std::string EncodeHex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

} // namespace vt
