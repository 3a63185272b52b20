#pragma once
// MD5 (RFC 1321) over OpenSSL's EVP interface.
//
// Feed the data in pieces of any size with Process; Value gives the 16 raw
// bytes of the digest of everything fed so far, which equals the MD5 of the
// pieces' concatenation. Value does not end the digest: more data may follow.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace vt {

class MD5Digest {
public:
    // Throws std::runtime_error when the crypto library offers no MD5.
    MD5Digest();
    ~MD5Digest();
    MD5Digest(MD5Digest &&) noexcept;
    MD5Digest &operator=(MD5Digest &&) noexcept;
    MD5Digest(const MD5Digest &) = delete;
    MD5Digest &operator=(const MD5Digest &) = delete;

    void Process(const void *data, std::size_t size);
    void Process(std::string_view bytes) { Process(bytes.data(), bytes.size()); }

    // The 16 raw bytes of the digest (not hexadecimal text).
    std::string Value() const;

    struct Free {
        void operator()(evp_md_ctx_st *ctx) const;
    };

private:
    std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

// The 16 raw bytes of the MD5 of bytes.
std::string MD5(std::string_view bytes);

// Lower-case hexadecimal text of bytes, two digits per byte.
std::string EncodeHex(std::string_view bytes);

} // namespace vt
